/*
 * Checks which progress records are written for an event and a set of fields, which keys survive
 * in them, and how the finished line reaches a file descriptor. The record tests mostly go through
 * survivors, which checks and strips the common keys, so a case compares only the caller's keys. A
 * null result there means the whole record was refused, an empty object that it was written
 * without them. The line tests share a pipe fixture, and its write end has to be closed before a
 * read to the end can finish.
 */
#include "receiver/records/progress.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/battery_observation.h"

namespace ostrel::receiver {
namespace {

constexpr const char* kStamp = "2026-03-05T14:07:09Z";

// The filtered record as JSON (null when no line would be written).
Json filtered(std::string_view event, const Json& fields) {
  const auto text = OstrelProgressJSON(event, &fields, kStamp);
  return text ? Json::parse(*text) : Json();
}

// The record of the keys the caller gave that survived, without the three
// keys every record carries.
Json survivors(std::string_view event, const Json& fields) {
  Json record = filtered(event, fields);
  if (record.is_null()) return record;
  // EXPECT is used because the ASSERT macros need a function that returns void; a mismatch is
  // reported and the remaining checks still run.
  EXPECT_EQ(record["schemaVersion"], 1);
  EXPECT_EQ(record["event"], event);
  EXPECT_EQ(record["timestampUTC"], kStamp);
  record.erase("schemaVersion");
  record.erase("event");
  record.erase("timestampUTC");
  return record;
}

TEST(ProgressJSONTest, EncodesCompactSortedWithTheCommonKeys) {
  // Comparing the whole text pins the byte form as well as the content: keys in alphabetical
  // order, no spaces.
  EXPECT_EQ(OstrelProgressJSON("sensor_ready", nullptr, kStamp),
            R"({"event":"sensor_ready","schemaVersion":1,"timestampUTC":"2026-03-05T14:07:09Z"})");
  // Without a stamp argument the function fills in its own, so only the length can be fixed: ten
  // for the date, T, eight for the time and Z make 20.
  const auto stamped = OstrelProgressJSON("sensor_ready", nullptr);
  ASSERT_TRUE(stamped);
  EXPECT_EQ(Json::parse(*stamped)["timestampUTC"].get<std::string>().size(), 20u);
}

TEST(ProgressJSONTest, RefusesEventsOutsideTheTable) {
  // Two of these miss a known event only by case or by a trailing space, so names have to match
  // exactly.
  for (const char* event : {"sensor_error_detected", "", "SENSOR_READY", "capture_finished "}) {
    SCOPED_TRACE(event);
    EXPECT_FALSE(OstrelProgressJSON(event, nullptr, kStamp));
  }
}

TEST(ProgressJSONTest, GeneralKeysFollowTheirRules) {
  struct Case {
    const char* name;
    Json fields;
    Json expected;
  };
  // A bad value costs only its own key. 0.5 is not zero and so becomes true; 5.7 is cut to 5; -0.5
  // is cut to 0 and kept, while -1 is dropped; 18446744073709551615 is 2^64 - 1, above the signed
  // limit of 2^63 - 1.
  const std::vector<Case> cases = {
      {"truth values from numbers and booleans",
       {{"successful", 2}, {"terminalSeen", 0}, {"evidencePersisted", true}, {"payloadStructureComplete", 0.5}},
       {{"successful", true},
        {"terminalSeen", false},
        {"evidencePersisted", true},
        {"payloadStructureComplete", true}}},
      {"truth value given as text is dropped", {{"successful", "yes"}}, Json::object()},
      {"counts cut fractions, refuse negatives and booleans",
       {{"dataFrameCount", 5.7}, {"imagePayloadBytes", -1}},
       {{"dataFrameCount", 5}}},
      {"count of a small negative fraction is zero", {{"imagePayloadBytes", -0.5}}, {{"imagePayloadBytes", 0}}},
      {"count given as boolean is dropped", {{"dataFrameCount", true}}, Json::object()},
      {"count beyond the signed range is dropped", {{"dataFrameCount", 18446744073709551615ull}}, Json::object()},
      {"known outcome", {{"outcome", "transfer_stalled"}}, {{"outcome", "transfer_stalled"}}},
      {"unknown outcome", {{"outcome", "exploded"}}, Json::object()},
      {"unknown and event-specific keys are dropped",
       {{"foo", 1}, {"reason", "receiver_busy"}, {"captureIndex", 1}, {"captureDirectory", "."}},
       Json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(survivors("sensor_ready", c.fields), c.expected);
  }
}

TEST(ProgressJSONTest, CaptureLocationIsWrittenWholeOrNotAtAll) {
  struct Case {
    Json index;
    Json directory;
    bool written;
  };
  // Index 1 belongs to "."; a later index needs a directory name that ends in a dash and the index
  // padded to six digits. The text before the dash may vary, as run-001024 shows, but may not be
  // empty. 1024 still passes and 1025 does not; 2.0 counts as a whole number, 2.5 does not.
  const std::vector<Case> cases = {
      {1, ".", true},
      {2, "capture-000002", true},
      {1024, "run-001024", true},
      {2.0, "capture-000002", true},
      {1025, "capture-001025", false},
      {2.5, "capture-000002", false},
      {2, ".", false},
      {1, "capture-000001", false},
      {2, "-000002", false},
      {true, ".", false},
      {-1, ".", false},
      {1, Json(), false},
  };
  for (const char* event : {"capture_finished", "cycle_waiting", "cycle_ready"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(event) + " " + c.index.dump() + " " + c.directory.dump());
      Json fields{{"captureIndex", c.index}};
      if (!c.directory.is_null()) fields["captureDirectory"] = c.directory;
      const Json record = survivors(event, fields);
      if (c.written) {
        EXPECT_EQ(record, (Json{{"captureIndex", c.index.get<std::uint64_t>()}, {"captureDirectory", c.directory}}));
      } else {
        // Half a location is not left behind: both keys go, while the record itself is still
        // written.
        EXPECT_EQ(record, Json::object());
      }
    }
  }
}

TEST(ProgressJSONTest, CaptureFinishedKeysFollowTheirRules) {
  struct Case {
    const char* name;
    Json fields;
    Json expected;
  };
  // Which keys pass depends on other keys in the same input. Without acquisitionSource the
  // stored-image keys are dropped. With it, a docked-usb transport takes only real booleans, so a
  // sent flag of 1 is dropped, while without that transport the same 1 becomes true. The accepted
  // flag passes as false from 0 in the wireless case, yet even true is dropped when docked.
  const std::vector<Case> cases = {
      {"reasons other than the lease's are dropped",
       {{"reason", "disk_full"}, {"independentFailureDetected", 3}, {"exposureOrImageObserved", 0}},
       {{"independentFailureDetected", true}, {"exposureOrImageObserved", false}}},
      {"completion trial only as a boolean",
       {{"completionTrialSingleCapture", 1}, {"endpointStreamBytes", 12}},
       {{"endpointStreamBytes", 12}}},
      {"completion trial boolean kept",
       {{"completionTrialSingleCapture", false}},
       {{"completionTrialSingleCapture", false}}},
      {"stored-image keys need the acquisition source",
       {{"storedImageRequestSent", 1}, {"storedImageTransport", "docked-usb"}},
       Json::object()},
      {"wireless stored image: request keys from numbers",
       {{"acquisitionSource", "sensor-memory-retrieval"},
        {"storedImageRequestSent", 1},
        {"storedImageRequestAccepted", 0},
        {"storedImageTransport", "bluetooth"}},
       {{"acquisitionSource", "sensor-memory-retrieval"},
        {"storedImageRequestSent", true},
        {"storedImageRequestAccepted", false}}},
      {"docked transport: strict booleans, no wireless acceptance",
       {{"acquisitionSource", "sensor-memory-retrieval"},
        {"storedImageTransport", "docked-usb"},
        {"storedImageRequestAccepted", true},
        {"storedImageRequestSent", 1},
        {"storedImageRequestAttempted", true},
        {"unexpectedExposureObserved", false},
        {"acceptanceEvidence", "transport-write-and-complete-payload"}},
       {{"acquisitionSource", "sensor-memory-retrieval"},
        {"storedImageTransport", "docked-usb"},
        {"storedImageRequestAttempted", true},
        {"unexpectedExposureObserved", false},
        {"acceptanceEvidence", "transport-write-and-complete-payload"}}},
      {"docked transport: other acceptance evidence dropped",
       {{"acquisitionSource", "sensor-memory-retrieval"},
        {"storedImageTransport", "docked-usb"},
        {"storedImageRequestSent", true},
        {"acceptanceEvidence", "assumed"}},
       {{"acquisitionSource", "sensor-memory-retrieval"},
        {"storedImageTransport", "docked-usb"},
        {"storedImageRequestSent", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(survivors("capture_finished", c.fields), c.expected);
  }
}

TEST(ProgressJSONTest, RefusedLeaseRecordPassesWhole) {
  // Every field here must come back unchanged, which also shows that false flags and zero counts
  // are kept as values and not taken for missing ones.
  const Json fields{{"captureIndex", 1},
                    {"captureDirectory", "."},
                    {"reason", "receiver_busy"},
                    {"outcome", "failed"},
                    {"successful", false},
                    {"evidencePersisted", false},
                    {"independentFailureDetected", true},
                    {"exposureOrImageObserved", false},
                    {"endpointStreamBytes", 0},
                    {"imagePayloadBytes", 0},
                    {"dataFrameCount", 0}};
  EXPECT_EQ(survivors("capture_finished", fields), fields);
}

TEST(ProgressJSONTest, ImageTransferProgressIsAllOrNothing) {
  const Json valid{{"completedRows", 675}, {"totalRows", 1350}, {"imagePayloadBytes", 4096}, {"dataFrameCount", 8}};
  EXPECT_EQ(survivors("image_transfer_progress", valid), valid);
  Json located = valid;
  located["captureIndex"] = 3;
  located["captureDirectory"] = "capture-000003";
  located["outcome"] = "complete";  // not a key of this event
  Json expected = located;
  expected.erase("outcome");
  EXPECT_EQ(survivors("image_transfer_progress", located), expected);

  struct Case {
    const char* name;
    Json changes;
  };
  // Each case spoils the valid input in one respect, and the record is then refused outright,
  // where sensor_ready would only drop the key. The two cases over a bound use 2^22 + 1 and 2^24 +
  // 1.
  const std::vector<Case> refused = {
      {"totalRows 1349", {{"totalRows", 1349}}},
      {"completedRows 1351", {{"completedRows", 1351}}},
      {"completedRows fractional", {{"completedRows", 1.5}}},
      {"completedRows negative", {{"completedRows", -1}}},
      {"dataFrameCount as true", {{"dataFrameCount", true}}},
      {"dataFrameCount over bound", {{"dataFrameCount", 4'194'305}}},
      {"payload over bound", {{"imagePayloadBytes", 16'777'217}}},
      {"payload missing", {{"imagePayloadBytes", nullptr}}},
      {"directory without index", {{"captureDirectory", "."}}},
      {"index without directory", {{"captureIndex", 1}}},
      {"index 1025", {{"captureIndex", 1025}, {"captureDirectory", "capture-001025"}}},
      {"token of another index", {{"captureIndex", 2}, {"captureDirectory", "capture-000003"}}},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    Json fields = valid;
    for (const auto& [key, value] : c.changes.items()) {
      // Null in the changes means that the key is removed, which is how the missing payload is
      // made.
      if (value.is_null()) {
        fields.erase(key);
      } else {
        fields[key] = value;
      }
    }
    EXPECT_FALSE(OstrelProgressJSON("image_transfer_progress", &fields, kStamp));
  }
  // With no fields at all the counts are missing, so nothing is written; sensor_ready gave a
  // record for the same kind of call.
  EXPECT_FALSE(OstrelProgressJSON("image_transfer_progress", nullptr, kStamp));
  // Negative zero counts as zero.
  Json negativeZero = valid;
  negativeZero["completedRows"] = -0.0;
  EXPECT_EQ(survivors("image_transfer_progress", negativeZero)["completedRows"], 0);
}

TEST(ProgressJSONTest, BatteryStatusCarriesOnlyThePublicObservation) {
  const std::uint8_t percent = 80;
  auto observation = OstrelBatteryObservationForCommand(kBatteryLevelCommand90, Bytes(&percent, 1));
  ASSERT_TRUE(observation);
  // The forged event and version must not displace the real ones: survivors checks for
  // battery_status and 1 before it strips them. The extra key has to vanish without costing the
  // record.
  Json fields = *observation;
  fields["event"] = "forged";
  fields["schemaVersion"] = 7;
  fields["secret"] = "not public";
  EXPECT_EQ(survivors("battery_status", fields), *OstrelBatteryPublicObservation(*observation));

  Json inconsistent = *observation;
  inconsistent["chargingState"] = "charging";
  EXPECT_FALSE(OstrelProgressJSON("battery_status", &inconsistent, kStamp));
  EXPECT_FALSE(OstrelProgressJSON("battery_status", nullptr, kStamp));
}

class ProgressLineTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pipe2(pipe_, O_CLOEXEC), 0); }
  void TearDown() override {
    // A descriptor of -1 was already closed by drain or by the thread test; closing its old number
    // again could hit a file opened since.
    for (int fd : pipe_) {
      if (fd >= 0) close(fd);
    }
  }
  std::string drain() {
    // A pipe reports its end only once every write end is closed, so this comes before the loop;
    // otherwise the last read would wait forever.
    close(pipe_[1]);
    pipe_[1] = -1;
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(pipe_[0], buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(got));
    return text;
  }
  int pipe_[2] = {-1, -1};
};

TEST_F(ProgressLineTest, LineIsMarkerRecordAndNewline) {
  writeProgressLine(pipe_[1], "sensor_docked", nullptr);
  writeProgressLine(pipe_[1], "not_an_event", nullptr);
  const std::string text = drain();
  ASSERT_EQ(text.rfind("OSTREL_EVENT {\"event\":\"sensor_docked\",\"schemaVersion\":1,\"timestampUTC\":\"", 0), 0u);
  ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  ASSERT_EQ(text.back(), '\n');
  // The marker with its space takes 13 characters and the newline one more, hence a record of the
  // size minus 14.
  const std::string record = text.substr(13, text.size() - 14);
  ASSERT_TRUE(Json::accept(record)) << record;
  EXPECT_EQ(Json::parse(record).size(), 3u);
}

TEST_F(ProgressLineTest, SinkOffWritesNothingAndOnWritesToStandardError) {
  const int savedStderr = dup(STDERR_FILENO);
  ASSERT_GE(savedStderr, 0);
  ASSERT_GE(dup2(pipe_[1], STDERR_FILENO), 0);
  const ProgressSink off;
  off.emit("sensor_ready");
  const ProgressSink on = ProgressSink::standardError();
  on.emit("sensor_ready");
  on.emit("sensor_error_detected");
  // Standard error must be restored before drain: as a copy of the write end it would hold the
  // pipe open, and the read would never see the end.
  dup2(savedStderr, STDERR_FILENO);
  close(savedStderr);
  const std::string text = drain();
  EXPECT_EQ(text.rfind("OSTREL_EVENT {\"event\":\"sensor_ready\"", 0), 0u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST_F(ProgressLineTest, LinesFromManyThreadsStayWhole) {
  constexpr int kThreads = 4;
  constexpr int kLinesEach = 200;
  std::string text;
  // The reader has to run alongside the writers. A line is about 166 bytes, so 800 lines come to
  // roughly 130 kB, twice the default 64 KiB of a Linux pipe, and the writers would block with
  // nobody reading.
  std::thread reader([&] {
    text = [&] {
      std::string all;
      char buffer[65536];
      for (ssize_t got; (got = read(pipe_[0], buffer, sizeof buffer)) > 0;) {
        all.append(buffer, static_cast<std::size_t>(got));
      }
      return all;
    }();
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([this, t] {
      const Json fields{{"dataFrameCount", t}, {"outcome", "complete"}, {"imagePayloadBytes", 1'000'000 + t}};
      for (int k = 0; k < kLinesEach; ++k) writeProgressLine(pipe_[1], "capture_finished", &fields);
    });
  }
  // The order matters: the writers finish before their descriptor is closed, the close gives the
  // reader its end of file, and only after the reader is joined may text be read here.
  for (auto& writer : writers) writer.join();
  close(pipe_[1]);
  pipe_[1] = -1;
  reader.join();

  std::size_t count = 0;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(start, end - start);
    ASSERT_EQ(line.rfind("OSTREL_EVENT ", 0), 0u) << line;
    EXPECT_TRUE(Json::accept(line.substr(13))) << line;
    ++count;
    start = end + 1;
  }
  // 4 x 200 = 800: a line that was lost, or swallowed by its neighbour, lowers the count.
  EXPECT_EQ(count, static_cast<std::size_t>(kThreads * kLinesEach));
}

}  // namespace
}  // namespace ostrel::receiver
