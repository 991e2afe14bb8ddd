#pragma once

#include <cstddef>
#include <string_view>

#include "common/digest.h"
#include "common/error.h"
#include "protocol/device_protocol.h"

namespace ostrel {

// Rows in one complete image payload.
inline constexpr std::size_t OstrelImagePayloadExpectedRowCount = protocol::kImageRows;

inline constexpr std::string_view OstrelImagePayloadErrorDomain = "OstrelImagePayloadErrorDomain";

// The first broken rule of an invalid payload.
enum class OstrelImagePayloadErrorCode : int {
  InvalidRecordLength = 1,  // shorter than its own header
  UnexpectedRow = 2,        // a row index out of order
  UnexpectedWidth = 3,
  UnexpectedPredictor = 4,
  UnexpectedCodingParameter = 5,
  TrailingBytes = 6,  // bytes after the last row
};

template <>
struct ErrorDomainOf<OstrelImagePayloadErrorCode> {
  static constexpr std::string_view name = OstrelImagePayloadErrorDomain;
};

// Results of a structural check of a payload or a prefix of one.
inline constexpr int kImagePayloadIncomplete = 0;  // valid so far, fewer than 1350 records
inline constexpr int kImagePayloadComplete = 1;    // exactly 1350 valid records, nothing after
inline constexpr int kImagePayloadInvalid = 2;     // a bad header, or bytes after the last record

// Checks the row headers and record lengths of `payload` (only those; the
// compressed words are the decoder's concern). Pure: a caller following a
// growing payload validates the whole prefix again after each addition.
// `completedRows` (optional) receives the number of complete valid records on
// result 0, 1350 on result 1 and 0 on result 2; `error` (optional) is filled
// on result 2 only.
[[nodiscard]] int OstrelValidateImagePayloadSnapshotWithCompletedRows(Bytes payload, std::size_t* completedRows,
                                                                      Error* error);

// The same check without the row count.
[[nodiscard]] int OstrelValidateImagePayloadSnapshot(Bytes payload, Error* error);

}  // namespace ostrel
