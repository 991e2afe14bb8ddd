// The fixtures say only what the receiver can say: each record passes the
// receiver's own progress filter, reader or limits, and the fake receiver
// does what its script says.

#include "tests/studio/support/receiver_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <variant>

#include "common/json.h"
#include "imaging/calibration/calibration_profile.h"
#include "imaging/delivery/manifest_rules.h"
#include "platform/process/child_process.h"
#include "protocol/identity_document.h"
#include "protocol/link_journal.h"
#include "protocol/progress_events.h"
#include "tests/studio/support/fake_receiver_script.h"
#include "tests/studio/support/journal_reading.h"
#include "tests/support/temporary_folder.h"

namespace ostrel::studio::testing {
namespace {

using ::testing::HasSubstr;

// Every key the builder gave survives the receiver's filter unchanged.
void expectFilterKeepsEverything(std::string_view event, const Json& fields) {
  // An ASSERT leaves only this helper, not the calling test, so later records are still checked
  // after one fails.
  const Json record = progressRecord(event, fields);
  ASSERT_TRUE(record.is_object()) << fields.dump();
  // Walks the given fields, not the record, so the record may hold extra keys. A key the filter
  // dropped reads as null and fails the comparison unless null was the value given.
  for (const auto& [key, value] : fields.items()) EXPECT_EQ(record.value(key, Json()), value) << key;
  // The final character, the line's newline, is cut off because the parser takes a bare line.
  EXPECT_EQ(
      protocol::parseProgressLine(progressLine(event, fields).substr(0, progressLine(event, fields).size() - 1)).status,
      protocol::ProgressLineStatus::Accepted);
}

TEST(ReceiverFixtures, ProgressRecordsPassTheReceiversFilterWhole) {
  // Cycle records are tried with a one-digit and a two-digit cycle number, and capture_finished in
  // four shapes, because each shape brings its own set of fields to the filter.
  expectFilterKeepsEverything(protocol::event::kCycleWaiting, cycleRecordFields(1));
  expectFilterKeepsEverything(protocol::event::kCycleReady, cycleRecordFields(17));
  expectFilterKeepsEverything(protocol::event::kCaptureFinished, captureFinishedFields());
  expectFilterKeepsEverything(protocol::event::kCaptureFinished, redockedCaptureFinishedFields(4));
  expectFilterKeepsEverything(protocol::event::kCaptureFinished, leaseFailureCaptureFinishedFields("receiver_busy"));
  expectFilterKeepsEverything(protocol::event::kCaptureFinished, storedImageCaptureFinishedFields());
  // The directory name pads the cycle number to six digits, so cycle 2 gives capture-000002.
  EXPECT_EQ(cycleRecordFields(2)["captureDirectory"], "capture-000002");
}

TEST(ReceiverFixtures, RecordsMeetTheImagingRulesTheStudioApplies) {
  // The record is taken after filtering, so the rule is applied to what the studio would receive,
  // not to the builder's raw fields.
  const Json stored = progressRecord(protocol::event::kCaptureFinished, storedImageCaptureFinishedFields());
  EXPECT_TRUE(storedImageTransportAccepted(stored, "docked-usb"));
  const Json lease =
      progressRecord(protocol::event::kCaptureFinished, leaseFailureCaptureFinishedFields("receiver_guard_failed"));
  // A lease failure has to show zero for all three transfer counts while still reporting an
  // independent failure.
  for (const char* count : {"endpointStreamBytes", "imagePayloadBytes", "dataFrameCount"}) {
    EXPECT_TRUE(isZeroNumber(lease, count)) << count;
  }
  EXPECT_TRUE(jsonBoolEquals(lease, "independentFailureDetected", true));
  // The temporary string lives until the end of the full expression, so the view stays valid
  // during the call.
  EXPECT_TRUE(isValidSensorSerial(std::string_view(identityDocument()["device"]["sensorSerial"].get<std::string>())));
}

TEST(ReceiverFixtures, TheIdentityDocumentReadsBack) {
  const std::string text = serializeJSON(identityDocument(), nullptr).value();
  const protocol::IdentityDocumentReading reading = protocol::parseIdentityDocument(text);
  // This must be an ASSERT: std::get on the next line throws if the reading holds another
  // alternative.
  ASSERT_TRUE(std::holds_alternative<protocol::IdentityDocument>(reading));
  EXPECT_EQ(std::get<protocol::IdentityDocument>(reading).sensorSerial, "S0000001");
  // Both flags are checked on the JSON itself, since the reading above is only asked for the
  // serial.
  EXPECT_TRUE(jsonBoolEquals(identityDocument(), "knownMutatingCommandsSent", false));
  EXPECT_TRUE(jsonBoolEquals(identityDocument(), "usbIdleRestored", true));
}

TEST(ReceiverFixtures, TheLinkJournalKeepsItsFormat) {
  LinkJournalOptions options;
  // Cancelling puts a cancellation record at the end, which is why the result is looked up one
  // place before the last record.
  options.cancelled = true;
  const std::vector<Json> records = linkJournalRecords(options);
  const std::string text = jsonLines(records);
  EXPECT_LE(text.size(), protocol::link_journal::kMaximumBytes);
  std::size_t sequence = 0;
  std::size_t start = 0;
  // Visits each newline-terminated line. For "a\nb\n" it takes the ranges 0 to 1 and 2 to 3, then
  // searches from 4 and stops. A last line without its newline would be skipped, and the count
  // after the loop would fall short.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    EXPECT_LE(line.size(), protocol::link_journal::kMaximumRecordBytes);
    EXPECT_TRUE(keysSortedAtEveryLevel(line));
    // Sequence numbers start at 0 and rise by one without gaps. The increment happens once per
    // line, so the variable ends as the number of lines.
    EXPECT_EQ(parseStrictJSON(line, JSONReadLimits{}, nullptr).value()["sequence"], sequence++);
  }
  EXPECT_EQ(sequence, records.size());
  EXPECT_EQ(records.front()["event"], "link_initialization_started");
  EXPECT_EQ(records.front()["expectedIdentity"]["dockRegistryEntryID"], 4101);
  EXPECT_EQ(records.front()["expectedIdentity"]["sensorSerial"], approvedLinkPair().sensorSerial);
  // The result reports no failure even though the run was cancelled; the cancellation is told by
  // the record after it.
  EXPECT_EQ(records[records.size() - 2]["result"]["failure"], "none");
  EXPECT_EQ(records.back()["event"], "link_initialization_cancelled");
}

// --- The fake receiver ------------------------------------------------------------

platform::ChildProcess startFake(const std::filesystem::path& program, std::vector<std::string> arguments) {
  platform::SpawnOptions options;
  // The program path goes first as argv[0]; the arguments the script compares come after it.
  options.arguments = {program.string()};
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  // All three streams are piped so that a test can feed the script's input and read its two
  // outputs separately.
  options.standardInput = platform::ChildStream::pipe();
  options.standardOutput = platform::ChildStream::pipe();
  options.standardError = platform::ChildStream::pipe();
  Error error;
  std::optional<platform::ChildProcess> child = platform::ChildProcess::spawn(options, &error);
  // ASSERT macros need a function returning void, so a failed spawn throws, which the test
  // framework reports as a failure of the running test.
  if (!child) throw std::runtime_error(error.debugString());
  // The explicit move is needed because the dereferenced optional is an lvalue and would otherwise
  // be copied.
  return std::move(*child);
}

TEST(FakeReceiver, PlaysItsScriptForExactlyItsArguments) {
  ostrel::testing::TemporaryFolder folder;
  const std::filesystem::path document = folder.path() / "identity.json";
  const std::vector<std::string> arguments = {"identity", "--private-log", document.string()};
  const std::string line = progressLine("cycle_waiting", cycleRecordFields(1));
  // Steps play in the order they are chained. The first message is split in mid-sentence, so the
  // exact comparison below also shows that the script adds no newline between writes. Exit status
  // 3 cannot be mistaken for an ordinary success.
  const std::filesystem::path program = FakeReceiverScript(arguments)
                                            .standardError("Reading the sensor")
                                            .standardError("'s identity.\n" + line)
                                            .writeFile(document, "{}")
                                            .expectInput("NEXT\n")
                                            .standardOutput("{\"summary\":true}\n")
                                            .exitWith(3)
                                            .install(folder.path());

  platform::ChildProcess child = startFake(program, arguments);
  Error error;
  std::optional<platform::ChildOutput> output = child.communicate("NEXT\n", &error);
  ASSERT_TRUE(output) << error.debugString();
  EXPECT_EQ(output->standardError, "Reading the sensor's identity.\n" + line);
  EXPECT_EQ(output->standardOutput, "{\"summary\":true}\n");
  // Waiting comes after communicate has collected the output, so the child cannot be stuck on a
  // full pipe.
  EXPECT_EQ(child.wait(&error), platform::ChildExit::exitedWith(3));
  struct stat status {};
  ASSERT_EQ(::stat(document.c_str(), &status), 0);
  // The mask drops the file type and keeps the permission and special bits, so the file must be
  // readable and writable by its owner and nobody else.
  EXPECT_EQ(status.st_mode & 07777, 0600U);

  // Any other argument vector is refused.
  platform::ChildProcess refused = startFake(program, {"identity", "--private-log"});
  // This launch leaves out the document path, giving two of the three expected arguments. The
  // script must then refuse instead of playing a part of its steps.
  output = refused.communicate("", &error);
  EXPECT_THAT(output->standardError, HasSubstr("unexpected arguments"));
  EXPECT_EQ(refused.wait(&error), platform::ChildExit::exitedWith(kFakeReceiverUnexpectedArgumentsStatus));
}

TEST(FakeReceiver, AnInterruptRunsTheInterruptStepsAndEndsWith130) {
  ostrel::testing::TemporaryFolder folder;
  const std::vector<std::string> arguments = {"capture"};
  // Steps before onInterrupt form the normal run, and those after it run on the signal. "never"
  // would appear in the output if the wait ended and the normal run went on.
  const std::filesystem::path program = FakeReceiverScript(arguments)
                                            .standardError("armed\n")
                                            .waitForInterrupt()
                                            .standardError("never\n")
                                            .onInterrupt()
                                            .standardError("cancelled\n")
                                            .install(folder.path());
  platform::ChildProcess child = startFake(program, arguments);
  Error error;
  // Once it has said it is armed, it is waiting.
  std::string said;
  char buffer[64];
  // A read may return only part of the line, so pieces are gathered until the newline arrives. End
  // of file gives 0 and an error gives -1; both fail the assertion, so the loop cannot spin.
  while (said.find('\n') == std::string::npos) {
    const ssize_t got = ::read(child.standardError(), buffer, sizeof buffer);
    ASSERT_GT(got, 0);
    said.append(buffer, static_cast<std::size_t>(got));
  }
  ASSERT_TRUE(child.signal(SIGINT, &error)) << error.debugString();
  const std::optional<platform::ChildOutput> rest = child.communicate("", &error);
  // The loop above has already consumed part of the stream, so the two pieces are joined before
  // comparing.
  EXPECT_EQ(said + rest->standardError, "armed\ncancelled\n");
  // 130 is the shell convention of 128 plus the signal number, here 2 for SIGINT. The script exits
  // with it by itself, so it counts as an exit and not as a death by signal.
  EXPECT_EQ(child.wait(&error), platform::ChildExit::exitedWith(130));
}

TEST(FakeReceiver, CanDieOfASignal) {
  ostrel::testing::TemporaryFolder folder;
  const std::filesystem::path program = FakeReceiverScript({}).killedBy(SIGKILL).install(folder.path());
  platform::ChildProcess child = startFake(program, {});
  Error error;
  // SIGKILL cannot be caught, so the child ends without an exit status of its own, and wait must
  // report the signal instead of a number such as 137.
  EXPECT_EQ(child.wait(&error), platform::ChildExit::killedBy(SIGKILL));
}

}  // namespace
}  // namespace ostrel::studio::testing
