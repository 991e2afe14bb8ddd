/*
 * Builds image payloads byte by byte and checks the validator's three answers: 0 while the rows
 * are still incomplete, 1 for 1350 good rows and nothing more, 2 for an error. appendRecord()
 * writes one row record, rows() chains such records from row 0, and validate() runs the validator
 * over outputs filled with stale values. The tests share these helpers but no state, so each case
 * builds its own bytes.
 */
#include "imaging/payload/payload_validation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel {
namespace {

// Structural fixtures only: the headers matter here, the compressed words do not.
struct Header {
  std::uint16_t row = 0;
  std::uint16_t width = 950;
  std::uint16_t length = 16;
  std::uint8_t mode = 3;
  std::uint8_t parameter = 8;
};

// The header takes 12 bytes: five 16-bit fields, then mode and parameter. The fields are written
// as given, wrong values included.
void appendRecord(std::vector<std::uint8_t>& payload, const Header& h) {
  auto u16 = [&](std::uint16_t v) {
    // Low byte first: width 950 is 0x03B6 and goes out as B6 03.
    payload.push_back(static_cast<std::uint8_t>(v));
    payload.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  u16(h.row);
  u16(0x0123);  // temperature code: never examined
  u16(h.width);
  u16(h.length);
  u16(0xFFFF);  // seed: the decoder's concern
  payload.push_back(h.mode);
  payload.push_back(h.parameter);
  // The declared length includes the header, so 16 adds four filler bytes. Without the guard, a
  // length below 12 would wrap the unsigned subtraction and ask for a huge insert; with it, such a
  // record still has its 12 header bytes.
  if (h.length > 12) payload.insert(payload.end(), h.length - 12u, 0xA5);
}

// Rows 0..count-1 with records of `length` bytes.
std::vector<std::uint8_t> rows(std::size_t count, std::uint16_t length = 16) {
  std::vector<std::uint8_t> payload;
  for (std::size_t r = 0; r < count; ++r)
    appendRecord(payload, {.row = static_cast<std::uint16_t>(r), .length = length});
  return payload;
}

struct Outcome {
  int result;
  std::size_t completed;
  Error error;
};

Outcome validate(const std::vector<std::uint8_t>& payload) {
  // Stale values on purpose: a completed count of 0 or an empty error domain can then only come
  // from the validator's own writes.
  Outcome outcome{-1, 777, Error{"stale", 9, "stale", 0, nullptr}};
  outcome.result = OstrelValidateImagePayloadSnapshotWithCompletedRows(payload, &outcome.completed, &outcome.error);
  return outcome;
}

TEST(PayloadValidation, IncompletePrefixesReportTheirCompleteRows) {
  // Six rows of 20 bytes make 120. Cutting 3 leaves 117, so row 5 has 17 of its 20 bytes and five
  // rows count as complete.
  const std::vector<std::uint8_t> sixRows = rows(6, 20);
  const struct {
    const char* what;
    std::vector<std::uint8_t> payload;
    std::size_t completed;
  } cases[] = {
      {"empty", {}, 0},
      {"eleven bytes of anything", std::vector<std::uint8_t>(11, 0xFF), 0},
      {"one header of a longer record", {sixRows.begin(), sixRows.begin() + 12}, 0},
      {"one full record", {sixRows.begin(), sixRows.begin() + 20}, 1},
      {"inside row 5's words", {sixRows.begin(), sixRows.end() - 3}, 5},
      {"a partial header after row 5",
       [&] {
         auto p = sixRows;
         // Eleven bytes are one short of a header, so the 0xFF values must not be judged yet,
         // although they could not pass as row 6.
         p.resize(p.size() + 11, 0xFF);
         return p;
       }(),
       6},
      {"1349 rows", rows(1349), 1349},
  };
  for (const auto& c : cases) {
    const Outcome outcome = validate(c.payload);
    EXPECT_EQ(outcome.result, 0) << c.what;
    EXPECT_EQ(outcome.completed, c.completed) << c.what;
    EXPECT_TRUE(outcome.error.domain.empty()) << c.what;
  }
}

TEST(PayloadValidation, CompletePayloadsAcceptAnyRecordLengthFromTwelve) {
  // Lengths the decoder refuses still pass here.
  for (std::uint16_t length : std::initializer_list<std::uint16_t>{12, 13, 15, 16, 2628, 2632, 4000}) {
    const Outcome outcome = validate(rows(1350, length));
    EXPECT_EQ(outcome.result, 1) << length;
    EXPECT_EQ(outcome.completed, 1350u) << length;
    EXPECT_TRUE(outcome.error.domain.empty()) << length;
  }
  // The shorter entry point must also work when the caller wants no error details.
  EXPECT_EQ(OstrelValidateImagePayloadSnapshot(rows(1350), nullptr), 1);
}

TEST(PayloadValidation, InvalidHeadersAndSurplusBytes) {
  auto withRow5 = [](Header header, bool truncate) {
    std::vector<std::uint8_t> payload = rows(5);
    // Row 0 is the default and stands for "not set" here, so a case cannot use this helper to
    // repeat row 0.
    header.row = header.row == 0 ? 5 : header.row;
    appendRecord(payload, header);
    // Drops two filler bytes of the 16-byte record: the header is whole but the record is not, so
    // the error must come from the header alone.
    if (truncate) payload.resize(payload.size() - 2);
    return payload;
  };
  std::vector<std::uint8_t> shortRecord;
  appendRecord(shortRecord, {.length = 11});
  // appendRecord() has already written exactly 12 bytes for length 11, so this only pins the size.
  shortRecord.resize(12);
  std::vector<std::uint8_t> outOfOrder;
  appendRecord(outOfOrder, {.row = 1});
  std::vector<std::uint8_t> oneMore = rows(1350);
  oneMore.push_back(0);
  std::vector<std::uint8_t> anotherRecord = rows(1350);
  appendRecord(anotherRecord, {.row = 1350});

  const struct {
    const char* what;
    std::vector<std::uint8_t> payload;
    int code;
    const char* message;
  } cases[] = {
      {"record shorter than its header", shortRecord, 1, "Row 0 declares an invalid 11-byte record."},
      {"zero-length record", withRow5({.length = 0}, false), 1, "Row 5 declares an invalid 0-byte record."},
      {"length checked before row index", withRow5({.row = 9, .length = 3}, false), 1,
       "Row 9 declares an invalid 3-byte record."},
      {"row out of order", outOfOrder, 2, "Image row 1 arrived while row 0 was expected."},
      {"row repeated", withRow5({.row = 4}, false), 2, "Image row 4 arrived while row 5 was expected."},
      {"wide row, record incomplete", withRow5({.width = 951}, true), 3, "Row 5 declares width 951 instead of 950."},
      {"row checked before width", withRow5({.row = 6, .width = 951}, false), 2,
       "Image row 6 arrived while row 5 was expected."},
      {"predictor mode", withRow5({.mode = 2}, false), 4, "Row 5 declares predictor mode 2 instead of 3."},
      {"width checked before mode", withRow5({.width = 0, .mode = 2}, false), 3,
       "Row 5 declares width 0 instead of 950."},
      {"coding parameter", withRow5({.parameter = 255}, true), 5, "Row 5 declares coding parameter 255 instead of 8."},
      {"mode checked before parameter", withRow5({.mode = 0, .parameter = 0}, false), 4,
       "Row 5 declares predictor mode 0 instead of 3."},
      {"one byte after row 1349", oneMore, 6, "Image payload contains 1 byte(s) after row 1349."},
      {"a whole record after row 1349", anotherRecord, 6, "Image payload contains 16 byte(s) after row 1349."},
  };
  for (const auto& c : cases) {
    const Outcome outcome = validate(c.payload);
    EXPECT_EQ(outcome.result, 2) << c.what;
    // An error reports no completed rows, even where five or all 1350 good rows come before the
    // bad bytes.
    EXPECT_EQ(outcome.completed, 0u) << c.what;
    EXPECT_EQ(outcome.error.domain, "OstrelImagePayloadErrorDomain") << c.what;
    EXPECT_EQ(outcome.error.code, c.code) << c.what;
    EXPECT_EQ(outcome.error.description(), c.message) << c.what;
  }
}

}  // namespace
}  // namespace ostrel
