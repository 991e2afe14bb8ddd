// The receiver-command gate: which document each command is checked
// against, the refusals for an unverified identity and for a missing or
// refused calibration, and the reuse of the held session profile.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "imaging/calibration/calibration_profile.h"
#include "imaging/calibration/calibration_store.h"
#include "protocol/receiver_command_line.h"
#include "studio/controller/studio_controller.h"
#include "tests/studio/control/docked_snapshot.h"
#include "tests/studio/control/given_automatic_run.h"
#include "tests/studio/control/given_capture_state.h"
#include "tests/studio/control/given_receiver_run.h"
#include "tests/studio/support/receiver_fixtures.h"
#include "tests/studio/support/studio_doubles.h"
#include "tests/studio/support/synthetic_cycle_folder.h"
#include "tests/support/temporary_folder.h"

namespace ostrel::studio::testing {
namespace {

// Launches commands through a controller built on manual and recording doubles and reads the
// gate's verdict from the receiver supervisor's generation and from the state the launch leaves
// behind. Each test starts with the session folder, identity document, docked snapshot and shared
// calibration in agreement, then usually changes one of them. The program path does not exist, so
// an admitted launch still fails and no receiver runs. One controller serves all launches in a
// test, so a profile or failure from one launch is still there at the next.
constexpr std::string_view kIdentityRefusal =
    "Studio could not verify the docked sensor identity. Reseat it before continuing.";
// Tests compare both refusal texts with failureDetail() for exact equality, so a change of wording
// in the controller must be repeated here.
constexpr std::string_view kCalibrationRefusal =
    "Studio could not verify the calibration of this sensor. Saved raw data stays preserved; reseat it before "
    "continuing.";

// The development calibration file is large: one copy of it serves every test.
struct SharedCalibration {
  // Members initialise in this order: the path needs the folder, and the store needs the path.
  // They are destroyed in reverse, so this reference to the store goes before the folder does.
  ostrel::testing::TemporaryFolder folder;
  std::filesystem::path calibration = folder / "calibration";
  std::shared_ptr<const OstrelCalibrationStore> store = developmentCalibrationStore(calibration);
};

// The static is built at the first call and lives until the process ends. It is const because all
// tests in the process share it.
const SharedCalibration& sharedCalibration() {
  static const SharedCalibration shared;
  return shared;
}

class ReceiverCommandGateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(session());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before any launch can read it.
    std::ofstream(session() / "identity.json") << identityDocument().dump();
    controller_ = OstrelStudioController::create(
        ControllerServices{executor_, clock_, presenter_, log_, nullptr, ApplicationFacts{}, {}});
    useStore(sharedCalibration().store);
    ControllerState& state = controller_->mutableState();
    givenSession(state, session());
    givenCaptureFolder(state, session() / "capture");
    givenDocked(state, dockedSnapshot());
  }

  // Replaces the capture services as a whole; everything but the calibration store is left at its
  // default. Tests call it again to swap the store under a live controller.
  void useStore(std::shared_ptr<const OstrelCalibrationStore> store) {
    CaptureServices services;
    services.calibrationStore = std::move(store);
    controller_->setCaptureServices(std::move(services));
  }

  std::filesystem::path session() const { return folder_ / "session-0123"; }

  // Whether the gate let `arguments` through: a launch that passes counts a
  // new task generation (the program is missing, so nothing starts).
  bool admitted(const std::vector<std::string>& arguments) {
    // The generation keeps counting over several launches in one test, so only the change across
    // this launch means anything.
    const std::uint64_t before = controller_->receiverSupervisor().generation();
    std::optional<int> status;
    controller_->launchTask(folder_ / "missing-ostrelctl", arguments, false, [&](int s) { status = s; });
    // A refusal and a missing program both report -1, so the status cannot tell them apart. The
    // check proves instead that the callback ran before launchTask returned; otherwise the
    // optional would still be empty.
    EXPECT_EQ(status, -1);
    return controller_->receiverSupervisor().generation() != before;
  }

  // Uses the protocol's own command builders, with the same capture folder that SetUp puts in the
  // state. The default is a single download; true selects continuous capture.
  std::vector<std::string> capture(const std::string& identityLog, bool continuous = false) const {
    const std::string folder = (session() / "capture").string();
    return continuous ? protocol::continuousCaptureCommandLine(folder, identityLog)
                      : protocol::downloadLastDockedCommandLine(folder, identityLog);
  }
  std::string identityLog() const { return (session() / "identity.json").string(); }

  // The order matters: executor_ is built from clock_, and controller_ comes last so that the
  // fixture lets go of it before the doubles it was given are destroyed.
  ostrel::testing::TemporaryFolder folder_;
  ManualStudioClock clock_;
  ManualExecutor executor_{clock_};
  RecordingPresenter presenter_;
  RecordingSystemLog log_;
  std::shared_ptr<OstrelStudioController> controller_;
};

TEST_F(ReceiverCommandGateTest, ChecksEachCommandAgainstItsOwnDocument) {
  // Only the USB serial is overridden, so this document is well formed and its refusal comes from
  // the mismatch with the docked sensor.
  std::ofstream(session() / "other.json") << identityDocument({.usbSerial = "OSTSENSOR002"}).dump();
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool admitted;
  };
  // The identity row names none.json, which does not exist, and still passes, while the capture
  // row naming the same file is refused. The first refused row ends at the --identity-log flag,
  // with no path after it.
  const Case cases[] = {
      {"identity needs no document", {"identity", "--private-log", (session() / "none.json").string()}, true},
      {"download bound to the document", capture(identityLog()), true},
      {"continuous capture bound to the document", capture(identityLog(), true), true},
      {"link-initialize reads the session's document", {"link-initialize"}, true},
      {"capture without a document", {"capture", (session() / "capture").string(), "--identity-log"}, false},
      {"capture bound to another sensor's document", capture((session() / "other.json").string()), false},
      {"capture bound to a missing document", capture((session() / "none.json").string()), false},
      {"a command without a document", {"status"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(admitted(c.arguments), c.admitted) << c.name;
    if (!c.admitted) {
      EXPECT_EQ(controller_->state().automatic.failureDetail(), kIdentityRefusal) << c.name;
    }
  }
}

TEST_F(ReceiverCommandGateTest, RefusesLinkInitializationOfAnotherPair) {
  const OstrelDockPresenceSnapshot other = dockedSnapshot({.dockUSBSerial = "OTHERDOCK001"});
  givenDocked(controller_->mutableState(), other);
  // The capture goes first because the refusal below changes the recovery state. It passes
  // although the dock serial differs, which shows that only link-initialize is held to the dock as
  // well as the sensor.
  EXPECT_TRUE(admitted(capture(identityLog()))) << "the document itself is valid";
  EXPECT_FALSE(admitted({"link-initialize"}));
  EXPECT_TRUE(controller_->state().automatic.recoveryNeedsFreshDock());
}

TEST_F(ReceiverCommandGateTest, RefusesAnIdentityWhenTheSnapshotIsNotEligible) {
  givenDocked(controller_->mutableState(), std::nullopt);
  EXPECT_FALSE(admitted(capture(identityLog())));
  // The document on disk is unchanged in both halves. First there is no snapshot to compare with,
  // then a snapshot with another registry entry.
  givenDocked(controller_->mutableState(), dockedSnapshot({.dockRegistryEntryID = 4102}));
  EXPECT_FALSE(admitted(capture(identityLog())));
}

TEST_F(ReceiverCommandGateTest, FixesTheAcceptedProfileOnlyForASingleCapture) {
  // Continuous capture has to run first. After a single capture the accepted profile would already
  // be set, and the null checks below would prove nothing.
  ASSERT_TRUE(admitted(capture(identityLog(), true)));
  // This reference follows the live state, so the checks after the second launch see its effects.
  const ControllerState& state = controller_->state();
  ASSERT_NE(state.calibration.sessionProfile(), nullptr);
  EXPECT_EQ(state.calibration.sessionProfile()->sensorSerial(), "S0000001");
  EXPECT_EQ(state.calibration.acceptedProfile(), nullptr);
  EXPECT_EQ(state.calibration.acceptedCaptureDirectory(), std::nullopt);

  ASSERT_TRUE(admitted(capture(identityLog())));
  // Pointer equality: the accepted profile is the very object held for the session, not a second
  // one with equal contents.
  EXPECT_EQ(state.calibration.acceptedProfile(), state.calibration.sessionProfile());
  EXPECT_EQ(state.calibration.acceptedCaptureDirectory(), session() / "capture");
}

TEST_F(ReceiverCommandGateTest, RefusesAMissingOrRefusedCalibrationAndAllowsAFreshDocking) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> prepare;
  };
  const Case cases[] = {
      {"no calibration file", [](const std::filesystem::path&) {}},
      {"a file the reader refuses",
       [](const std::filesystem::path& folder) { std::ofstream(folder / "S0000001.qcf") << "not a calibration"; }},
  };
  for (const Case& c : cases) {
    // The case name doubles as the folder name, so names must be unique and usable in a path.
    const std::filesystem::path folder = folder_ / c.name;
    std::filesystem::create_directory(folder);
    c.prepare(folder);
    useStore(std::make_shared<const OstrelCalibrationStore>(std::vector<std::filesystem::path>{folder},
                                                            OstrelKnownProfileTable::builtIn()));
    // Clears the flag left by the previous case, so that finding it true below is the work of this
    // launch.
    givenRecoveryNeedsFreshDock(controller_->mutableState().automatic, false);
    EXPECT_FALSE(admitted(capture(identityLog()))) << c.name;
    const ControllerState& state = controller_->state();
    EXPECT_EQ(state.automatic.failureDetail(), kCalibrationRefusal) << c.name;
    EXPECT_EQ(state.automatic.failureTitle(), "Sensor check needs attention") << c.name;
    EXPECT_TRUE(state.automatic.recoveryNeedsFreshDock()) << c.name;
    // A refusal must leave no profile behind, neither for the session nor for the capture.
    EXPECT_EQ(state.calibration.sessionProfile(), nullptr) << c.name;
    EXPECT_EQ(state.calibration.acceptedProfile(), nullptr) << c.name;
  }
}

TEST_F(ReceiverCommandGateTest, ReusesTheHeldProfileUntilTheStoresDigestChanges) {
  ASSERT_TRUE(admitted(capture(identityLog())));
  const auto held = controller_->state().calibration.sessionProfile();
  ASSERT_NE(held, nullptr);
  ASSERT_TRUE(admitted({"link-initialize"}));
  // The test still owns the first profile, so a rebuilt one would have to sit at another address.
  // Equal pointers therefore prove reuse.
  EXPECT_EQ(controller_->state().calibration.sessionProfile(), held);

  // The same file under another digest is built anew, and so refused.
  OstrelKnownProfileTable table = OstrelKnownProfileTable::builtIn();
  // Sixty-four characters is the length of a SHA-256 digest in hex, so each row keeps its shape.
  // The calibration file itself is untouched; only the table's expectation changes.
  for (OstrelKnownProfileRow& row : table.rows) row.fileSHA256 = std::string(64, '0');
  useStore(std::make_shared<const OstrelCalibrationStore>(
      std::vector<std::filesystem::path>{sharedCalibration().calibration}, std::move(table)));
  EXPECT_FALSE(admitted(capture(identityLog())));
  EXPECT_EQ(controller_->state().automatic.failureDetail(), kCalibrationRefusal);
}

}  // namespace
}  // namespace ostrel::studio::testing
