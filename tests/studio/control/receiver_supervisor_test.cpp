// The receiver supervisor on its own, against the scripted fake receiver:
// what only its own seams show (the fence of beginLaunch() before a second
// child starts, a supervisor gone before its reports run, the order of the
// exit's reports and the requests it refuses without a child).

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/child_process.h"
#include "studio/supervision/receiver_supervisor.h"
#include "tests/studio/support/fake_receiver_script.h"
#include "tests/studio/support/studio_doubles.h"
#include "tests/support/temporary_folder.h"

namespace ostrel::studio::testing {
namespace {

constexpr double kSupervisorWaitSeconds = 30;

const std::vector<std::string> kProgressArguments = {"capture", "/no/session/capture", "--progress-json"};

// Writes down every report, and what the supervisor showed while it ran.
class RecordingSupervisorListener final : public ReceiverSupervisorListener {
 public:
  void receiverProgressBytes(std::string_view bytes, std::uint64_t generation) override {
    events.push_back("bytes:" + std::string(bytes) + "@" + std::to_string(generation));
    pending.append(bytes);
    pending.erase(0, pending.rfind('\n') == std::string::npos ? 0 : pending.rfind('\n') + 1);
  }
  void receiverProgressUntrusted() override {
    events.push_back(std::string("untrusted, child ") + (supervisor && supervisor->running() ? "running" : "gone"));
  }
  bool receiverProgressLineUnended() const override { return !pending.empty(); }

  ReceiverSupervisor* supervisor = nullptr;
  std::string pending;
  std::vector<std::string> events;
};

class SupervisorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    supervisor_ = std::make_shared<ReceiverSupervisor>(executor_, clock_, listener_);
    listener_.supervisor = supervisor_.get();
  }

  std::filesystem::path install(const FakeReceiverScript& script) { return script.install(programs_.path()); }

  // Starts a launch of `program`; its completion writes down the status and
  // how the supervisor told the exit.
  void launch(const std::filesystem::path& program) {
    supervisor_->beginLaunch();
    supervisor_->launch(
        ReceiverLaunchRequest{program, kProgressArguments, true, false, std::nullopt, nullptr, Json::object()},
        [this](int status) {
          const std::optional<DeliveredReceiverExit>& delivered = supervisor_->deliveredExit();
          listener_.events.push_back("completion:" + std::to_string(status) +
                                     (delivered && delivered->interrupted ? ", interrupted" : "") +
                                     (supervisor_->running() ? ", child running" : ", child gone"));
        });
  }

  // Waits until every launch's reader has finished (its exit is posted by then).
  void awaitReaders() { ASSERT_TRUE(supervisor_->stderrWrites()->waitFor(kSupervisorWaitSeconds)); }

  ManualStudioClock clock_;
  ManualExecutor executor_{clock_};
  RecordingSupervisorListener listener_;
  ostrel::testing::TemporaryFolder programs_;
  std::shared_ptr<ReceiverSupervisor> supervisor_;
};

TEST_F(SupervisorTest, ALaunchBegunAfterAnotherSilencesTheEarlierOneBeforeItsChildStarts) {
  FakeReceiverScript script(kProgressArguments);
  script.standardError("{\"event\":\"receiver_listening\"}\n").waitForInterrupt().onInterrupt(130);
  script.standardError("{\"event\":\"late\"}\n");
  launch(install(script));
  ASSERT_TRUE(executor_.runUntil([&] { return !listener_.events.empty(); }, kSupervisorWaitSeconds));
  EXPECT_EQ(listener_.events, (std::vector<std::string>{"bytes:{\"event\":\"receiver_listening\"}\n@1"}));

  // The controller does work of its own between the two halves of a launch;
  // nothing of the first child may reach it from here on.
  EXPECT_EQ(supervisor_->beginLaunch(), 2u);
  Error error;
  ASSERT_TRUE(supervisor_->interrupt(&error)) << error.debugString();
  awaitReaders();
  executor_.runUntilIdle();
  EXPECT_EQ(listener_.events.size(), 1u);
  // Its stale exit touches nothing the current launch owns.
  EXPECT_TRUE(supervisor_->running());
}

TEST_F(SupervisorTest, ASupervisorGoneBeforeItsReportsRunLeavesThemUndelivered) {
  FakeReceiverScript script(kProgressArguments);
  script.standardError("{\"event\":\"receiver_listening\"}\n").exitWith(0);
  launch(install(script));
  const std::shared_ptr<TaskGroup> writes = supervisor_->stderrWrites();
  ASSERT_TRUE(writes->waitFor(kSupervisorWaitSeconds));
  supervisor_.reset();
  listener_.supervisor = nullptr;
  executor_.runUntilIdle();
  EXPECT_TRUE(listener_.events.empty());
}

TEST_F(SupervisorTest, AnUnendedLastLineIsRevokedWhileTheChildStillCountsAsRunning) {
  FakeReceiverScript script(kProgressArguments);
  script.standardError("{\"event\":\"receiver_listening\"}\n{\"event\":\"cut").waitForInterrupt().onInterrupt(130);
  launch(install(script));
  ASSERT_TRUE(executor_.runUntil([&] { return !listener_.pending.empty(); }, kSupervisorWaitSeconds));
  Error error;
  ASSERT_TRUE(supervisor_->interrupt(&error)) << error.debugString();
  // A second request finds the child asked and sends nothing more.
  ASSERT_TRUE(supervisor_->interrupt(&error)) << error.debugString();
  awaitReaders();
  executor_.runUntilIdle();
  ASSERT_GE(listener_.events.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(listener_.events.end() - 2, listener_.events.end()),
            (std::vector<std::string>{"untrusted, child running", "completion:130, interrupted, child gone"}));
  EXPECT_FALSE(supervisor_->deliveredExit());
}

TEST_F(SupervisorTest, WithoutAChildInterruptAndInputAreRefused) {
  Error error;
  EXPECT_FALSE(supervisor_->interrupt(&error));
  EXPECT_EQ(error.code, static_cast<int>(platform::ChildProcessErrorCode::SignalFailed));
  EXPECT_EQ(error.systemErrno, ESRCH);
  EXPECT_FALSE(supervisor_->writeInput("NEXT\n", &error));
  EXPECT_EQ(error.code, static_cast<int>(platform::ChildProcessErrorCode::NotPiped));
  EXPECT_EQ(supervisor_->generation(), 0u);
}

}  // namespace
}  // namespace ostrel::studio::testing
