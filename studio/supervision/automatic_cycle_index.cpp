/*
 * Ties a cycle number to its folder name in both directions: one function believes a record's
 * number only if the folder it names agrees, the other builds the folder path from a number.
 */
#include "studio/supervision/automatic_cycle_index.h"

#include <optional>
#include <string>

#include "common/json.h"
#include "protocol/evidence_names.h"
#include "protocol/manifest_keys.h"

namespace ostrel::studio {

std::uint64_t validatedAutomaticIndex(const Json& record) {
  const std::optional<std::uint64_t> index =
      jsonUnsigned(jsonMember(record, protocol::manifest::kCaptureIndex), protocol::kMaximumCycles);
  // Cycles count from 1, which leaves 0 free to mean "no valid cycle".
  if (!index || *index == 0) return 0;
  const std::optional<std::string> directory = jsonString(record, protocol::manifest::kCaptureDirectory);
  // Index 2, for example, must come with "capture-000002"; any other folder name gives 0.
  const std::optional<std::string> expected = OstrelContinuousDirectoryToken(protocol::kFirstCycleFolderName, *index);
  if (!directory || !expected || *directory != *expected) return 0;
  return *index;
}

std::optional<std::filesystem::path> automaticCycleFolder(const std::filesystem::path& session, std::uint64_t index) {
  if (index == 0 || index > protocol::kMaximumCycles) return std::nullopt;
  return session / protocol::cycleFolderName(protocol::kFirstCycleFolderName, index);
}

}  // namespace ostrel::studio
