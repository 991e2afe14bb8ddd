// The stand-in parent OstrelStudio: when its acknowledgement is due, and the
// real program's three forms against a scripted receiver placed beside it.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/json.h"
#include "tests/support/child_process.h"
#include "tests/support/file_reading.h"
#include "tests/support/temporary_folder.h"
#include "tools/stand_in/acknowledgement_rule.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// Builds an event with the same three fields that the scripted receiver below prints after
// OSTREL_EVENT.
Json record(const std::string& event, int captureIndex) {
  return Json{{"event", event}, {"captureIndex", captureIndex}, {"schemaVersion", 1}};
}

// Feeds sequences of events to the rule and checks its answer after every single one, so an
// acknowledgement that comes too early fails as surely as one that never comes.
TEST(AcknowledgementRule, DueOncePerWaitingCycleAndForADockedFirstCycleOnlyAfterTheLift) {
  struct Step {
    std::string event;
    int captureIndex;
    bool due;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
  };
  // Each step is the event, its capture index and whether the acknowledgement is due right then.
  // With index 1, cycle_waiting gives false and the next sensor_undocked gives true; with index 2,
  // cycle_waiting itself gives true and a later sensor_undocked gives false, since that wait is
  // already answered.
  const std::vector<Case> cases = {
      {"first cycle: due once the lift follows the wait",
       {{"receiver_listening", 1, false}, {"cycle_waiting", 1, false}, {"sensor_undocked", 1, true}}},
      {"first cycle: a lift before the wait does not count",
       {{"sensor_undocked", 1, false}, {"cycle_waiting", 1, false}, {"sensor_undocked", 1, true}}},
      {"a docking while the first cycle waits is no lift",
       {{"cycle_waiting", 1, false}, {"sensor_docked", 1, false}, {"sensor_undocked", 1, true}}},
      {"later cycles at once, whatever the dock says",
       {{"cycle_waiting", 2, true}, {"sensor_docked", 2, false}, {"cycle_waiting", 3, true}}},
      {"one acknowledgement per wait",
       {{"cycle_waiting", 2, true}, {"sensor_undocked", 2, false}, {"image_transfer_started", 2, false}}},
      {"nothing owed without a wait", {{"sensor_undocked", 1, false}, {"capture_finished", 1, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rule remembers earlier events, so every case needs a new one; a wait left open by one
    // case would change the answers in the next.
    stand_in::AcknowledgementRule rule;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ(rule.observe(record(c.steps[i].event, c.steps[i].captureIndex)), c.steps[i].due) << "step " << i;
    }
  }
}

// A receiver beside the stand-in that records how it was called: the
// identity query ends with $IDENTITY_STATUS, a capture plays two cycles of a
// continuous run (the first starting docked) and records each line it reads
// on its standard input (a missing acknowledgement shows after the failure
// guard of 30 s instead of hanging the test), and any other command ends
// with 3.
constexpr const char* kScriptedReceiver = R"(#!/bin/bash
calls="$(dirname "$0")/calls.txt"
echo "$*" >> "$calls"
event() { printf 'OSTREL_EVENT {"captureIndex":%s,"event":"%s","schemaVersion":1}\n' "$2" "$1" >&2; }
case "$1" in
  identity) exit "${IDENTITY_STATUS:-0}" ;;
  capture)
    echo "the capture's summary"
    event cycle_waiting 1
    echo "text for the operator" >&2
    event sensor_undocked 1
    read -r -t 30 line; echo "read $line" >> "$calls"
    event cycle_waiting 2
    read -r -t 30 line; echo "read $line" >> "$calls"
    exit 7 ;;
  *) exit 3 ;;
esac
)";

class StandInProgram : public ::testing::Test {
 protected:
  StandInProgram() {
    fs::create_directory(installed_);
    studio_ = testing::copyExecutable(OSTREL_STAND_IN_PARENT, installed_, "OstrelStudio");
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before it is made executable and run.
    std::ofstream(installed_ / "ostrelctl") << kScriptedReceiver;
    fs::permissions(installed_ / "ostrelctl", static_cast<fs::perms>(0755));
  }

  testing::ChildResult run(std::vector<std::string> arguments, const std::vector<std::string>& environment = {}) {
    arguments.insert(arguments.begin(), studio_.string());
    return testing::runChild(arguments, environment);
  }

  // The script appends to this file at each call. Empty means that the receiver was never started,
  // which several cases below rely on.
  std::string calls() const { return testing::readWhole(installed_ / "calls.txt"); }

  testing::TemporaryFolder folder_;
  fs::path installed_ = folder_ / "installed";
  fs::path studio_;
};

TEST_F(StandInProgram, SessionRunsTheIdentityQueryThenAcknowledgesEachCycleOfTheCapture) {
  const fs::path session = folder_ / "session";
  const testing::ChildResult result = run({"--session", session.string()});
  EXPECT_EQ(result.status, 7) << result.standardError;
  // The first line is the capture's own output passed through; the session folder's path follows
  // it.
  EXPECT_EQ(result.standardOutput, "the capture's summary\n" + session.string() + "\n");
  // Checks order as well as content: the identity query comes first, and its log path is handed on
  // to the capture. Each "read NEXT" is one acknowledgement. The second is sent on cycle_waiting
  // alone, as the script reports no lift in cycle 2; if it were missing, the line would be a bare
  // "read " after the 30 s guard.
  EXPECT_EQ(calls(), "identity --private-log " + (session / "identity.json").string() + "\n" + "capture " +
                         (session / "capture").string() + " --identity-log " + (session / "identity.json").string() +
                         " --wait --progress-json --continuous\n" + "read NEXT\nread NEXT\n");
  // Every line of the receiver's standard error passes through, in order.
  EXPECT_EQ(result.standardError,
            "OSTREL_EVENT {\"captureIndex\":1,\"event\":\"cycle_waiting\",\"schemaVersion\":1}\n"
            "text for the operator\n"
            "OSTREL_EVENT {\"captureIndex\":1,\"event\":\"sensor_undocked\",\"schemaVersion\":1}\n"
            "OSTREL_EVENT {\"captureIndex\":2,\"event\":\"cycle_waiting\",\"schemaVersion\":1}\n");
  struct stat status {};
  ASSERT_EQ(::stat(session.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
}

// Covers the three forms and the wrong command lines in one table, checking the exit status and
// whether the receiver was called at all.
TEST_F(StandInProgram, EachFormEndsWithItsChildsStatus) {
  const fs::path session = folder_ / "session";
  fs::create_directory(folder_ / "existing");
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    int status;
    std::string calls;  // what the scripted receiver recorded
  };
  // After a failed identity query the recorded calls hold no capture line. A program killed by
  // SIGTERM gives 128 + 15 = 143, one that cannot be started gives 127, and incomplete arguments
  // give 64 with nothing run.
  const std::vector<Case> cases = {
      {"failed identity query ends the session",
       {"--session", session.string()},
       {"IDENTITY_STATUS=5"},
       5,
       "identity --private-log " + (session / "identity.json").string() + "\n"},
      {"session folder that exists already", {"--session", (folder_ / "existing").string()}, {}, 1, ""},
      {"receiver command", {"--receiver", "link-check", "--private-log", "L"}, {}, 3, "link-check --private-log L\n"},
      {"any program", {"/bin/sh", "-c", "exit 9"}, {}, 9, ""},
      {"program killed by a signal", {"/bin/sh", "-c", "kill -TERM $$"}, {}, 143, ""},
      {"program that cannot be started", {(folder_ / "missing").string()}, {}, 127, ""},
      {"no arguments", {}, {}, 64, ""},
      {"session without its folder", {"--session"}, {}, 64, ""},
      {"receiver without a command", {"--receiver"}, {}, 64, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An existing session folder alone ends a session with 1, as the second case shows, and
    // calls.txt only ever grows. Both are cleared so that no case sees what an earlier one left;
    // removing a file that is not there is no error.
    fs::remove_all(session);
    fs::remove(installed_ / "calls.txt");
    const testing::ChildResult result = run(c.arguments, c.environment);
    EXPECT_EQ(result.status, c.status) << result.standardError;
    EXPECT_EQ(calls(), c.calls);
  }
}

}  // namespace
}  // namespace ostrel
