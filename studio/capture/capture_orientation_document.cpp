#include "studio/capture/capture_orientation_document.h"

#include <string_view>

#include "common/json.h"
#include "common/small_file.h"
#include "protocol/evidence_names.h"

namespace ostrel::studio {

std::optional<Json> readCaptureOrientationDocument(const std::filesystem::path& payloadFile) {
  const std::filesystem::path folder = payloadFile.parent_path();
  std::optional<std::vector<std::uint8_t>> bytes =
      readSmallRegularFile(folder / protocol::kDisplayOrientationFileName, kOrientationDocumentReadLimit);
  if (!bytes)
    bytes = readSmallRegularFile(folder.parent_path() / protocol::kDisplayOrientationFileName,
                                 kOrientationDocumentReadLimit);
  if (!bytes) return std::nullopt;

  JSONReadLimits limits;
  limits.maxBytes = kOrientationDocumentReadLimit;
  limits.requireObject = false;
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // A record that does not parse counts as missing, and what follows judges
  // a missing record; where its parse stopped says nothing more.
  return parseStrictJSON(text, limits, nullptr);
}

}  // namespace ostrel::studio
