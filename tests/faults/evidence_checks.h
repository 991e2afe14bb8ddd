#pragma once

// What every fault run of a cycle folder must show: a "manifest.json" is
// either absent or whole, parses, lists only files that exist and match its
// digests and sizes, and admits a failure when the run reported one.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "common/digest.h"
#include "common/json.h"
#include "protocol/evidence_names.h"
#include "protocol/manifest_keys.h"
#include "protocol/outcomes.h"
#include "tests/support/file_reading.h"

namespace ostrel::testing {

// The digest and size keys of each evidence file a manifest may list.
struct EvidenceKeys {
  std::string_view file;
  std::string_view digestKey;
  std::string_view bytesKey;  // empty when the manifest holds no size for it
};

inline constexpr EvidenceKeys kEvidenceKeys[] = {
    {protocol::kImageStreamFileName, protocol::manifest::kEndpointStreamSha256,
     protocol::manifest::kEndpointStreamBytes},
    {protocol::kImagePayloadFileName, protocol::manifest::kImagePayloadSha256, protocol::manifest::kImagePayloadBytes},
    {protocol::kCommandStreamFileName, protocol::manifest::kCommandEndpointSha256, {}},
};

// Checks the folder's manifest, if any; returns it (null when absent).
inline Json expectManifestWholeAndHonest(const std::filesystem::path& folder, bool runSucceeded) {
  const std::filesystem::path path = folder / protocol::kManifestFileName;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path))) return Json();
  Error error;
  const std::optional<Json> manifest =
      parseStrictJSON(readWhole(path), JSONReadLimits{1 << 20, 16, 1 << 16, true}, &error);
  EXPECT_TRUE(manifest) << "manifest.json does not parse: " << error.debugString();
  if (!manifest) return Json();
  const Json* files = jsonMember(*manifest, protocol::manifest::kFiles);
  EXPECT_TRUE(files != nullptr && files->is_array());
  if (files == nullptr || !files->is_array()) return *manifest;
  for (const Json& name : *files) {
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / name.get<std::string>())) << name;
  }
  for (const EvidenceKeys& keys : kEvidenceKeys) {
    const bool listed = std::find(files->begin(), files->end(), Json(keys.file)) != files->end();
    if (!listed) continue;
    const std::string bytes = readWhole(folder / keys.file);
    EXPECT_EQ(jsonString(*manifest, keys.digestKey).value_or(""), lowercaseSHA256Hex(asBytes(bytes))) << keys.file;
    if (!keys.bytesKey.empty()) {
      EXPECT_EQ(
          jsonUnsigned(jsonMember(*manifest, keys.bytesKey), std::numeric_limits<std::uint64_t>::max()).value_or(0),
          bytes.size())
          << keys.file;
    }
  }
  if (!runSucceeded) {
    // A run that reported a failure never leaves a manifest that claims success.
    EXPECT_FALSE(jsonBoolEquals(*manifest, protocol::manifest::kEvidencePersisted, true));
    EXPECT_EQ(jsonString(*manifest, protocol::manifest::kOutcome).value_or(""),
              protocol::outcome::kFailedToPersistEvidence);
  }
  return *manifest;
}

}  // namespace ostrel::testing
