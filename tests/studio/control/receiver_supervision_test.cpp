// Receiver launches through the controller against the scripted fake
// receiver: statuses and records, the generation fence, the logs, the
// hand-off of progress bytes and the reader's ways of never leaving a child
// blocked.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "common/digest.h"
#include "common/json.h"
#include "common/system_error.h"
#include "studio/controller/studio_controller.h"
#include "studio/journal/application_journal.h"
#include "studio/journal/helper_stderr_spool.h"
#include "tests/studio/control/given_automatic_run.h"
#include "tests/studio/control/given_capture_state.h"
#include "tests/studio/control/given_receiver_run.h"
#include "tests/studio/control/journal_test_fixture.h"
#include "tests/studio/support/fake_receiver_script.h"
#include "tests/support/file_reading.h"

namespace ostrel::studio::testing {
namespace {

using ostrel::testing::readWhole;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An upper bound, not a delay: each wait ends as soon as its condition holds, and the limit is
// used up only by a test that fails.
constexpr double kWaitSeconds = 30;

// One launch as the test sees it.
struct LaunchResult {
  // Empty until the completion runs. A launch that was superseded never fills it, which tells it
  // apart from one that ended with -1.
  std::optional<int> status;
};

// Drives launchTask directly with scripted receivers. The hooks note on the fixture what the gate
// was asked, which bytes came and in which order revocations and completions happened, and the
// tests compare these notes with the journal and the log files.
class SupervisionTest : public JournalTest {
 protected:
  void SetUp() override {
    // Listed from the outside in, because create_directory makes one level at a time. The mode is
    // set afterwards so that the umask has no say in it.
    for (const std::filesystem::path& folder : {base(), base() / "Captures", session()}) {
      std::filesystem::create_directory(folder);
      ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    }
    journal_ = openJournal();
    controller_ = OstrelStudioController::create(
        ControllerServices{executor_, clock_, presenter_, log_, nullptr, ApplicationFacts{}, {}});
    givenJournal(controller_->mutableState(), journal_);
    // No capture is started here that would make a session, so the folder is put into the state by
    // hand. Its name, session-0123, is what the records give as receiverSessionId.
    givenSession(controller_->mutableState(), session());
    ReceiverSupervisionOptions options;
    options.privateStorageBase = base();
    options.spool = StderrSpoolEnvironment{nullptr, &clock_, &log_};
    setOptions(std::move(options));
    controller_->setReceiverLaunchHooks(
        ReceiverLaunchHooks{[this](const std::vector<std::string>& arguments) {
                              // Noted before the answer, so a refused launch shows up too. Just
                              // the command is kept, not its options.
                              gateAsked_.push_back(arguments.front());
                              return gateAdmits_;
                            },
                            [this](std::string_view bytes, std::uint64_t generation) {
                              // The same lock is taken by awaitConsumed, which searches these
                              // bytes while a receiver may still be printing.
                              const std::lock_guard lock(mutex_);
                              consumed_.append(bytes);
                              generations_.push_back(generation);
                              // As the parser keeps it: what follows the last line feed.
                              givenProgressBytesKept(controller_->mutableState(), bytes);
                              seen_.notify_all();
                            },
                            [this] { events_.push_back("revoke"); }});
  }

  // The hooks write to consumed_, events_ and the other notes, which are declared after
  // controller_ and so destroyed before it. Letting the controller go here keeps a late callback
  // from reaching members that no longer exist.
  void TearDown() override { controller_.reset(); }

  void setOptions(ReceiverSupervisionOptions options) {
    // Set whatever the caller passed, so that a test cannot lose the storage base by building its
    // options from scratch.
    options.privateStorageBase = base();
    // A test that wants its own file operations may set just those: the clock and the log are
    // filled in here and `files` is carried over. Options that bring their own clock are left as
    // they are.
    if (!options.spool.clock) options.spool = StderrSpoolEnvironment{options.spool.files, &clock_, &log_};
    controller_->setReceiverSupervisionOptions(std::move(options));
  }

  std::filesystem::path session() const { return base() / "Captures" / "session-0123"; }

  // Each script in a folder of its own.
  std::filesystem::path install(const FakeReceiverScript& script) {
    // The counter is raised first, so the folders are named 1, 2, 3 and a second script never
    // overwrites one that is still running.
    const std::filesystem::path folder = programs_ / std::to_string(++installed_);
    std::filesystem::create_directory(folder);
    return script.install(folder);
  }

  // Starts a launch whose completion fills the result it returns.
  std::shared_ptr<LaunchResult> launch(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                       bool progress) {
    // Shared between the test and the completion, since the completion can run after the caller
    // has moved on, or not at all.
    auto result = std::make_shared<LaunchResult>();
    controller_->launchTask(program, arguments, progress, [this, result](int status) {
      result->status = status;
      // Kept in the same list as "revoke", so that a test can check which of the two came first.
      events_.push_back("completion:" + std::to_string(status));
    });
    return result;
  }

  // Runs the main queue until the launch completes and every log reported.
  void awaitCompletion(const std::shared_ptr<LaunchResult>& result) {
    // A completion that never comes fails here at the time limit and skips the wait for the logs.
    ASSERT_TRUE(executor_.runUntil([&] { return result->status.has_value(); }, kWaitSeconds));
    awaitLogs();
  }

  void awaitLogs() {
    // The group is null as long as nothing has been launched, and then there is no log to wait
    // for.
    const std::shared_ptr<TaskGroup>& group = controller_->receiverSupervisor().stderrWrites();
    if (group) {
      ASSERT_TRUE(group->waitFor(kWaitSeconds));
    }
    // The order counts: first the log writers finish, then the main queue runs what is left on it,
    // and last the journal writes the records that came of both. Waiting for the journal earlier
    // could miss the final helper record.
    executor_.runUntilIdle();
    journal_->waitUntilWritten();
  }

  // Waits, without running the main queue, until the progress hook saw `text`.
  void awaitConsumed(std::string_view text) {
    ASSERT_TRUE(executor_.runUntil(
        [&] {
          const std::lock_guard lock(mutex_);
          // The search covers all bytes gathered so far, so a text that arrived in several chunks
          // is still found.
          return consumed_.find(text) != std::string::npos;
        },
        kWaitSeconds));
  }

  // Reads the journal file anew at each call and keeps the events whose names begin with
  // "helper_", in the order written. Records of earlier launches in the same test are included, so
  // callers count from the end or take off what was there before.
  std::vector<Json> helperRecords() {
    std::vector<Json> found;
    for (const Json& record : journalRecords(logOf(*journal_))) {
      if (record["event"].get<std::string>().rfind("helper_", 0) == 0) found.push_back(record);
    }
    return found;
  }

  std::vector<std::string> helperEvents() { return eventNames(helperRecords()); }

  // The first entry is the command the gate is asked about. There is no --private-log among them,
  // and the launches made with these arguments log to receiver-stderr.log.
  std::vector<std::string> captureArguments() const {
    return {"capture", (session() / "capture").string(), "--progress-json"};
  }

  ostrel::testing::TemporaryFolder programs_;
  int installed_ = 0;
  ManualExecutor executor_{clock_};
  RecordingPresenter presenter_;
  std::shared_ptr<OstrelApplicationJournal> journal_;
  std::shared_ptr<OstrelStudioController> controller_;
  bool gateAdmits_ = true;
  std::vector<std::string> gateAsked_;
  std::mutex mutex_;
  std::condition_variable seen_;
  std::string consumed_;
  std::vector<std::uint64_t> generations_;
  std::vector<std::string> events_;
};

// --- Statuses and records ------------------------------------------------------

TEST_F(SupervisionTest, CompletesWithTheExitStatusOrMinusOneAfterASignalAndJournalsTheExit) {
  // `ending` finishes the script, `status` is what the completion must get, and `exitFields` are
  // the parts of the exit record that differ from case to case.
  struct ExitCase {
    std::string name;
    std::function<void(FakeReceiverScript&)> ending;
    int status;
    Json exitFields;
  };
  // In the records a termination reason of 1 goes with a normal exit and 2 with a signal. For
  // SIGKILL the termination status holds the signal number 9, while the status handed to the
  // completion is -1, so no exit code can be mistaken for it.
  const std::vector<ExitCase> cases = {
      {"success", [](FakeReceiverScript& script) { script.exitWith(0); }, 0,
       Json{{"terminationReason", 1}, {"terminationStatus", 0}, {"status", 0}}},
      {"lease_held", [](FakeReceiverScript& script) { script.exitWith(75); }, 75,
       Json{{"terminationReason", 1}, {"terminationStatus", 75}, {"status", 75}}},
      {"killed", [](FakeReceiverScript& script) { script.killedBy(SIGKILL); }, -1,
       Json{{"terminationReason", 2}, {"terminationStatus", 9}, {"status", -1}, {"terminationSignal", 9}}},
  };
  // The controller is kept for all cases, so its generation runs on: 1, 2, 3.
  std::uint64_t generation = 0;
  for (const ExitCase& exitCase : cases) {
    SCOPED_TRACE(exitCase.name);
    const std::vector<std::string> arguments = {"identity", "--private-log",
                                                (session() / (exitCase.name + ".json")).string()};
    FakeReceiverScript script(arguments);
    script.standardError("reading identity\n");
    exitCase.ending(script);
    // All cases log to the same file in the same session, and each expects to find just its own
    // line there.
    std::filesystem::remove(session() / "identity-stderr.log");
    const auto result = launch(install(script), arguments, false);
    awaitCompletion(result);
    ++generation;
    EXPECT_EQ(result->status, exitCase.status);
    EXPECT_EQ(controller_->receiverSupervisor().generation(), generation);
    EXPECT_FALSE(controller_->receiverSupervisor().child());
    EXPECT_EQ(readWhole(session() / "identity-stderr.log"), "reading identity\n");

    const std::vector<Json> records = helperRecords();
    // A launch leaves three records: requested, exited and log finished. The total is therefore 3,
    // 6 and 9, and the last three belong to the launch just made.
    ASSERT_EQ(records.size(), 3 * generation);
    const Json& requested = records[records.size() - 3]["fields"];
    const Json& exited = records[records.size() - 2]["fields"];
    const Json& finished = records[records.size() - 1]["fields"];
    EXPECT_EQ(records[records.size() - 3]["event"], "helper_launch_requested");
    EXPECT_EQ(requested, (Json{{"receiverSessionId", "session-0123"},
                               {"taskGeneration", generation},
                               {"cycleIndex", 0},
                               {"decodeGeneration", 0},
                               {"kind", "identity"}}));
    EXPECT_EQ(records[records.size() - 2]["event"], "helper_exited");
    // The exit record repeats all fields of the request, so it can be read on its own, and adds
    // the termination and the duration. The duration is exactly 0.0 because the manual clock
    // stands still during the run.
    Json expectedExit = exitCase.exitFields;
    expectedExit.update(requested);
    expectedExit["durationSeconds"] = 0.0;
    EXPECT_EQ(exited, expectedExit);
    EXPECT_EQ(records.back()["event"], "helper_stderr_finished");
    // "reading identity" has 16 characters, and the line feed makes 17.
    EXPECT_EQ(finished["bytesWritten"], 17);
    EXPECT_EQ(finished["taskGeneration"], generation);
  }
  EXPECT_THAT(gateAsked_, IsEmpty());  // "identity" never goes through the gate
}

TEST_F(SupervisionTest, TheKindNamesTheLogAndTheRecords) {
  // The two identity rows differ in nothing but the name of their private log, and the kind
  // follows that name without its extension. The capture row has no private log and is called
  // "receiver".
  const struct {
    std::vector<std::string> arguments;
    bool progress;
    std::string kind;
  } cases[] = {
      {captureArguments(), true, "receiver"},
      {{"link-initialize", "--sensor", "S", "--private-log", (session() / "link-initialize.jsonl").string()},
       false,
       "link-initialize"},
      {{"identity", "--private-log", (session() / "identity-after-link-initialize.json").string()},
       false,
       "identity-after-link-initialize"},
      {{"identity", "--private-log", (session() / "identity.json").string()}, false, "identity"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.kind);
    FakeReceiverScript script(testCase.arguments);
    script.standardError(testCase.kind + "\n");
    const auto result = launch(install(script), testCase.arguments, testCase.progress);
    awaitCompletion(result);
    EXPECT_EQ(result->status, 0);
    EXPECT_EQ(readWhole(session() / (testCase.kind + "-stderr.log")), testCase.kind + "\n");
    const std::vector<Json> records = helperRecords();
    // The third record from the end is the request of the launch just made, since each launch adds
    // three.
    EXPECT_EQ(records[records.size() - 3]["fields"]["kind"], testCase.kind);
  }
}

TEST_F(SupervisionTest, AReceiverStoppedWithSigintReports130) {
  FakeReceiverScript script(captureArguments());
  // The line is printed before the wait begins, which gives the test a sign that the receiver is
  // up before the signal is sent.
  script.standardError("{\"event\":\"receiver_listening\"}\n").waitForInterrupt().onInterrupt(130);
  const auto result = launch(install(script), captureArguments(), true);
  awaitConsumed("receiver_listening");
  Error error;
  ASSERT_TRUE(controller_->interruptReceiver(&error)) << error.debugString();
  awaitCompletion(result);
  EXPECT_EQ(result->status, 130);
  // Record 0 is the request, record 1 the exit. A receiver that handles SIGINT and exits by itself
  // has its own code there, not the -1 of a child killed by a signal.
  EXPECT_EQ(helperRecords()[1]["fields"]["status"], 130);
  // With the child gone there is nothing to interrupt, and the call says so instead of reporting
  // success.
  EXPECT_FALSE(controller_->interruptReceiver(&error));
}

TEST_F(SupervisionTest, ARefusedGateStartsNothingAndRecordsNothing) {
  gateAdmits_ = false;
  // Nothing is installed at this path. Had the launch been tried, it would have left a generation
  // and a failed-launch record, which the checks below rule out.
  const auto result = launch(programs_ / "ostrelctl", captureArguments(), true);
  // Read without running the main queue: a refusal completes before launchTask returns.
  EXPECT_EQ(result->status, -1);
  EXPECT_THAT(gateAsked_, ElementsAre("capture"));
  EXPECT_EQ(controller_->receiverSupervisor().generation(), 0u);
  EXPECT_FALSE(controller_->receiverSupervisor().stderrWrites());
  journal_->waitUntilWritten();
  EXPECT_THAT(helperEvents(), IsEmpty());
}

TEST_F(SupervisionTest, WithoutAGateOnlyIdentityRuns) {
  // Empty hooks take the gate away. A missing gate counts as a refusal, not as leave to start.
  controller_->setReceiverLaunchHooks({});
  EXPECT_EQ(launch(programs_ / "ostrelctl", captureArguments(), true)->status, -1);
  // A failed start would give -1 as well; the generation still at zero shows that no start was
  // tried.
  EXPECT_EQ(controller_->receiverSupervisor().generation(), 0u);
}

// Without progress hooks the bytes reach the controller's own progress-line
// parser: a broken marked line withdraws Ready and is journalled.
TEST_F(SupervisionTest, WithoutProgressHooksTheControllersParserReadsTheLines) {
  controller_->setReceiverLaunchHooks(
      ReceiverLaunchHooks{[](const std::vector<std::string>&) { return true; }, {}, {}});
  givenCaptureActive(controller_->mutableState());
  FakeReceiverScript script(captureArguments());
  // The object lacks its closing brace but the line has its line feed. So it reaches the parser as
  // a complete line and is rejected for its contents, not as a line cut off at the exit.
  script.standardError("OSTREL_EVENT {\"schemaVersion\":1\n").exitWith(1);
  const auto result = launch(install(script), captureArguments(), true);
  awaitCompletion(result);
  EXPECT_EQ(result->status, 1);
  EXPECT_TRUE(controller_->state().cycle.readyRevokedByError());
  // All events are read here, because "progress_rejected" does not begin with "helper_" and
  // helperEvents would leave it out.
  const std::vector<std::string> events = eventNames(journalRecords(logOf(*journal_)));
  EXPECT_NE(std::find(events.begin(), events.end(), "progress_rejected"), events.end());
}

TEST_F(SupervisionTest, AFailedStartCompletesWithMinusOneAndJournalsTheError) {
  // An identity launch does not ask the gate, so this one gets as far as starting the program, and
  // the missing file makes that fail.
  const auto result = launch(programs_ / "missing", {"identity", "--private-log", "x"}, false);
  EXPECT_EQ(result->status, -1);
  EXPECT_FALSE(controller_->receiverSupervisor().child());
  journal_->waitUntilWritten();
  const std::vector<Json> records = helperRecords();
  // With no child there is neither an exit nor a log to record, so the failure is the last of the
  // launch's records.
  ASSERT_THAT(eventNames(records), ElementsAre("helper_launch_requested", "helper_launch_failed"));
  // Entry 0 is the error of the launch itself and entry 1 the system's reason beneath it.
  EXPECT_EQ(records[1]["fields"]["error"]["chain"][1], (Json{{"domain", kSystemErrorDomain}, {"code", ENOENT}}));
  // The failed start has used up a generation, unlike a launch that was refused before it was
  // tried.
  EXPECT_EQ(records[1]["fields"]["taskGeneration"], 1);
}

TEST_F(SupervisionTest, WithoutASessionFolderTheLogIsUnavailableAndTheLaunchStillCompletes) {
  // The log file belongs in the session folder, so without a session there is nowhere to put it.
  // The child's output must still be read, or the child could not be relied on to end.
  givenNoSession(controller_->mutableState());
  const std::vector<std::string> arguments = {"identity", "--private-log", "/nowhere/identity.json"};
  FakeReceiverScript script(arguments);
  script.standardError("no log\n").exitWith(0);
  const auto result = launch(install(script), arguments, false);
  awaitCompletion(result);
  EXPECT_EQ(result->status, 0);
  // The third record says that the log is unavailable, in the place where a stored log would be
  // reported as finished. The exit is recorded as usual.
  EXPECT_THAT(helperEvents(), ElementsAre("helper_launch_requested", "helper_exited", "helper_stderr_unavailable"));
  EXPECT_EQ(helperRecords()[0]["fields"]["receiverSessionId"], "none");
}

// A field of /proc/<pid>/status; signal sets are hexadecimal bit masks (bit
// n-1 for signal n), of which the standard signals 1 to 31 are kept: the C
// library reserves the first real-time signals for itself.
std::uint64_t statusField(const std::string& status, const std::string& name, int base = 10) {
  // The line feed in front ties the name to the start of a line, so that "Pid" would not be found
  // inside "PPid". The value starts after the line feed, the name, the colon and the tab, hence
  // size + 3: for "PPid" that is 7 characters on.
  const std::size_t at = status.find("\n" + name + ":\t");
  // A missing field gives all ones, which stays nonzero under the signal mask too, so a check for
  // an empty set cannot pass by mistake.
  if (at == std::string::npos) return ~0ULL;
  // Sixteen characters are the full width of a 64-bit mask in hexadecimal. For a shorter decimal
  // value the conversion stops at the end of the line.
  return std::stoull(status.substr(at + name.size() + 3, 16), nullptr, base);
}

std::uint64_t standardSignals(const std::string& status, const std::string& name) {
  // Bits 0 to 30, which are the signals 1 to 31.
  constexpr std::uint64_t kStandardSignals = 0x7fffffffULL;
  return statusField(status, name, 16) & kStandardSignals;
}

// SIGINT is signal 2 and so gives bit 1, the value 2.
std::uint64_t bitOf(int signalNumber) { return 1ULL << (signalNumber - 1); }

TEST_F(SupervisionTest, TheChildHasOnlyItsStandardStreamsDefaultSignalsAndTheStudioAsParent) {
  // What the child must not inherit: a signal ignored and one blocked here.
  struct sigaction ignored {};
  struct sigaction previous {};
  ignored.sa_handler = SIG_IGN;
  // An ignored signal stays ignored across exec, and a blocked one stays blocked. A child started
  // without resetting both would take over this test's settings, which is what the checks on
  // SigIgn and SigBlk look for.
  ASSERT_EQ(::sigaction(SIGHUP, &ignored, &previous), 0);
  sigset_t blocked;
  sigset_t previousMask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);
  const int spareDescriptor = ::dup(STDERR_FILENO);  // close-on-exec not set: closed in the child all the same

  FakeReceiverScript script(captureArguments());
  script.requireOnlyStandardDescriptors().standardError("ready\n").waitForInterrupt().onInterrupt(130);
  const std::filesystem::path program = install(script);
  // The launch happens while the signal settings and the spare descriptor are in force. They are
  // undone right after it, since the child has been started by the time launchTask returns.
  const auto result = launch(program, captureArguments(), true);
  ::close(spareDescriptor);
  ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  ::sigaction(SIGHUP, &previous, nullptr);
  awaitConsumed("ready\n");

  // The receiver has printed "ready" and now waits for its interrupt, so its entries under /proc
  // stay there while they are read.
  const pid_t pid = controller_->receiverSupervisor().child()->pid();
  const std::filesystem::path proc = "/proc/" + std::to_string(pid);
  std::vector<std::string> descriptors;
  for (const auto& entry : std::filesystem::directory_iterator(proc / "fd")) {
    descriptors.push_back(entry.path().filename().string());
  }
  // The directory is listed in no fixed order, and the comparison below needs one.
  std::sort(descriptors.begin(), descriptors.end());
  EXPECT_THAT(descriptors, ElementsAre("0", "1", "2"));
  // A receiver that is not continuous gets no input from the studio, and its standard output is
  // discarded. Standard error is the one stream that is read, through the pipe checked below.
  EXPECT_EQ(std::filesystem::read_symlink(proc / "fd" / "0"), "/dev/null");
  EXPECT_EQ(std::filesystem::read_symlink(proc / "fd" / "1"), "/dev/null");
  EXPECT_EQ(std::filesystem::read_symlink(proc / "fd" / "2").string().rfind("pipe:", 0), 0u);

  const std::string status = readWhole(proc / "status");
  EXPECT_EQ(standardSignals(status, "SigIgn"), 0u);
  EXPECT_EQ(standardSignals(status, "SigBlk") & ~bitOf(SIGINT), 0u);  // the fake holds SIGINT back around its wait
  EXPECT_EQ(statusField(status, "PPid"), static_cast<std::uint64_t>(::getpid()));
  // The kernel ends each argument with a NUL byte. Adding it as a character works where a string
  // literal would add nothing, since a literal ends at its first NUL.
  std::string expectedCommandLine = program.string() + '\0';
  for (const std::string& argument : captureArguments()) expectedCommandLine += argument + '\0';
  EXPECT_EQ(readWhole(proc / "cmdline"), expectedCommandLine);

  Error error;
  ASSERT_TRUE(controller_->interruptReceiver(&error)) << error.debugString();
  awaitCompletion(result);
  EXPECT_EQ(result->status, 130);  // not 71: no descriptor beyond the standard streams
}

// --- Progress bytes and the generation fence ---------------------------------

TEST_F(SupervisionTest, HandsEveryByteOfAChunkedTranscriptInOrder) {
  const std::string transcript =
      "{\"event\":\"receiver_listening\",\"schemaVersion\":1}\noperator message\n"
      "{\"event\":\"sensor_docked\",\"schemaVersion\":1}\n";
  FakeReceiverScript script(captureArguments());
  // Chunks of 1, 2, 3 ... bytes, so that lines split at many places.
  for (std::size_t start = 0, length = 1; start < transcript.size(); start += length, ++length) {
    // The pieces end after 1, 3, 6, 10 bytes and so on, at places that have nothing to do with the
    // lines. The last piece is as short as what is left.
    script.standardError(transcript.substr(start, length));
  }
  script.exitWith(0);
  const auto result = launch(install(script), captureArguments(), true);
  awaitCompletion(result);
  EXPECT_EQ(consumed_, transcript);
  // The hook gets the generation along with the bytes; all of them belong to the first and only
  // launch.
  for (const std::uint64_t generation : generations_) EXPECT_EQ(generation, 1u);
  // The transcript ends with a line feed, so no cut line is left at the exit and nothing is
  // revoked.
  EXPECT_THAT(events_, ElementsAre("completion:0"));
  EXPECT_EQ(readWhole(session() / "receiver-stderr.log"), transcript);
}

TEST_F(SupervisionTest, ALastLineWithoutItsNewlineIsRevokedBeforeTheCompletion) {
  FakeReceiverScript script(captureArguments());
  // The second record breaks off in the middle of its event name. The hook keeps
  // "{\"event\":\"sensor_re" as an unfinished line, and that remainder at the exit is what causes
  // the revocation.
  script.standardError("{\"event\":\"receiver_listening\"}\n{\"event\":\"sensor_re").exitWith(0);
  const auto result = launch(install(script), captureArguments(), true);
  awaitCompletion(result);
  // The order is the point: whoever handles the completion must already find the progress
  // withdrawn.
  EXPECT_THAT(events_, ElementsAre("revoke", "completion:0"));
}

TEST_F(SupervisionTest, ASupersededLaunchIsSpooledAndJournalledButNeverParsedOrCompleted) {
  FakeReceiverScript first(captureArguments());
  // The line "late" is printed after the interrupt, when a newer launch has taken over. It is the
  // output that must reach the log but not the hook.
  first.standardError("first\n").waitForInterrupt().onInterrupt(130).standardError("late\n");
  const auto superseded = launch(install(first), captureArguments(), true);
  awaitConsumed("first\n");
  // The handle is taken before the second launch replaces this child in the supervisor; afterwards
  // the first receiver is to be signalled through it.
  const std::shared_ptr<platform::ChildProcess> firstChild = controller_->receiverSupervisor().child();

  const std::vector<std::string> arguments = {"identity", "--private-log", (session() / "identity.json").string()};
  FakeReceiverScript second(arguments);
  second.exitWith(0);
  const auto current = launch(install(second), arguments, false);
  ASSERT_TRUE(firstChild->signal(SIGINT, nullptr));
  // Waits for the second launch's completion and for the log writers, so both logs can be read
  // below.
  awaitCompletion(current);
  EXPECT_EQ(current->status, 0);
  // Still empty although the child has exited: its completion was dropped, not called with a
  // failure.
  EXPECT_FALSE(superseded->status);
  EXPECT_EQ(consumed_, "first\n");
  EXPECT_EQ(readWhole(session() / "receiver-stderr.log"), "first\nlate\n");
  EXPECT_THAT(events_, ElementsAre("completion:0"));
  // The two children end independently of each other, so their exit records may come in either
  // order.
  std::vector<std::uint64_t> exitedGenerations;
  for (const Json& record : helperRecords()) {
    if (record["event"] == "helper_exited") exitedGenerations.push_back(record["fields"]["taskGeneration"]);
  }
  EXPECT_THAT(exitedGenerations, ::testing::UnorderedElementsAre(1u, 2u));
}

// --- The reader never leaves a child blocked --------------------------------------

TEST_F(SupervisionTest, PastTheInFlightBoundProgressIsRevokedAndTheStreamStillDrained) {
  ReceiverSupervisionOptions options;
  // The limit is on bytes handed over and not yet taken up. It is set low so that a main queue
  // that stands still reaches it at once.
  options.progressBytesInFlightLimit = 4096;
  setOptions(std::move(options));
  // One mebibyte, 256 times the limit, and far more than a pipe holds, so the child can end only
  // if its output goes on being read after the limit is met. There is no line feed in it.
  const std::string output = std::string(1 << 20, 'p');
  const std::filesystem::path source = programs_ / "output.bin";
  std::ofstream(source, std::ios::binary) << output;
  FakeReceiverScript script(captureArguments());
  script.standardErrorFromFile(source, 1000).exitWith(0);
  const auto result = launch(install(script), captureArguments(), true);
  // The main queue stays idle until the child has gone and the log reported.
  ASSERT_TRUE(controller_->receiverSupervisor().stderrWrites()->waitFor(kWaitSeconds));
  // Here the main queue runs for the first time since the launch and takes up what was handed over
  // before the limit.
  awaitCompletion(result);
  EXPECT_EQ(result->status, 0);
  EXPECT_LE(consumed_.size(), 4096u);
  // What was consumed must be an unbroken start of the output. Bytes after the limit are dropped
  // altogether, never taken up again after a gap.
  EXPECT_EQ(consumed_, output.substr(0, consumed_.size()));
  // Revoked at the bound (and again at the exit when a cut line was handed on).
  ASSERT_GE(events_.size(), 2u);
  EXPECT_EQ(events_.front(), "revoke");
  EXPECT_EQ(events_.back(), "completion:0");
  // Between the first revocation and the completion there may be further revocations but nothing
  // else; no second completion can hide there.
  for (std::size_t index = 1; index + 1 < events_.size(); ++index) EXPECT_EQ(events_[index], "revoke");
}

TEST_F(SupervisionTest, InterruptedReadsAreRetriedAndAFailedReadDrainsTheRest) {
  // `everyOther` repeats the error on each odd call, otherwise it comes just once. The last three
  // members are what the hook received, the order of events and the names of the journal records.
  struct ReadCase {
    std::string name;
    int failure;  // the errno of every other read, or of the first one
    bool everyOther;
    bool progress;
    std::string consumed;
    std::vector<std::string> events;
    std::vector<std::string> records;
  };
  // More than 300,000 bytes, several times the usual pipe capacity of 64 KiB. A reader that
  // stopped after its error would leave the child blocked in its write, and the launch would never
  // complete.
  const std::string output = "{\"event\":\"receiver_listening\"}\n" + std::string(300'000, 'x') + "\n";
  const std::vector<ReadCase> cases = {
      {"interrupted",
       EINTR,
       true,
       true,
       output,
       {"completion:0"},
       {"helper_launch_requested", "helper_exited", "helper_stderr_finished"}},
      {"failed",
       EIO,
       false,
       true,
       "",
       {"revoke", "completion:0"},
       {"helper_launch_requested", "helper_pipe_read_failed", "helper_exited", "helper_stderr_finished"}},
      // The current run's progress is revoked whatever the launch prints.
      {"failed in a launch without progress",
       EIO,
       false,
       false,
       "",
       {"revoke", "completion:0"},
       {"helper_launch_requested", "helper_pipe_read_failed", "helper_exited", "helper_stderr_finished"}},
  };
  const std::filesystem::path source = programs_ / "output.bin";
  std::ofstream(source, std::ios::binary) << output;
  for (const ReadCase& readCase : cases) {
    SCOPED_TRACE(readCase.name);
    // The log, the notes and the counter of reads all start anew, while the controller and its
    // journal are kept from case to case.
    std::filesystem::remove(session() / "receiver-stderr.log");
    consumed_.clear();
    events_.clear();
    auto calls = std::make_shared<int>(0);
    ReceiverSupervisionOptions options;
    // The case is captured by value and the counter is shared, so the function stays valid in
    // whatever copy the reader holds.
    options.read = [readCase, calls](int fd, void* buffer, std::size_t length) -> ssize_t {
      const int call = ++*calls;
      // With EINTR the calls 1, 3, 5 fail and 2, 4, 6 read, so each read needs one retry. With EIO
      // only call 1 fails and the later ones would deliver data.
      if (readCase.everyOther ? call % 2 == 1 : call == 1) {
        errno = readCase.failure;
        return -1;
      }
      return ::read(fd, buffer, length);
    };
    setOptions(std::move(options));
    FakeReceiverScript script(captureArguments());
    script.standardErrorFromFile(source, 4096).exitWith(0);
    // The journal holds the records of the earlier cases too. Their number is taken before the
    // launch and cut off the front of the list afterwards.
    const std::size_t before = helperRecords().size();
    const auto result = launch(install(script), captureArguments(), readCase.progress);
    awaitCompletion(result);
    EXPECT_EQ(result->status, 0);
    // After EIO this is empty although the receiver printed everything: the rest is read to let
    // the child end, but no longer handed on as progress.
    EXPECT_EQ(consumed_, readCase.consumed);
    EXPECT_EQ(events_, readCase.events);
    std::vector<std::string> names = helperEvents();
    names.erase(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(names, readCase.records);
  }
}

TEST_F(SupervisionTest, WritingToAContinuousReceiverThatHasGoneIsAnErrorNotASignal) {
  givenStreaming(controller_->mutableState().automatic);
  std::vector<std::string> arguments = captureArguments();
  arguments.push_back("--continuous");
  FakeReceiverScript script(arguments);
  // The receiver reads one line and exits, so the first write succeeds and the next one meets a
  // closed pipe.
  script.expectInput("acknowledged\n").exitWith(0);
  const auto result = launch(install(script), arguments, true);
  Error error;
  ASSERT_TRUE(controller_->writeAutomaticInput("acknowledged\n", &error)) << error.debugString();
  // The second write must come after the exit; before it, the pipe might still have a reader and
  // take the bytes.
  awaitCompletion(result);
  EXPECT_EQ(result->status, 0);
  // SIGPIPE at its default disposition would end this test program here.
  struct sigaction previous {};
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  // The test program may have been started with SIGPIPE ignored, and then the check would pass
  // without showing anything. The old setting is put back right after the write.
  ASSERT_EQ(::sigaction(SIGPIPE, &byDefault, &previous), 0);
  EXPECT_FALSE(controller_->writeAutomaticInput("again\n", &error));
  ::sigaction(SIGPIPE, &previous, nullptr);
  // The closed pipe comes back as an errno in the error, where the caller can handle it.
  EXPECT_EQ(error.systemErrno, EPIPE);
}

TEST_F(SupervisionTest, AnAcknowledgementTheReceiverCannotReadIsJournalledWithItsCause) {
  givenStreaming(controller_->mutableState().automatic);
  std::vector<std::string> arguments = captureArguments();
  arguments.push_back("--continuous");
  FakeReceiverScript script(arguments);
  // The receiver has given up its input by the time it says it listens.
  script.closeStandardInput().standardError("{\"event\":\"receiver_listening\"}\n").waitForInterrupt().onInterrupt(130);
  const auto result = launch(install(script), arguments, true);
  awaitConsumed("receiver_listening");
  // The receiver is still alive, so the failure that follows comes from its closed input and not
  // from a child that has gone.
  ASSERT_TRUE(controller_->receiverSupervisor().running());
  // Returns false to its caller; the cause is not handed out here and has to be found in the
  // journal.
  EXPECT_FALSE(controller_->sendAutomaticNext());
  Error error;
  ASSERT_TRUE(controller_->interruptReceiver(&error)) << error.debugString();
  awaitCompletion(result);

  std::vector<Json> failures;
  for (const Json& record : journalRecords(logOf(*journal_))) {
    if (record["event"] == "automatic_acknowledgement_failed") failures.push_back(record);
  }
  ASSERT_EQ(failures.size(), 1U);
  const Json& chain = failures[0]["fields"]["error"]["chain"];
  // Checked first because the next line takes the last entry, which an empty chain does not have.
  ASSERT_FALSE(chain.empty());
  // The system's reason stands at the end of the chain, after any errors that describe the step
  // that failed.
  EXPECT_EQ(chain.back(), (Json{{"domain", kSystemErrorDomain}, {"code", EPIPE}}));
}

// --- The log of a large output --------------------------------------------------

constexpr std::uint64_t kPrefix = kReceiverStderrLogLimitBytes - kStderrByteLimitNote.size();

// File operations that let the reader go on only once the log's writer has
// caught up, so that the asynchronous queue cannot overflow before the file
// is full however slow the disk: the cap alone decides what the file keeps.
// (Past the cap nothing is written, and a later overflow changes nothing in
// the file.)
class PacedLog final : public FileOperations {
 public:
  ssize_t write(int fd, const void* buffer, std::size_t length) override {
    // The bytes go to the real file first and are counted afterwards, so a waiting reader never
    // goes on ahead of the disk. A failed write counts nothing.
    const ssize_t written = FileOperations::write(fd, buffer, length);
    if (written > 0) {
      const std::lock_guard lock(mutex_);
      writtenBytes_ += static_cast<std::uint64_t>(written);
      changed_.notify_all();
    }
    return written;
  }
  // Waits until `bytes` reached the file; false after the time limit.
  bool awaitWritten(std::uint64_t bytes) {
    // The condition is tested before waiting, so bytes written earlier let the caller through at
    // once, and a wake-up with too few bytes goes back to waiting.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return writtenBytes_ >= bytes; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t writtenBytes_ = 0;
};

TEST_F(SupervisionTest, NineMegabytesOfOutputLeaveExactlyTheCappedPrefixAndTheNote) {
  std::string output(9'000'000, '\0');
  // A fixed seed gives the same bytes in each run. Their irregular pattern makes a block that is
  // lost, repeated or out of place show up in the comparison.
  std::mt19937 random(20261217);
  for (char& byte : output) byte = static_cast<char>(random());
  const std::filesystem::path source = programs_ / "output.bin";
  std::ofstream(source, std::ios::binary) << output;

  PacedLog files;
  // Counts what has been read from the pipe so far; the read function sets it against what the log
  // has written.
  auto readBytes = std::make_shared<std::uint64_t>(0);
  ReceiverSupervisionOptions options;
  options.spool.files = &files;
  options.read = [&files, readBytes](int fd, void* buffer, std::size_t length) -> ssize_t {
    // Before each read the log must have stored all that was read earlier, up to the prefix. The
    // first call waits for 0 bytes and passes; after a read of 4,096 bytes the next waits for
    // 4,096. Beyond kPrefix no more output is stored, so without the minimum the reader would wait
    // for bytes that never come. A wait that runs out becomes a failed read.
    if (!files.awaitWritten(std::min(*readBytes, kPrefix))) return -1;
    const ssize_t got = ::read(fd, buffer, length);
    if (got > 0) *readBytes += static_cast<std::uint64_t>(got);
    return got;
  };
  setOptions(std::move(options));
  const std::vector<std::string> arguments = {"identity", "--private-log", (session() / "identity.json").string()};
  FakeReceiverScript script(arguments);
  script.standardErrorFromFile(source, 65'536).exitWith(0);
  const auto result = launch(install(script), arguments, false);
  awaitCompletion(result);
  EXPECT_EQ(result->status, 0);

  const std::string log = readWhole(session() / "identity-stderr.log");
  // The note is counted within the limit: the prefix is shorter by just its length, so the two
  // together fill the file exactly.
  EXPECT_EQ(log.size(), kReceiverStderrLogLimitBytes);
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of random bytes.
  EXPECT_TRUE(log.compare(0, kPrefix, output, 0, kPrefix) == 0);
  EXPECT_EQ(log.substr(kPrefix), kStderrByteLimitNote);
  const Json finished = helperRecords().back()["fields"];
  EXPECT_EQ(finished["truncated"], 1);
  // The count takes in the note as well as the receiver's own bytes, and so equals the size of the
  // file.
  EXPECT_EQ(finished["bytesWritten"], kReceiverStderrLogLimitBytes);
}

}  // namespace
}  // namespace ostrel::studio::testing
