// The validation of a stored capture-target record (as held in a capture's
// orientation record, at most 16,384 bytes). The input is the record's text:
// whatever parses is validated with its own number texts; a record that
// passes must be one the maker would make, and must pass again unchanged.
#include "common/json.h"
#include "common/json_number_text.h"
#include "fuzz/fuzz_support.h"
#include "studio/capture/capture_orientation_document.h"
#include "studio/workspace/capture_target_settings.h"
#include "studio/workspace/capture_target_teeth.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > studio::kOrientationDocumentReadLimit) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  JSONReadLimits limits;
  limits.maxBytes = studio::kOrientationDocumentReadLimit;
  limits.requireObject = false;
  const std::optional<Json> stored = parseStrictJSON(text, limits, nullptr);
  if (!stored) return 0;
  const std::optional<JSONNumberTexts> texts = readJSONNumberTexts(text, limits);
  fuzz::require(texts.has_value(), "a document the strict reader takes has its number texts");
  const std::optional<Json> record = studio::OstrelCaptureTargetSettingsValidate(*stored, &*texts);
  const std::optional<Json> withoutTexts = studio::OstrelCaptureTargetSettingsValidate(*stored);
  fuzz::require(!record || withoutTexts == record, "the texts only ever refuse more");
  if (!record) return 0;
  fuzz::require(record->size() == 6, "a record has six keys");
  fuzz::require(studio::OstrelCaptureTargetSettingsValidate(*record) == record, "a rebuilt record validates as itself");
  const std::string labels = studio::OstrelCaptureTargetLabels((*record)["teeth"]);
  fuzz::require(!labels.empty(), "a record's teeth have labels");
  fuzz::require(Json(studio::OstrelCaptureTargetTeethFromLabels(Json(labels))) == (*record)["teeth"],
                "a record's labels read back as its teeth");
  fuzz::require(serializeJSON(*record, nullptr).has_value(), "a record can be written");
  return 0;
}
