// The real OstrelStudio program, run the way a person or the session runs
// it: on Qt's offscreen platform, with its own private data folder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "common/json.h"
#include "platform/process/child_process.h"
#include "tests/studio/support/fake_receiver_script.h"
#include "tests/studio/support/journal_reading.h"
#include "tests/support/child_process.h"
#include "tests/support/temporary_folder.h"

namespace ostrel::studio::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

const std::filesystem::path kStudio = OSTREL_STUDIO_PROGRAM;
const std::filesystem::path kReceiver = OSTREL_RECEIVER_PROGRAM;
// Bounds only the waits made through eventually(); communicate() and wait() are called without a
// limit.
constexpr auto kPatience = std::chrono::seconds(30);

platform::SpawnOptions studioOptions(const std::filesystem::path& program, std::vector<std::string> arguments,
                                     const std::filesystem::path& dataHome) {
  platform::SpawnOptions options;
  // The first argument is the program's own path, as a shell would pass it, so the caller's
  // arguments start at index 1.
  options.arguments = {program.string()};
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  options.standardInput = platform::ChildStream::nullDevice();
  options.standardOutput = platform::ChildStream::pipe();
  options.standardError = platform::ChildStream::pipe();
  // The data folder variable sends the journal into the test's own folder. The scale, font and
  // display settings of the machine running the test are removed, so they cannot change the
  // result.
  options.environmentAdditions = {"QT_QPA_PLATFORM=offscreen", "XDG_DATA_HOME=" + dataHome.string()};
  options.environmentRemovals = {"QT_SCALE_FACTOR", "QT_FONT_DPI", "DISPLAY", "WAYLAND_DISPLAY"};
  return options;
}

// Waits until `ready` holds, checking every few milliseconds.
bool eventually(const std::function<bool()>& ready) {
  // A steady clock keeps the limit right even if the system time is changed. The limit is looked
  // at only between checks, so a `ready` that blocks is not cut short.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Whether the process blocks SIGTERM, which the studio does once it is ready
// to take SIGTERM as a request to quit.
bool blocksTermination(pid_t pid) {
  // If the process is gone the file does not open, no line is read and the answer is false.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigBlk:", 0) != 0) continue;
    // The mask is hexadecimal with signal n at bit n - 1. SIGTERM is 15, so its bit is 14: a mask
    // of 0000000000004000 counts as blocked. stoull skips the tab after the label.
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    return (mask & (1ULL << (SIGTERM - 1))) != 0;
  }
  return false;
}

// One command line and what the journal must report for it; `automatic` and `trial` are compared
// with the fields of the "application_started" record.
struct LaunchCase {
  std::vector<std::string> arguments;
  bool automatic;
  bool trial;
  bool opensCapture = false;  // review mode opens its first argument at start-up
};

TEST(StudioProgram, StartsInEachLaunchModeJournalsAndQuitsCleanlyWhenAsked) {
  const LaunchCase cases[] = {
      {{}, true, false},
      {{"--approved-tail-completion-trial"}, true, true},
      {{"--approved-tail-completion-trial", "second"}, false, false},
      {{"--verify-receiver", "second"}, false, false},
      {{"/no/such/session/capture"}, false, false, true},
      {{""}, false, false},
      {{"-unknown"}, false, false},
  };
  // Automatic mode needs no arguments at all or the trial flag alone. A second argument turns off
  // both the trial and automatic mode, and likewise keeps "--verify-receiver" from replacing the
  // normal launch. An empty or unknown argument also leaves automatic mode off.
  for (const LaunchCase& testCase : cases) {
    SCOPED_TRACE(::testing::PrintToString(testCase.arguments));
    // A new folder for each case, so that there is just one launch folder to find. It is declared
    // before the process, so it is also destroyed after it.
    ostrel::testing::TemporaryFolder data;
    const std::filesystem::path diagnostics = data.path() / "Ostrel Studio" / "Diagnostics";
    Error error;
    std::optional<platform::ChildProcess> studio =
        platform::ChildProcess::spawn(studioOptions(kStudio, testCase.arguments, data.path()), &error);
    ASSERT_TRUE(studio) << error.debugString();
    // Filled in by the wait below, since the launch folder's name is not known until the studio
    // has made it.
    std::filesystem::path log;
    ASSERT_TRUE(eventually([&] {
      const std::optional<std::filesystem::path> folder = onlyLaunchFolder(diagnostics);
      if (!folder) return false;
      log = *folder / "application.jsonl";
      const std::vector<Json> records = journalRecords(log);
      // The file is read while the studio is still writing it, so too few records only means
      // trying again.
      if (records.size() < 2 || records[1].value("event", "") != "application_started") return false;
      // A capture that cannot be read ends its road in the Attention phase,
      // after "decode_failed".
      const std::vector<std::string> names = eventNames(records);
      // Waiting for "decode_failed" alone would let SIGTERM arrive before the last phase change,
      // and the exact list of events below would then be uncertain.
      return !testCase.opensCapture ||
             (std::ranges::count(names, "decode_failed") == 1 && names.back() == "acquisition_phase_changed");
    }));
    ASSERT_TRUE(studio->signal(SIGTERM, &error)) << error.debugString();
    // Reads both pipes to their end before waiting for the exit, so the studio cannot stall on a
    // full pipe.
    const std::optional<platform::ChildOutput> output = studio->communicate("", &error);
    EXPECT_EQ(studio->wait(&error), platform::ChildExit::exitedWith(0)) << output->standardError;

    // Read again after the exit, because the closing records are written only during the quit.
    const std::vector<Json> records = journalRecords(log);
    if (testCase.opensCapture) {
      // This and the other list checks are ASSERTs because the code below indexes the first two
      // records.
      ASSERT_THAT(
          eventNames(records),
          ElementsAre("journal_started", "application_started", "acquisition_phase_changed", "decode_started",
                      "decode_failed", "acquisition_phase_changed", "application_terminating", "journal_finished"));
    } else if (testCase.automatic) {
      // Automatic mode shows "Sensor busy" at once; whatever the dock monitor
      // reports before the quit lies between that and the end.
      const std::vector<std::string> names = eventNames(records);
      // Three events at the start and two at the end: with at least five names the two slices
      // exist and do not overlap.
      ASSERT_GE(names.size(), 5u);
      EXPECT_THAT(std::vector<std::string>(names.begin(), names.begin() + 3),
                  ElementsAre("journal_started", "application_started", "acquisition_phase_changed"));
      EXPECT_THAT(std::vector<std::string>(names.end() - 2, names.end()),
                  ElementsAre("application_terminating", "journal_finished"));
    } else {
      ASSERT_THAT(eventNames(records),
                  ElementsAre("journal_started", "application_started", "application_terminating", "journal_finished"));
    }
    // The launch folder carries the same ID as the journal's first record.
    EXPECT_EQ(log.parent_path().filename().string(), records[0]["launchID"]);
    const Json& fields = records[1]["fields"];
    EXPECT_EQ(fields["automaticAcquisitionEnabled"], testCase.automatic);
    EXPECT_EQ(fields["approvedTailCompletionTrial"], testCase.trial);
    EXPECT_EQ(fields["architecture"], "x86_64");
    // The key stays "macOS" although the value describes the Linux system the studio runs on.
    EXPECT_THAT(fields["macOS"].get<std::string>(), StartsWith("Linux "));
    // Four fields are checked by value. The count covers the rest, so adding or dropping a field
    // has to be reflected here.
    EXPECT_EQ(fields.size(), 7U);
    EXPECT_EQ(records.back()["fields"], (Json{{"totalDropped", 0}, {"fileCapped", false}}));
  }
}

TEST(StudioProgram, RunsWithoutAJournalWhenTheDataFolderIsUnusable) {
  ostrel::testing::TemporaryFolder data;
  // A plain file where a folder is expected makes creating anything beneath it fail even for root,
  // whom missing permissions would not stop.
  const std::filesystem::path notAFolder = data.path() / "plain-file";
  std::ofstream(notAFolder) << "x";
  Error error;
  std::optional<platform::ChildProcess> studio =
      platform::ChildProcess::spawn(studioOptions(kStudio, {}, notAFolder), &error);
  ASSERT_TRUE(studio) << error.debugString();
  // There is no journal to watch here, so the signal mask tells when the studio is ready. A
  // SIGTERM sent earlier would kill it by default instead of giving exit code 0.
  ASSERT_TRUE(eventually([&] { return blocksTermination(studio->pid()); }));
  ASSERT_TRUE(studio->signal(SIGTERM, &error));
  const std::optional<platform::ChildOutput> output = studio->communicate("", &error);
  EXPECT_EQ(studio->wait(&error), platform::ChildExit::exitedWith(0)) << output->standardError;
  std::vector<std::filesystem::path> left;
  // The listing is recursive, so it also shows that the studio left nothing elsewhere in the
  // temporary folder.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data.path())) left.push_back(entry.path());
  EXPECT_THAT(left, ElementsAre(notAFolder));
}

struct Verification {
  platform::ChildExit exit;
  std::string standardOutput;
  std::string standardError;
};

// Runs the given studio with "--verify-receiver" until it ends by itself; no signal is sent. A
// failed start throws, since ASSERT cannot be used in a function that returns a value, and the
// test framework reports the exception as a failure.
Verification runVerification(const std::filesystem::path& studio) {
  ostrel::testing::TemporaryFolder data;
  Error error;
  std::optional<platform::ChildProcess> child =
      platform::ChildProcess::spawn(studioOptions(studio, {"--verify-receiver"}, data.path()), &error);
  if (!child) throw std::runtime_error(error.debugString());
  const std::optional<platform::ChildOutput> output = child->communicate("", &error);
  return Verification{child->wait(&error).value(), output->standardOutput, output->standardError};
}

TEST(StudioProgram, VerifiesTheRealReceiverBesideIt) {
  // The studio uses the receiver in its own folder, so the build must put both programs side by
  // side for the first check to mean anything.
  ASSERT_EQ(kStudio.parent_path(), kReceiver.parent_path());
  const Verification result = runVerification(kStudio);
  EXPECT_EQ(result.exit, platform::ChildExit::exitedWith(0)) << result.standardError;
  EXPECT_EQ(result.standardOutput, "x86_64\n");

  // A copy of the studio in another folder, beside a copy of the receiver,
  // is that receiver's parent just as well.
  ostrel::testing::TemporaryFolder folder;
  const std::filesystem::path studio = ostrel::testing::copyExecutable(kStudio, folder.path(), "OstrelStudio");
  // The copy must be called "ostrelctl", the name the studio looks for; the returned path is not
  // needed.
  static_cast<void>(ostrel::testing::copyExecutable(kReceiver, folder.path(), "ostrelctl"));
  EXPECT_EQ(runVerification(studio).exit, platform::ChildExit::exitedWith(0));
}

TEST(StudioProgram, VerificationPassesTheReceiversVerdictThrough) {
  const std::vector<std::string> arguments = {"verify-studio-parent"};
  const std::string refusal = "Open Ostrel Studio to use this capture receiver.\n";
  // The receiver's exit code and both its outputs must come back unchanged, as with 77 and its
  // refusal text. A receiver killed by a signal has no exit code, so the studio reports 128 plus
  // the signal, 137 for SIGKILL. A missing receiver gives 1 and no output.
  const struct {
    std::string name;
    std::optional<FakeReceiverScript> receiver;  // none: no ostrelctl at all
    platform::ChildExit exit;
    std::string standardOutput;
    std::string standardError;
  } cases[] = {
      {"missing", std::nullopt, platform::ChildExit::exitedWith(1), "", ""},
      {"accepting", FakeReceiverScript(arguments).requireOnlyStandardDescriptors().standardOutput("x86_64\n"),
       platform::ChildExit::exitedWith(0), "x86_64\n", ""},
      {"refusing", FakeReceiverScript(arguments).standardError(refusal).exitWith(77),
       platform::ChildExit::exitedWith(77), "", refusal},
      {"killed", FakeReceiverScript(arguments).killedBy(SIGKILL), platform::ChildExit::exitedWith(128 + SIGKILL), "",
       ""},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // A new folder for each case keeps one case's fake receiver from being found by the next,
    // which matters most where none should exist.
    ostrel::testing::TemporaryFolder folder;
    const std::filesystem::path studio = ostrel::testing::copyExecutable(kStudio, folder.path(), "OstrelStudio");
    if (testCase.receiver) static_cast<void>(testCase.receiver->install(folder.path()));
    const Verification result = runVerification(studio);
    EXPECT_EQ(result.exit, testCase.exit);
    EXPECT_EQ(result.standardOutput, testCase.standardOutput);
    EXPECT_EQ(result.standardError, testCase.standardError);
  }

  ostrel::testing::TemporaryFolder folder;
  const std::filesystem::path studio = ostrel::testing::copyExecutable(kStudio, folder.path(), "OstrelStudio");
  // The text has neither a "#!" line nor a program header, so the system refuses to execute it.
  // The stream is a temporary and closes at the end of this statement, so the file is complete and
  // no longer open for writing when the studio tries to run it.
  std::ofstream(folder.path() / "ostrelctl") << "not a program\n";
  ::chmod((folder.path() / "ostrelctl").c_str(), 0755);
  // The mode set above gets the file past the permission check, so the failure is about its
  // format. Unlike the missing receiver, one that is present but cannot start is reported with its
  // full path and the system's reason.
  const Verification unstartable = runVerification(studio);
  EXPECT_EQ(unstartable.exit, platform::ChildExit::exitedWith(1));
  EXPECT_EQ(unstartable.standardError,
            "Unable to start " + (folder.path() / "ostrelctl").string() + ". Exec format error.\n");
}

}  // namespace
}  // namespace ostrel::studio::testing
