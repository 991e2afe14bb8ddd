// The reading of a capture's orientation record ("display-orientation.json",
// at most 16,384 bytes). The input is the file's text: whatever parses is
// read entry by entry and must give an orientation the canvas can take.
#include "common/json.h"
#include "fuzz/fuzz_support.h"
#include "studio/capture/capture_orientation_document.h"
#include "studio/capture/orientation_settings.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > studio::kOrientationDocumentReadLimit) return 0;
  JSONReadLimits limits;
  limits.maxBytes = studio::kOrientationDocumentReadLimit;
  limits.requireObject = false;
  const std::optional<Json> record =
      parseStrictJSON(std::string_view(reinterpret_cast<const char*>(data), size), limits, nullptr);
  if (!record) return 0;
  const studio::OstrelOrientationSettings values = studio::OstrelOrientationSettings::fromRecord(*record);
  fuzz::require(values.clockwiseQuarterTurns <= 3, "quarter turns stay within 0..3");
  const studio::OstrelOrientationSettings again = studio::OstrelOrientationSettings::fromRecord(values.toRecord());
  fuzz::require(again.horizontalFlip == values.horizontalFlip && again.verticalFlip == values.verticalFlip &&
                    again.inverted == values.inverted && again.clockwiseQuarterTurns == values.clockwiseQuarterTurns,
                "an orientation written as a record reads back unchanged");
  return 0;
}
