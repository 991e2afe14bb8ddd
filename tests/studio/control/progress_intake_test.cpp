/*
 * Checks how the receiver's output turns into calls on the studio, first for one line, then for
 * the route of one record, then for the chunked stream. In the stream tests the caller owns
 * `pending`, which carries unfinished text from one consumeProgressChunk call to the next, while
 * RecordingTargets logs what the intake asks for. A well-formed record gives a cycle or record
 * call followed by a footer refresh, a malformed progress line gives a lone revoke, and operator
 * text gives nothing. A buffer that grows past the limit is dropped whole with one revoke before
 * its lines are looked at.
 */
#include "common/json.h"
#include "studio/supervision/progress_intake.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "studio/supervision/progress_line_reader.h"
#include "tests/studio/support/receiver_fixtures.h"

namespace ostrel::studio::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Writes down every call, in order: "cycle <event>", "record <event>",
// "footer" and "revoke".
class RecordingTargets final : public ProgressRecordTargets {
 public:
  // The two questions the intake can ask are answered from plain fields, so a test can choose the
  // kind of run and a handler can make the launch stale halfway through a chunk. The questions
  // themselves are not logged, which keeps the expected lists down to actions.
  bool automaticStreaming() const override { return streaming; }
  bool launchStillCurrent() const override { return current; }
  void applyAutomaticCycleRecord(const Json& record) override {
    calls.push_back("cycle " + record.value("event", ""));
    records.push_back(record);
  }
  void applyProgressRecord(const Json& record) override {
    calls.push_back("record " + record.value("event", ""));
    records.push_back(record);
    // Runs after the call has been logged, so a handler that ends the launch still leaves its own
    // entry. The check is needed because calling an empty std::function throws, and most tests
    // here set none.
    if (onRecord) onRecord();
  }
  void refreshCaptureFooter() override { calls.emplace_back("footer"); }
  void revokeMalformedProgress() override { calls.emplace_back("revoke"); }

  // By default the targets stand for a single run whose launch is current.
  bool streaming = false;
  bool current = true;
  std::function<void()> onRecord;
  std::vector<std::string> calls;
  // Holds the records of both routes in arrival order. Footers and revokes add nothing here, so an
  // index into this list differs from the index of the matching entry in `calls`.
  std::vector<Json> records;
};

// Adds the marker but no newline, since the line reader takes a line without one; stream tests
// append it themselves.
std::string marked(std::string_view json) { return "OSTREL_EVENT " + std::string(json); }

// A record whose "deep" member nests arrays so that the record's deepest
// value lies `depth` levels below the record itself.
std::string nestedRecord(std::size_t depth) {
  // Depth 2 gives `"deep":[[]]`, with the outer array one level below the record and the inner one
  // two. Opening and closing brackets match in number, so the text is valid JSON and depth alone
  // decides its fate.
  return R"({"event":"x","schemaVersion":1,"deep":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

// --- One line -------------------------------------------------------------------

TEST(ProgressLineReaderTest, EnvelopeRules) {
  const std::string ready = R"({"event":"sensor_ready","schemaVersion":1})";
  // The first bytes settle how strict the reader is. A line that starts with the marker word
  // claims to be progress, so any damage makes it Malformed, even a missing blank or a longer word
  // such as `OSTREL_EVENTS`. A line that starts otherwise is Ignored, even when one blank before
  // the marker is the only difference or its bytes are not UTF-8.
  const struct {
    const char* name;
    // Held as a std::string because two rows contain a NUL byte, which would end a C string early
    // and hide the text behind it.
    std::string line;
    ProgressLineKind kind;
  } cases[] = {
      {"a record", marked(ready), ProgressLineKind::Record},
      {"a carriage return before the newline", marked(ready) + "\r", ProgressLineKind::Record},
      {"white space around the object", marked(" \t" + ready + " "), ProgressLineKind::Record},
      {"schemaVersion 1.0", marked(R"({"event":"x","schemaVersion":1.0})"), ProgressLineKind::Record},
      {"an event no handler knows", marked(R"({"event":"stored_image_new","schemaVersion":1})"),
       ProgressLineKind::Record},
      {"an empty event name", marked(R"({"event":"","schemaVersion":1})"), ProgressLineKind::Record},
      {"nesting deeper than the receiver writes",
       marked(R"({"event":"x","schemaVersion":1,"deep":)" + std::string(40, '[') + std::string(40, ']') + "}"),
       ProgressLineKind::Record},
      {"nesting to the bound", marked(nestedRecord(kProgressRecordMaximumDepth)), ProgressLineKind::Record},
      {"a repeated key, the last counting", marked(R"({"event":5,"event":"x","schemaVersion":1})"),
       ProgressLineKind::Record},

      {"operator text", "Listening for the sensor", ProgressLineKind::Ignored},
      {"an empty line", "", ProgressLineKind::Ignored},
      {"a blank before the marker", " " + marked(ready), ProgressLineKind::Ignored},
      {"the marker in lower case", "ostrel_event " + ready, ProgressLineKind::Ignored},
      {"operator text that is not UTF-8", "sensor \xff\xfe name", ProgressLineKind::Ignored},

      {"the marker word alone", "OSTREL_EVENT", ProgressLineKind::Malformed},
      {"the object right after the marker word", "OSTREL_EVENT" + ready, ProgressLineKind::Malformed},
      {"a longer word after the marker word", "OSTREL_EVENTS " + ready, ProgressLineKind::Malformed},
      {"the marker and nothing after it", marked(""), ProgressLineKind::Malformed},
      {"not JSON", marked("sensor ready"), ProgressLineKind::Malformed},
      {"text after the object", marked(ready + " {}"), ProgressLineKind::Malformed},
      {"a cut-off object", marked(ready.substr(0, 20)), ProgressLineKind::Malformed},
      {"an array", marked("[" + ready + "]"), ProgressLineKind::Malformed},
      {"a string", marked(R"("sensor_ready")"), ProgressLineKind::Malformed},
      {"a number", marked("1"), ProgressLineKind::Malformed},
      {"a comment", marked("/* */" + ready), ProgressLineKind::Malformed},
      {"a NUL byte after the object", marked(ready) + std::string(1, '\0'), ProgressLineKind::Malformed},
      {"a NUL byte before more text", marked(ready) + std::string(1, '\0') + "junk", ProgressLineKind::Malformed},
      {"schemaVersion 2", marked(R"({"event":"sensor_ready","schemaVersion":2})"), ProgressLineKind::Malformed},
      {"schemaVersion \"1\"", marked(R"({"event":"sensor_ready","schemaVersion":"1"})"), ProgressLineKind::Malformed},
      {"schemaVersion true", marked(R"({"event":"sensor_ready","schemaVersion":true})"), ProgressLineKind::Malformed},
      {"schemaVersion 1.5", marked(R"({"event":"sensor_ready","schemaVersion":1.5})"), ProgressLineKind::Malformed},
      {"schemaVersion -1", marked(R"({"event":"sensor_ready","schemaVersion":-1})"), ProgressLineKind::Malformed},
      {"no schemaVersion", marked(R"({"event":"sensor_ready"})"), ProgressLineKind::Malformed},
      {"no event", marked(R"({"schemaVersion":1})"), ProgressLineKind::Malformed},
      {"event a number", marked(R"({"event":5,"schemaVersion":1})"), ProgressLineKind::Malformed},
      {"event null", marked(R"({"event":null,"schemaVersion":1})"), ProgressLineKind::Malformed},
      {"a number too large for a double", marked(R"({"event":"x","schemaVersion":1,"n":1e400})"),
       ProgressLineKind::Malformed},
      // A corrupted record must not leave Ready standing.
      {"a marked line that is not UTF-8", marked("{\"event\":\"sensor_error\xff\",\"schemaVersion\":1}"),
       ProgressLineKind::Malformed},
      {"an encoded surrogate", marked("{\"event\":\"\xed\xa0\x80\",\"schemaVersion\":1}"), ProgressLineKind::Malformed},
      {"the marker word followed by bytes that are not UTF-8", "OSTREL_EVENT\xff", ProgressLineKind::Malformed},
      {"nesting one level past the bound", marked(nestedRecord(kProgressRecordMaximumDepth + 1)),
       ProgressLineKind::Malformed},
  };
  for (const auto& testCase : cases) {
    const ProgressLineReading reading = readProgressLine(testCase.line);
    EXPECT_EQ(reading.kind, testCase.kind) << testCase.name;
    // Callers can rely on this pairing: an accepted line comes with an object, and an ignored or
    // malformed one never does.
    EXPECT_EQ(reading.record.is_object(), testCase.kind == ProgressLineKind::Record) << testCase.name;
  }
}

TEST(ProgressLineReaderTest, TheRecordIsTheWholeObjectForItsHandlers) {
  const Json fields = captureFinishedFields();
  const std::string line = progressLine("capture_finished", fields);
  // Drops the newline that progressLine appends, as the stream side does before it hands a line
  // over.
  const ProgressLineReading reading = readProgressLine(std::string_view(line).substr(0, line.size() - 1));
  ASSERT_EQ(reading.kind, ProgressLineKind::Record);
  EXPECT_EQ(reading.record, progressRecord("capture_finished", fields));

  // Keys the receiver never writes are the handlers' to judge, not the reader's.
  const ProgressLineReading extra =
      readProgressLine(marked(R"({"event":"sensor_ready","schemaVersion":1,"unexpected":{"a":[1,2]}})"));
  // Stops here on a refusal, because a refused line has no object to index below.
  ASSERT_EQ(extra.kind, ProgressLineKind::Record);
  EXPECT_EQ(extra.record["unexpected"], (Json{{"a", {1, 2}}}));
}

// --- Routing --------------------------------------------------------------------

TEST(ProgressRouteTest, OnlyAContinuousRunTakesItsCycleRecords) {
  // The same three events change route with the kind of run, while a sensor error goes to the
  // ordinary handler in both. `capture_finished` is among the three, so a test for the `cycle_`
  // prefix would not be enough to pick the route.
  const struct {
    const char* event;
    bool streaming;
    ProgressRoute route;
  } cases[] = {
      {"cycle_waiting", true, ProgressRoute::AutomaticCycle},
      {"cycle_ready", true, ProgressRoute::AutomaticCycle},
      {"capture_finished", true, ProgressRoute::AutomaticCycle},
      {"sensor_error", true, ProgressRoute::ProgressRecord},
      {"sensor_ready", true, ProgressRoute::ProgressRecord},
      {"battery_status", true, ProgressRoute::ProgressRecord},
      {"cycle_waiting", false, ProgressRoute::ProgressRecord},
      {"cycle_ready", false, ProgressRoute::ProgressRecord},
      {"capture_finished", false, ProgressRoute::ProgressRecord},
      {"sensor_error", false, ProgressRoute::ProgressRecord},
  };
  for (const auto& testCase : cases) {
    EXPECT_EQ(progressRouteFor(Json{{"event", testCase.event}, {"schemaVersion", 1}}, testCase.streaming),
              testCase.route)
        << testCase.event << (testCase.streaming ? " in a continuous run" : " outside a continuous run");
  }
}

// --- The stream -------------------------------------------------------------------

// What a continuous receiver might print: operator text, records of both
// routes, broken progress lines and an unterminated tail.
std::string transcript() {
  // Eleven complete lines and a tail. Five are records, three are malformed progress lines (no
  // blank after the marker word, a byte that is not UTF-8, schemaVersion 2), and three are
  // skipped: two lines of operator text, one of them not UTF-8, and an empty line. One record ends
  // in a carriage return and newline to cover that ending too.
  return "Receiver listening on the dock\n" + progressLine("receiver_listening", Json::object()) +
         "OSTREL_EVENT{\"event\":\"sensor_ready\",\"schemaVersion\":1}\n" +
         progressLine("cycle_waiting", cycleRecordFields(1)) +
         "OSTREL_EVENT {\"event\":\"sensor_error\xff\",\"schemaVersion\":1}\n" + "sensor name \xff\xfe\n" + "\n" +
         marked(R"({"event":"sensor_ready","schemaVersion":1})") + "\r\n" +
         progressLine("capture_finished", captureFinishedFields()) +
         marked(R"({"event":"sensor_error","schemaVersion":2})") + "\n" + progressLine("sensor_error", Json::object()) +
         "Stopping: evidence pre";
}

// The end of the transcript, which has no newline and must therefore stay in the buffer.
constexpr std::string_view kTranscriptTail = "Stopping: evidence pre";

// Five records give two calls each and three malformed lines give one each, 13 in all. The skipped
// lines leave no entry. Tests for a single run patch entries 3 and 8, so a change to the
// transcript must keep those positions in step.
const std::vector<std::string> kContinuousCalls = {"record receiver_listening",
                                                   "footer",
                                                   "revoke",
                                                   "cycle cycle_waiting",
                                                   "footer",
                                                   "revoke",
                                                   "record sensor_ready",
                                                   "footer",
                                                   "cycle capture_finished",
                                                   "footer",
                                                   "revoke",
                                                   "record sensor_error",
                                                   "footer"};

TEST(ProgressIntakeTest, ATranscriptIsRoutedInStreamOrder) {
  for (const bool streaming : {true, false}) {
    RecordingTargets targets;
    targets.streaming = streaming;
    std::string pending;
    consumeProgressChunk(pending, transcript(), targets);
    std::vector<std::string> expected = kContinuousCalls;
    if (!streaming) {
      // Outside a continuous run just the receiving handler changes; order, footers and revokes
      // stay as they were.
      expected[3] = "record cycle_waiting";
      expected[8] = "record capture_finished";
    }
    EXPECT_EQ(targets.calls, expected) << (streaming ? "continuous" : "single run");
    EXPECT_EQ(pending, kTranscriptTail);
    // Index 1 is the second record, not the second line: the malformed line between the two never
    // becomes a record. Its full content is compared in both kinds of run.
    EXPECT_EQ(targets.records[1], progressRecord("cycle_waiting", cycleRecordFields(1)));
  }
}

TEST(ProgressIntakeTest, SplittingTheStreamAnywhereChangesNothing) {
  const std::string stream = transcript();
  // Both ends are included, so the first or the second chunk is empty once. The cuts in between
  // also fall inside the marker, next to the invalid bytes and between the carriage return and its
  // newline.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    RecordingTargets targets;
    targets.streaming = true;
    std::string pending;
    consumeProgressChunk(pending, std::string_view(stream).substr(0, cut), targets);
    consumeProgressChunk(pending, std::string_view(stream).substr(cut), targets);
    // Stops at the first bad cut, since one fault would otherwise be reported again for hundreds
    // of positions.
    ASSERT_EQ(targets.calls, kContinuousCalls) << "cut at " << cut;
    ASSERT_EQ(pending, kTranscriptTail) << "cut at " << cut;
  }

  RecordingTargets byteByByte;
  byteByByte.streaming = true;
  std::string pending;
  // Each view points at the loop variable and is good only for the duration of the call, so the
  // intake has to copy what it keeps into `pending`.
  for (const char byte : stream) consumeProgressChunk(pending, std::string_view(&byte, 1), byteByByte);
  EXPECT_EQ(byteByByte.calls, kContinuousCalls);
  // The expected records come from reading the same transcript in one piece, which compares their
  // whole content and not just the event names in the call log.
  EXPECT_EQ(byteByByte.records, [] {
    RecordingTargets whole;
    whole.streaming = true;
    std::string unused;
    consumeProgressChunk(unused, transcript(), whole);
    return whole.records;
  }());
}

TEST(ProgressIntakeTest, ARecordSplitOverThreeChunksIsHandledOnceItsNewlineArrives) {
  const std::string line = progressLine("sensor_ready", Json::object());
  RecordingTargets targets;
  std::string pending;
  // The cuts fall at bytes 5 and 25: the first inside the marker word, the second after it but
  // before the line's end. Neither piece may be judged alone, as the first would pass for operator
  // text and the second for a broken record.
  consumeProgressChunk(pending, std::string_view(line).substr(0, 5), targets);
  consumeProgressChunk(pending, std::string_view(line).substr(5, 20), targets);
  EXPECT_THAT(targets.calls, IsEmpty());
  consumeProgressChunk(pending, std::string_view(line).substr(25), targets);
  EXPECT_THAT(targets.calls, ElementsAre("record sensor_ready", "footer"));
  EXPECT_THAT(pending, IsEmpty());
}

// A record line padded to exactly `bytes` bytes with its newline.
std::string recordLineOfSize(std::size_t bytes) {
  // `bytes` must be at least the length of head and foot together; the subtraction below is
  // unsigned and would wrap to a huge padding otherwise. The smallest size used here is 1000.
  const std::string head = R"(OSTREL_EVENT {"event":"sensor_ready","schemaVersion":1,"padding":")";
  const std::string foot = "\"}\n";
  return head + std::string(bytes - head.size() - foot.size(), 'p') + foot;
}

TEST(ProgressIntakeTest, TheWholeBufferIsHeldToTheLimitBeforeAnyLineIsTakenOut) {
  const std::size_t limit = kProgressPendingLimitBytes;
  // The leading newline ends whatever waits in the buffer. The run of x before it then counts as
  // operator text and is skipped, and the record follows as a line of its own. The chunk is 1001
  // bytes long.
  const std::string chunk = "\n" + recordLineOfSize(1000);
  // The limit applies to waiting text plus chunk. With limit - 1001 bytes waiting the sum is
  // exactly the limit and the record is read. With one byte more the same chunk is discarded
  // together with the buffer, although taking its lines out first would have left nothing behind.
  // The newline of a line counts towards the limit as well.
  const struct {
    const char* name;
    std::string before;  // already waiting in the buffer
    std::string chunk;
    std::vector<std::string> calls;
    std::size_t pendingAfter;
  } cases[] = {
      {"a tail of exactly the limit is kept", "", std::string(limit, 'x'), {}, limit},
      {"one byte more discards it, even a newline", std::string(limit, 'x'), "\n", {"revoke"}, 0},
      {"a chunk that fills the buffer exactly",
       std::string(limit - chunk.size(), 'x'),
       chunk,
       {"record sensor_ready", "footer"},
       0},
      {"a chunk one byte over, though its lines would leave little",
       std::string(limit - chunk.size() + 1, 'x'),
       chunk,
       {"revoke"},
       0},
      {"the longest line", "", recordLineOfSize(limit), {"record sensor_ready", "footer"}, 0},
      {"a line one byte longer", "", recordLineOfSize(limit + 1), {"revoke"}, 0},
  };
  for (const auto& testCase : cases) {
    RecordingTargets targets;
    std::string pending = testCase.before;
    consumeProgressChunk(pending, testCase.chunk, targets);
    EXPECT_EQ(targets.calls, testCase.calls) << testCase.name;
    EXPECT_EQ(pending.size(), testCase.pendingAfter) << testCase.name;
  }
}

// A terminal record that fills its line, within the buffer's limit, with
// about 131,000 nested arrays.
std::string deeplyNestedTerminalLine() {
  const std::string head = R"(OSTREL_EVENT {"event":"capture_finished","schemaVersion":1,"successful":true,"x":)";
  // The 2 makes room for the closing brace and the newline. Because of the integer division the
  // line may fall one byte short of the limit.
  const std::size_t depth = (kProgressPendingLimitBytes - head.size() - 2) / 2;
  return head + std::string(depth, '[') + std::string(depth, ']') + "}\n";
}

TEST(ProgressIntakeTest, ARecordNestedFarTooDeeplyRevokesAndLaterLinesAreStillRead) {
  const std::string deep = deeplyNestedTerminalLine();
  // These two checks keep the test honest: a line over the limit would also give one revoke, but
  // for its size, and a much shorter one would not fill the buffer.
  ASSERT_LE(deep.size(), kProgressPendingLimitBytes);
  ASSERT_GT(deep.size(), kProgressPendingLimitBytes - 8);
  for (const bool streaming : {true, false}) {
    RecordingTargets targets;
    targets.streaming = streaming;
    std::string pending;
    consumeProgressChunk(pending, deep, targets);
    // A second chunk shows that the refusal left nothing behind that could spoil the next line.
    // Both kinds of run are tried because a readable `capture_finished` would go to a different
    // handler in each.
    consumeProgressChunk(pending, progressLine("sensor_error", Json::object()), targets);
    EXPECT_THAT(targets.calls, ElementsAre("revoke", "record sensor_error", "footer"))
        << (streaming ? "continuous" : "single run");
    EXPECT_THAT(pending, IsEmpty());
  }
}

TEST(ProgressIntakeTest, AfterAnOverflowTheNextLineIsReadAfresh) {
  RecordingTargets targets;
  std::string pending(kProgressPendingLimitBytes, 'x');
  // The 14 added bytes go over the limit and are dropped along with the waiting text. Had they
  // been kept, the next line would be glued to them, giving a second revoke in place of its
  // record.
  consumeProgressChunk(pending, "OSTREL_EVENT {", targets);
  consumeProgressChunk(pending, progressLine("sensor_docked", Json::object()), targets);
  EXPECT_THAT(targets.calls, ElementsAre("revoke", "record sensor_docked", "footer"));
}

TEST(ProgressIntakeTest, AHandlerThatStartsANewLaunchKeepsItsFreshBuffer) {
  RecordingTargets targets;
  std::string pending;
  // The first record's handler starts the next launch, which empties the buffer.
  targets.onRecord = [&] {
    // The handler changes the launch and the buffer while consumeProgressChunk is still working on
    // that same buffer, as a real handler that begins a launch would.
    targets.current = false;
    pending.clear();
  };
  // After each record the intake has to ask again whether the launch is current. If it went on,
  // `sensor_ready` would be applied to the new launch; if it stored its remainder at the end,
  // `tail` would land in the new launch's buffer.
  consumeProgressChunk(
      pending, progressLine("sensor_docked", Json::object()) + progressLine("sensor_ready", Json::object()) + "tail",
      targets);
  // The footer still follows the record that was routed; nothing after it is read.
  EXPECT_THAT(targets.calls, ElementsAre("record sensor_docked", "footer"));
  EXPECT_THAT(pending, IsEmpty());
}

}  // namespace
}  // namespace ostrel::studio::testing
