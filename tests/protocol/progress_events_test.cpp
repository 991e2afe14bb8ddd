/*
 * Checks the one-line progress records that a writer emits and a reader takes back. A line is a
 * marker, a JSON record and a newline; the reader gets it without the newline. The first test
 * sends records through the writer and then the reader, and the other two give each side input it
 * must refuse. The reader names its reason in a status, and the record is an object only when the
 * line was accepted.
 */
#include "protocol/progress_events.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/battery_observation.h"

namespace ostrel::protocol {
namespace {

constexpr const char* kStamp = "2026-03-05T14:07:09Z";

// The line as a reader receives it: without its newline.
std::string lineWithoutNewline(const std::string& line) {
  // EXPECT is used because ASSERT needs a function that returns void. An empty line fails here,
  // and the length below then wraps to the largest value, so substr still returns an empty string.
  EXPECT_TRUE(line.ends_with('\n'));
  return line.substr(0, line.size() - 1);
}

// Builds a consistent set of battery fields from a one-byte level reply of 80, so the tests don't
// have to spell the fields out.
Json batteryObservation() {
  const std::uint8_t percent = 80;
  return OstrelBatteryObservationForCommand(command::kBatteryLevel, Bytes(&percent, 1)).value();
}

TEST(ProgressEventsTest, EveryLineTheWriterMakesIsReadBackAsItsRecord) {
  struct Case {
    std::string event;
    Json fields;
  };
  std::vector<Case> cases;
  // General events are written with an empty field object; the events below have fields of their
  // own.
  for (const std::string_view event : kGeneralProgressEvents) cases.push_back({std::string(event), Json::object()});
  // The round trip is compared with the encoded record and not with these fields, so a writer that
  // leaves unknownKey out still passes.
  cases.push_back({"capture_finished",
                   {{"outcome", "complete"},
                    {"successful", 1},
                    {"captureIndex", 2},
                    {"captureDirectory", "capture-000002"},
                    {"endpointStreamBytes", 4096},
                    {"reason", "receiver_busy"},
                    {"unknownKey", "dropped"}}});
  cases.push_back({"cycle_waiting", {{"captureIndex", 1}, {"captureDirectory", "."}}});
  cases.push_back({"image_transfer_progress",
                   {{"completedRows", 675}, {"totalRows", 1350}, {"imagePayloadBytes", 4096}, {"dataFrameCount", 8}}});
  cases.push_back({"battery_status", batteryObservation()});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.event + " " + c.fields.dump());
    // The record and the line are encoded separately from the same input, which lets the test
    // check that the line adds just the marker and the newline.
    const std::optional<std::string> record = encodeProgressRecord(c.event, &c.fields, kStamp);
    const std::optional<std::string> line = makeProgressLine(c.event, &c.fields, kStamp);
    // Both optionals are dereferenced below, so a refused record must end the test here.
    ASSERT_TRUE(record && line);
    EXPECT_EQ(*line, std::string(kProgressLineMarker) + *record + "\n");

    const ParsedProgressLine parsed = parseProgressLine(lineWithoutNewline(*line));
    EXPECT_EQ(parsed.status, ProgressLineStatus::Accepted);
    EXPECT_EQ(parsed.record, Json::parse(*record));
    EXPECT_EQ(parsed.record["event"], c.event);
    EXPECT_EQ(parsed.record["timestampUTC"], kStamp);
  }
}

TEST(ProgressEventsTest, WriterRefusesWhatNoReaderWouldTrust) {
  // Just one value breaks a bound: 1351 completed rows of 1350.
  const Json outOfBounds{{"completedRows", 1351}, {"totalRows", 1350}, {"imagePayloadBytes", 0}, {"dataFrameCount", 0}};
  // The observation is consistent until this single field is changed, so the refusal must come
  // from comparing fields with each other.
  Json inconsistentBattery = batteryObservation();
  inconsistentBattery["chargingState"] = "charging";
  EXPECT_FALSE(makeProgressLine("sensor_error_detected", nullptr, kStamp));
  EXPECT_FALSE(makeProgressLine("", nullptr, kStamp));
  EXPECT_FALSE(makeProgressLine("image_transfer_progress", &outOfBounds, kStamp));
  EXPECT_FALSE(makeProgressLine("battery_status", &inconsistentBattery, kStamp));
  // A text that is not UTF-8 cannot be encoded at all.
  const std::string notUTF8 = "S123\xff";
  // The timestamp carries the bad byte, because the event name would already be refused as
  // unknown. The byte FF occurs in no UTF-8 text.
  EXPECT_FALSE(makeProgressLine("sensor_ready", nullptr, notUTF8));
}

TEST(ProgressEventsTest, ReaderRefusesLinesItCannotTrust) {
  using Status = ProgressLineStatus;
  const std::string marker(kProgressLineMarker);
  const auto record = [](const std::string& members) { return "{" + members + "}"; };
  // A complete set of members that the reader accepts; the refusal cases reuse it so that they
  // differ in one respect. Padding fills it up to exactly the limit, and one more blank makes the
  // line too long.
  const std::string valid = R"("event":"sensor_ready","schemaVersion":1,"timestampUTC":"2026-03-05T14:07:09Z")";
  // The longest line a reader takes: a valid record padded with JSON white space.
  const std::string longest =
      marker + record(valid) + std::string(kMaximumProgressLineBytes - marker.size() - record(valid).size(), ' ');
  struct Case {
    std::string name;
    std::string line;
    Status status;
  };
  // The cases also fix the order of the checks. Over-long text without a marker is TooLong, so
  // length comes before the marker; "\xc3(" without a marker is NotUTF8, so encoding does too. The
  // version is compared as a number: 1.0 passes, while 1.5, "1" and true don't. NUL bytes are
  // added as std::string(1, '\0') because a literal would be cut short there.
  const std::vector<Case> cases = {
      {"valid", marker + record(valid), Status::Accepted},
      {"carriage return before the newline", marker + record(valid) + "\r", Status::Accepted},
      {"schemaVersion 1.0", marker + record(R"("event":"sensor_ready","schemaVersion":1.0)"), Status::Accepted},
      {"longest line", longest, Status::Accepted},
      {"over-long line", longest + " ", Status::TooLong},
      {"over-long operator text", std::string(kMaximumProgressLineBytes + 1, 'x'), Status::TooLong},
      {"operator message", "Unable to write private capture manifest: disk full", Status::Unmarked},
      {"empty line", "", Status::Unmarked},
      {"text before the marker", " " + marker + record(valid), Status::Unmarked},
      {"marker in lower case", "ostrel_event " + record(valid), Status::Unmarked},
      {"marker without its blank", "OSTREL_EVENT" + record(valid), Status::MarkerWithoutBlank},
      {"marker word alone", "OSTREL_EVENT", Status::MarkerWithoutBlank},
      {"marker alone", marker, Status::NotJSONObject},
      {"bad JSON", marker + R"({"event":"sensor_ready",)", Status::NotJSONObject},
      {"JSON array", marker + "[1]", Status::NotJSONObject},
      {"two objects", marker + record(valid) + record(valid), Status::NotJSONObject},
      {"duplicate key", marker + record(valid + R"(,"event":"sensor_error")"), Status::NotJSONObject},
      {"NUL byte after the record", marker + record(valid) + std::string(1, '\0'), Status::NotJSONObject},
      {"NUL byte in a string", marker + record(R"("event":"sensor)" + std::string(1, '\0') + R"(_ready")"),
       Status::NotJSONObject},
      {"not UTF-8", marker + record("\"event\":\"sensor_ready\",\"note\":\"\xff\",\"schemaVersion\":1"),
       Status::NotUTF8},
      {"unmarked and not UTF-8", "\xc3(", Status::NotUTF8},
      {"schemaVersion 2", marker + record(R"("event":"sensor_ready","schemaVersion":2)"), Status::WrongSchemaVersion},
      {"schemaVersion as text", marker + record(R"("event":"sensor_ready","schemaVersion":"1")"),
       Status::WrongSchemaVersion},
      {"schemaVersion true", marker + record(R"("event":"sensor_ready","schemaVersion":true)"),
       Status::WrongSchemaVersion},
      {"schemaVersion 1.5", marker + record(R"("event":"sensor_ready","schemaVersion":1.5)"),
       Status::WrongSchemaVersion},
      {"schemaVersion missing", marker + record(R"("event":"sensor_ready")"), Status::WrongSchemaVersion},
      {"unknown event", marker + record(R"("event":"sensor_exploded","schemaVersion":1)"), Status::UnknownEvent},
      {"event in upper case", marker + record(R"("event":"SENSOR_READY","schemaVersion":1)"), Status::UnknownEvent},
      {"event as number", marker + record(R"("event":5,"schemaVersion":1)"), Status::UnknownEvent},
      {"event missing", marker + record(R"("schemaVersion":1)"), Status::UnknownEvent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedProgressLine parsed = parseProgressLine(c.line);
    EXPECT_EQ(parsed.status, c.status);
    // A refused line must leave no object behind, so a caller can't pick up a half-checked record.
    EXPECT_EQ(parsed.record.is_object(), c.status == Status::Accepted);
  }
}

}  // namespace
}  // namespace ostrel::protocol
