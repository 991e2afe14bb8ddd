// The capture folder and image format as the controller keeps them: the
// folder chooser with its refusal, the format control, and the values
// frozen for a capture when its target is saved.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "common/json.h"
#include "studio/controller/studio_controller.h"
#include "studio/shell/json_file_preference_store.h"
#include "tests/imaging/delivery/failing_file_operations.h"
#include "tests/studio/control/given_automatic_run.h"
#include "tests/studio/control/given_capture_state.h"
#include "tests/studio/control/given_receiver_run.h"
#include "tests/studio/support/studio_doubles.h"
#include "tests/support/file_reading.h"
#include "tests/support/temporary_folder.h"

namespace ostrel::studio::testing {
namespace {

using ::testing::IsEmpty;

// Drives a controller wired to test doubles and checks how the capture folder and image format are
// chosen, saved and frozen. A choice goes from the chooser or format control into the preference
// store, and the selected values are read back from there. A snapshot copies both into the
// delivery state, where later changes cannot reach them until the next snapshot. Failed saves, at
// once or later from a background write, must leave the previous choice in force and tell the
// user.
class CaptureDestinationTest : public ::testing::Test {
 protected:
  // Exports is not created here, so the tests compare the default folder as a path and do not rely
  // on it being on disk.
  void SetUp() override {
    std::filesystem::create_directories(support() / "Captures");
    std::filesystem::create_directories(root_ / "Radiographs");
    controller_ = OstrelStudioController::create(
        ControllerServices{executor_, clock_, presenter_, log_, nullptr, ApplicationFacts{}, {}});
    // The store and the support folder arrive through this call, and later tests repeat it to swap
    // in another store.
    controller_->setCaptureServices(CaptureServices{nullptr, nullptr, preferences_, support()});
  }

  std::filesystem::path support() const { return root_ / "Ostrel Studio"; }
  // Gives the live state, so a test can put the controller into a busy phase without running a
  // capture.
  ControllerState& state() { return controller_->mutableState(); }

  ostrel::testing::TemporaryFolder root_;
  ManualStudioClock clock_;
  // Members are built in declaration order, so clock_ must stay above the executor that takes it.
  ManualExecutor executor_{clock_};
  RecordingPresenter presenter_;
  RecordingSystemLog log_;
  // Shared with the controller, so a test can plant a saved value directly and see what the
  // controller wrote.
  std::shared_ptr<MemoryPreferenceStore> preferences_ = std::make_shared<MemoryPreferenceStore>();
  // Declared last, so the fixture lets go of the controller before the doubles handed to it are
  // destroyed.
  std::shared_ptr<OstrelStudioController> controller_;
};

TEST_F(CaptureDestinationTest, TheDefaultFolderAppliesUntilAnAbsolutePathIsSaved) {
  EXPECT_EQ(controller_->defaultDestinationURL(), support() / "Exports");
  EXPECT_EQ(controller_->privateDeliveryArchiveURL(), support() / "Delivery Archive");
  EXPECT_EQ(controller_->selectedDestinationURL(), support() / "Exports");
  EXPECT_EQ(controller_->destinationDescription(), "Default: Ostrel Studio / Exports\nLocal application data folder");

  // The store accepts the relative text, but the controller passes over it and still answers with
  // the default.
  ASSERT_TRUE(preferences_->setValue("OstrelDestinationFolder", "Radiographs", nullptr));
  EXPECT_EQ(controller_->selectedDestinationURL(), support() / "Exports");
  // Written straight to the store without telling the controller, whose next answer must already
  // reflect it.
  ASSERT_TRUE(preferences_->setValue("OstrelDestinationFolder", (root_ / "Radiographs").string(), nullptr));
  EXPECT_EQ(controller_->selectedDestinationURL(), root_ / "Radiographs");
  EXPECT_EQ(controller_->destinationDescription(), (root_ / "Radiographs").string());
}

TEST_F(CaptureDestinationTest, TheChooserSavesASafeFolderAndRefusesAPrivateOne) {
  // One answer for each chooser call, in order: a private path, an allowed folder and a cancel.
  // The private "session" folder does not exist; lying below Captures is enough for refusal.
  presenter_.chooserAnswers = {support() / "Captures" / "session", root_ / "Radiographs", std::nullopt};

  controller_->chooseDestinationFolder();
  ASSERT_EQ(presenter_.chooserRequests.size(), 1u);
  // This reference is used only before the next chooser call, which adds another request to the
  // container.
  const FileChooserRequest& request = presenter_.chooserRequests.front();
  EXPECT_FALSE(request.chooseFiles);
  EXPECT_TRUE(request.chooseFolders);
  EXPECT_TRUE(request.canCreateFolders);
  EXPECT_EQ(request.prompt, "Use destination");
  EXPECT_EQ(request.message,
            "Each completed capture adds one JPEG, TIFF or PNG directly to this folder. Choose the format in Workspace "
            "settings. Private originals, calibrated masters and logs are archived elsewhere, even if your imaging "
            "app removes imported files.");
  ASSERT_EQ(presenter_.sheets.size(), 1u);
  EXPECT_EQ(presenter_.sheets[0].message, "Choose a separate capture folder");
  EXPECT_EQ(presenter_.sheets[0].detail,
            "The image destination cannot contain Studio’s private captures, diagnostics or delivery archive. Select "
            "a dedicated folder such as Documents / Radiographs.");
  // A refused folder leaves no trace: nothing is saved and the session label stays empty.
  EXPECT_EQ(preferences_->value("OstrelDestinationFolder"), std::nullopt);
  EXPECT_EQ(presenter_.shown.sessionLabel, "");

  controller_->chooseDestinationFolder();
  EXPECT_EQ(preferences_->value("OstrelDestinationFolder"), Json((root_ / "Radiographs").string()));
  EXPECT_EQ(presenter_.shown.sessionLabel, "Destination folder selected");

  // A cancelled chooser changes nothing.
  controller_->chooseDestinationFolder();
  EXPECT_EQ(preferences_->value("OstrelDestinationFolder"), Json((root_ / "Radiographs").string()));
  // Still the one sheet from the refusal; neither the accepted folder nor the cancel raised
  // another.
  EXPECT_EQ(presenter_.sheets.size(), 1u);
}

TEST_F(CaptureDestinationTest, TheChooserStaysClosedWhileACaptureOrItsDeliveryRuns) {
  const auto busy = [](ControllerState& state) { givenCaptureActive(state); };
  const auto postCapture = [](ControllerState& state) { givenPostCaptureBusy(state); };
  const auto delivering = [](ControllerState& state) { givenDeliveryActive(state); };
  // Differs from the allowed case at the end of this test only by the committed context, which is
  // therefore what closes the chooser.
  const auto committedCycle = [](ControllerState& state) {
    givenCaptureActive(state);
    givenStreaming(state.automatic);
    givenWaitingForTarget(state.automatic);
    givenContextCommitted(state.automatic);
  };
  // Each lambda has its own type. The unary plus turns them into plain function pointers, which an
  // initializer list can hold together.
  for (const auto& setUp : {+busy, +postCapture, +delivering, +committedCycle}) {
    // Starting from a fresh state tests each reason alone; otherwise the first busy flag would
    // carry over and hide a missing check.
    state() = ControllerState{};
    setUp(state());
    controller_->chooseDestinationFolder();
  }
  EXPECT_THAT(presenter_.chooserRequests, IsEmpty());

  // A continuous run waiting for a target it has not committed may change it.
  state() = ControllerState{};
  givenCaptureActive(state());
  givenStreaming(state().automatic);
  givenWaitingForTarget(state().automatic);
  controller_->chooseDestinationFolder();
  EXPECT_EQ(presenter_.chooserRequests.size(), 1u);
}

TEST_F(CaptureDestinationTest, AFormatChangeAppliesFromTheNextFrozenCapture) {
  // With nothing saved, the format reads as 0, which is JPEG.
  EXPECT_EQ(controller_->selectedDeliveryImageFormat(), 0);
  controller_->deliveryImageFormatChanged("tiff");
  EXPECT_EQ(preferences_->value("OstrelCaptureImageFormat"), Json("tiff"));
  EXPECT_EQ(presenter_.shown.sessionLabel, "Image format saved · Applies to the next capture target");

  ASSERT_TRUE(preferences_->setValue("OstrelDestinationFolder", (root_ / "Radiographs").string(), nullptr));
  // Freezes the values as they stand now: "tiff" becomes 1 and the folder becomes Radiographs.
  controller_->snapshotCaptureDeliveryPreferences();
  EXPECT_EQ(state().delivery.deliveryImageFormatForCapture(), 1);
  EXPECT_EQ(state().delivery.deliveryDestinationForCapture(), root_ / "Radiographs");

  // Changes while the capture is taken do not reach it.
  controller_->deliveryImageFormatChanged("png");
  controller_->deliveryImageFormatChanged("gif");  // not a format the control offers: ignored
  // With the saved folder gone, the live selection is the default again, while the frozen one must
  // remain Radiographs.
  ASSERT_TRUE(preferences_->removeValue("OstrelDestinationFolder", nullptr));
  EXPECT_EQ(preferences_->value("OstrelCaptureImageFormat"), Json("png"));
  EXPECT_EQ(state().delivery.deliveryImageFormatForCapture(), 1);
  EXPECT_EQ(state().delivery.deliveryDestinationForCapture(), root_ / "Radiographs");
  // Only a new snapshot takes in the changes: format 2 for "png", and Exports because no folder is
  // saved any more.
  controller_->snapshotCaptureDeliveryPreferences();
  EXPECT_EQ(state().delivery.deliveryImageFormatForCapture(), 2);
  EXPECT_EQ(state().delivery.deliveryDestinationForCapture(), support() / "Exports");
}

// A store whose file cannot be written: every save fails and keeps nothing.
class RefusingPreferenceStore final : public PreferenceStore {
 public:
  // Reads still work and come from the kept values, so a previous choice exists to fall back on.
  [[nodiscard]] std::optional<Json> value(std::string_view key) const override { return kept_.value(key); }
  // The failure is reported at once through the return value and the error; the SaveFailed
  // argument is left unused.
  bool setValue(std::string_view, Json, Error* error, SaveFailed) override { return refuse(error); }
  bool removeValue(std::string_view, Error* error, SaveFailed) override { return refuse(error); }
  // Lets a test plant earlier choices past the refusing setters.
  MemoryPreferenceStore& kept() { return kept_; }

 private:
  static bool refuse(Error* error) { return fail(error, "OstrelPOSIXErrorDomain", ENOSPC, "No space", ENOSPC); }
  MemoryPreferenceStore kept_;
};

TEST_F(CaptureDestinationTest, AFailedSaveSaysSoAndKeepsThePreviousChoice) {
  const auto refusing = std::make_shared<RefusingPreferenceStore>();
  ASSERT_TRUE(refusing->kept().setValue("OstrelDestinationFolder", (root_ / "Radiographs").string(), nullptr));
  ASSERT_TRUE(refusing->kept().setValue("OstrelCaptureImageFormat", "png", nullptr));
  controller_->setCaptureServices(CaptureServices{nullptr, nullptr, refusing, support()});
  // A real folder outside the private ones, so the choice passes the folder check and only the
  // save can fail.
  std::filesystem::create_directories(root_ / "Elsewhere");

  presenter_.chooserAnswers = {root_ / "Elsewhere"};
  controller_->chooseDestinationFolder();
  EXPECT_EQ(presenter_.shown.sessionLabel, "Destination folder not saved · Captures still go to the previous folder");
  EXPECT_EQ(controller_->selectedDestinationURL(), root_ / "Radiographs");
  // The footer must be present before it is dereferenced below, so its absence ends the test here.
  ASSERT_TRUE(presenter_.captureFooter);
  EXPECT_EQ(presenter_.captureFooter->destinationTitle, "Radiographs");

  controller_->deliveryImageFormatChanged("tiff");
  EXPECT_EQ(presenter_.shown.sessionLabel, "Image format not saved · Captures keep the previous format");
  // A snapshot after the failed saves must freeze the old pair: format 2 for "png", not 1 for the
  // refused "tiff".
  controller_->snapshotCaptureDeliveryPreferences();
  EXPECT_EQ(state().delivery.deliveryImageFormatForCapture(), 2);
  EXPECT_EQ(state().delivery.deliveryDestinationForCapture(), root_ / "Radiographs");
  // Two saves failed, so at least two lines are expected; the lower bound leaves room for further
  // detail.
  EXPECT_GE(log_.lines().size(), 2u);
}

// The preference file written on its own queue: the choice is made at once,
// the main queue never touches the file, and a write that fails afterwards is
// told as a failed save is and takes the choice back.
TEST_F(CaptureDestinationTest, AChoiceIsSavedOffTheMainQueueAndALaterFailureTakesItBack) {
  const std::filesystem::path file = root_ / "config" / "preferences.json";
  ostrel::testing::FailingFileOperations files;
  // Holds the file writes until runAll, which lets the test look at the moment between a choice
  // and its write.
  ManualBackgroundQueue writer;
  const auto stored = std::make_shared<JsonFilePreferenceStore>(file, executor_, writer, files);
  ASSERT_TRUE(stored->setValue("OstrelCaptureImageFormat", "png", nullptr));
  // The first value is written and settled before the controller receives the store, so the file
  // starts out with "png".
  writer.runAll();
  executor_.runUntilIdle();
  controller_->setCaptureServices(CaptureServices{nullptr, nullptr, stored, support()});

  controller_->deliveryImageFormatChanged("jpeg");
  EXPECT_EQ(presenter_.shown.sessionLabel, "Image format saved · Applies to the next capture target");
  EXPECT_EQ(controller_->selectedDeliveryImageFormat(), 0);
  // The controller already answers with JPEG, but the file still holds the old word because the
  // writer has not run.
  EXPECT_EQ(ostrel::testing::readWhole(file), "{\"OstrelCaptureImageFormat\":\"png\"}\n");
  // Saving takes two steps: the writer performs the file work, then the main queue runs what it
  // posted back. Both must run before the outcome is checked.
  writer.runAll();
  executor_.runUntilIdle();
  EXPECT_EQ(ostrel::testing::readWhole(file), "{\"OstrelCaptureImageFormat\":\"jpeg\"}\n");
  EXPECT_THAT(log_.lines(), IsEmpty());

  // The failure stays in force for the rest of the test, so both the folder and the later "tiff"
  // fail to reach the file.
  files.failAt(ostrel::testing::FailingFileOperations::Call::Write, 0, ENOSPC);
  presenter_.chooserAnswers = {root_ / "Radiographs"};
  controller_->chooseDestinationFolder();
  // Success is shown before the write is tried; the failure message can replace it only after both
  // queues have run.
  EXPECT_EQ(presenter_.shown.sessionLabel, "Destination folder selected");
  EXPECT_EQ(controller_->selectedDestinationURL(), root_ / "Radiographs");
  writer.runAll();
  executor_.runUntilIdle();
  EXPECT_EQ(presenter_.shown.sessionLabel, "Destination folder not saved · Captures still go to the previous folder");
  // No folder had been saved before, so taking the choice back leads to the default Exports. The
  // footer has to follow, or it would go on naming the lost choice.
  EXPECT_EQ(controller_->selectedDestinationURL(), support() / "Exports");
  ASSERT_TRUE(presenter_.captureFooter);
  EXPECT_EQ(presenter_.captureFooter->destinationTitle, "Exports");
  EXPECT_EQ(log_.lines().size(), 1u);

  // Fails in the same way and returns to 0, the "jpeg" last written, not to the "png" the file
  // began with.
  controller_->deliveryImageFormatChanged("tiff");
  writer.runAll();
  executor_.runUntilIdle();
  EXPECT_EQ(presenter_.shown.sessionLabel, "Image format not saved · Captures keep the previous format");
  EXPECT_EQ(controller_->selectedDeliveryImageFormat(), 0);
  // Neither failed save altered the file: it has no folder entry and still holds the last format
  // written successfully.
  EXPECT_EQ(ostrel::testing::readWhole(file), "{\"OstrelCaptureImageFormat\":\"jpeg\"}\n");
}

}  // namespace
}  // namespace ostrel::studio::testing
