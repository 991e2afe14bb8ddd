/*
 * Walks the payload from its first byte, using each header's declared record length to find the
 * next header, and stops at the first record that is cut short or breaks a rule. A payload that
 * merely ends early counts as incomplete, since later bytes may still finish it, while a broken
 * header rule is final whatever follows. Bytes after the last row are looked for only once every
 * row has passed.
 */
#include "imaging/payload/payload_validation.h"

#include <string>

#include "imaging/payload/payload_format.h"

namespace ostrel {
namespace {

using payload_format::RowHeader;

using Code = OstrelImagePayloadErrorCode;

bool invalid(Error* error, Code code, std::string message) { return fail(error, code, std::move(message)); }

std::string text(std::size_t value) { return std::to_string(value); }

// Checks the rules of one header in the format's order; the first broken one
// is the error.
[[nodiscard]] bool headerIsValid(const RowHeader& header, std::size_t expectedRow, Error* error) {
  const std::string row = text(header.rowIndex);
  // Checked first because the walk advances by this length: a value of 0 would read the same
  // header again, and 1 to 11 would place the next header inside this one.
  if (header.recordLength < payload_format::kHeaderBytes) {
    return invalid(error, Code::InvalidRecordLength,
                   "Row " + row + " declares an invalid " + text(header.recordLength) + "-byte record.");
  }
  if (header.rowIndex != expectedRow) {
    return invalid(error, Code::UnexpectedRow,
                   "Image row " + row + " arrived while row " + text(expectedRow) + " was expected.");
  }
  if (header.width != payload_format::kRowWidth) {
    return invalid(error, Code::UnexpectedWidth,
                   "Row " + row + " declares width " + text(header.width) + " instead of " +
                       text(payload_format::kRowWidth) + ".");
  }
  if (header.predictorMode != payload_format::kPredictorMode) {
    return invalid(error, Code::UnexpectedPredictor,
                   "Row " + row + " declares predictor mode " + text(header.predictorMode) + " instead of " +
                       text(payload_format::kPredictorMode) + ".");
  }
  if (header.codingParameter != payload_format::kCodingParameter) {
    return invalid(error, Code::UnexpectedCodingParameter,
                   "Row " + row + " declares coding parameter " + text(header.codingParameter) + " instead of " +
                       text(payload_format::kCodingParameter) + ".");
  }
  return true;
}

}  // namespace

int OstrelValidateImagePayloadSnapshotWithCompletedRows(Bytes payload, std::size_t* completedRows, Error* error) {
  if (completedRows != nullptr) *completedRows = 0;
  clearError(error);

  std::size_t offset = 0;
  for (std::size_t expectedRow = 0; expectedRow < OstrelImagePayloadExpectedRowCount; ++expectedRow) {
    // Cannot wrap below zero: offset moves on only after the whole record was found to fit, so it
    // never exceeds the payload size.
    const std::size_t remaining = payload.size() - offset;
    if (remaining < payload_format::kHeaderBytes) {
      // Rows count from 0, so expectedRow is also the number of records already passed: with 5
      // bytes left after row 2, it is 3. An empty payload ends here with 0.
      if (completedRows != nullptr) *completedRows = expectedRow;
      return kImagePayloadIncomplete;
    }
    const RowHeader header = payload_format::readRowHeader(payload.data() + offset);
    // The header is judged before its record is known to fit, so a bad one makes the payload
    // invalid even while its compressed words are still arriving.
    if (!headerIsValid(header, expectedRow, error)) return kImagePayloadInvalid;
    if (remaining < header.recordLength) {
      if (completedRows != nullptr) *completedRows = expectedRow;
      return kImagePayloadIncomplete;
    }
    offset += header.recordLength;
  }

  const std::size_t surplus = payload.size() - offset;
  if (surplus != 0) {
    invalid(error, Code::TrailingBytes,
            "Image payload contains " + text(surplus) + " byte(s) after row " +
                text(OstrelImagePayloadExpectedRowCount - 1) + ".");
    return kImagePayloadInvalid;
  }
  if (completedRows != nullptr) *completedRows = OstrelImagePayloadExpectedRowCount;
  return kImagePayloadComplete;
}

int OstrelValidateImagePayloadSnapshot(Bytes payload, Error* error) {
  return OstrelValidateImagePayloadSnapshotWithCompletedRows(payload, nullptr, error);
}

}  // namespace ostrel
