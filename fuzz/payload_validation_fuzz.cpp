// The structural payload check on arbitrary bytes, and its promise to a
// caller following a growing payload: a prefix of a valid payload is never
// judged invalid, and the row count only grows.
#include "common/digest.h"
#include "fuzz/fuzz_support.h"
#include "imaging/payload/payload_validation.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes payload(data, size);
  std::size_t rows = 99999;
  Error error;
  const int result = OstrelValidateImagePayloadSnapshotWithCompletedRows(payload, &rows, &error);
  fuzz::require(result == kImagePayloadIncomplete || result == kImagePayloadComplete || result == kImagePayloadInvalid,
                "result is one of the three verdicts");
  fuzz::require(result != kImagePayloadComplete || rows == OstrelImagePayloadExpectedRowCount,
                "a complete payload has every row");
  fuzz::require(result != kImagePayloadIncomplete || rows < OstrelImagePayloadExpectedRowCount,
                "an incomplete payload lacks a row");
  fuzz::require(result != kImagePayloadInvalid || (rows == 0 && !error.message.empty()),
                "an invalid payload has no rows and an error");
  fuzz::require(OstrelValidateImagePayloadSnapshot(payload, nullptr) == result, "the short form agrees");

  if (result == kImagePayloadInvalid || size == 0) return 0;
  // Cut at a few points: each prefix is valid so far, with no more rows.
  for (const std::size_t cut : {size / 2, size - 1, std::size_t{1}}) {
    if (cut >= size) continue;
    std::size_t prefixRows = 0;
    const int prefixResult =
        OstrelValidateImagePayloadSnapshotWithCompletedRows(payload.first(cut), &prefixRows, nullptr);
    fuzz::require(prefixResult == kImagePayloadIncomplete, "a proper prefix of a valid payload is incomplete");
    fuzz::require(prefixRows <= rows, "a prefix holds no more rows than the whole");
  }
  return 0;
}
