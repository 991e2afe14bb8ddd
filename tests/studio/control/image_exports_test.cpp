// The operator's exports of the capture on screen: one more image through
// the single-image delivery, the calibrated master with its provenance and
// the display preview; when each acts, every alert it can end in, and that
// none of them writes into the private folders or over an existing file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/json.h"
#include "imaging/calibration/experimental_calibration.h"
#include "studio/controller/studio_controller.h"
#include "tests/studio/control/controller_journal_fixture.h"
#include "tests/studio/control/given_capture_state.h"
#include "tests/studio/support/png_reading.h"
#include "tests/studio/support/synthetic_cycle_folder.h"
#include "tests/studio/support/test_workspace_canvas.h"
#include "tests/support/file_reading.h"
#include "tests/support/file_writing.h"

namespace ostrel::studio::testing {
namespace {

using ostrel::testing::entriesOf;

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// Drives the controller's exports of the capture on screen and checks the files, alerts, chooser
// requests and session label they leave. Tests begin from a calibrated capture set up by
// `presentCapture`, change one condition, then export through a helper that queues the operator's
// answer, calls the controller and runs the pending work to its end. Background work sits in a
// queue run by hand, so a test can also show that nothing was started. Some refusals are silent
// and others raise an alert, and the tests keep the two apart.
constexpr std::string_view kSeparateTitle = "Choose a separate image folder";
constexpr std::string_view kSeparateDetail =
    "Studio’s private captures, diagnostics and archive must remain separate from the image destination.";
// Put into a saved manifest in place of the capture's own serial, so that the files on disk stop
// matching the calibration result.
constexpr std::string_view kOtherSerial = "S0000002";
constexpr std::string_view kNoLongerMatches =
    "The saved capture no longer matches this calibration result. Reopen the original capture and try again.";

// Calibrates once per test process and shares the result. Only the first call's capture is used,
// so later captures must have the same pixels and sensor; the tests here vary nothing but the
// session name. Callers must not change the shared result.
const OstrelExperimentalCalibration::Result& calibratedResult(const SyntheticCapture& capture) {
  static const OstrelExperimentalCalibration::Result result = calibrateSyntheticCapture(capture);
  return result;
}

// Fixture for a controller whose background queue, preferences and canvas belong to the test. The
// controller shares `queue_`, so its background jobs wait there until `settle` runs them, and
// `queue_->pending()` tells whether an action started any.
class ImageExportsTest : public ControllerJournalTest {
 protected:
  void SetUp() override {
    // The base fixture is set up first, since the lines below use its controller and presenter.
    ControllerJournalTest::SetUp();
    std::filesystem::create_directories(base() / "Captures");
    controller_->setCaptureServices(CaptureServices{queue_, nullptr, preferences_, base()});
    // The presenter holds a plain pointer to the fixture's canvas. Tests set it to null to stand
    // for the raw view, in which there is no calibrated picture to export.
    presenter_.canvas = &canvas_.canvas();
  }

  ControllerState& state() { return controller_->mutableState(); }

  // The synthetic capture decoded, calibrated and shown calibrated, with
  // nothing else running.
  // `alter` changes a copy of the calibration result before it is held.
  void presentCapture(const SyntheticCaptureOptions& options = {},
                      const std::function<void(OstrelExperimentalCalibrationResult&)>& alter = {}) {
    capture_ = writeSyntheticCycleFolder(base() / "Captures", options);
    OstrelExperimentalCalibration::Result result = calibratedResult(capture_);
    if (alter) {
      // Altered on a copy, because the result is shared by every test in the process and a change
      // in place would carry over into later ones.
      auto altered = std::make_shared<OstrelExperimentalCalibrationResult>(*result);
      alter(*altered);
      result = std::move(altered);
    }
    // The digest is taken from the very pixels that were decoded, so the state agrees with its
    // calibration result. A test that replaces the digest later makes the pixels look changed
    // since calibration.
    givenCalibratedCapture(state(), {.decoded = capture_.decoded,
                                     .rawSHA256 = lowercaseSHA256Hex(capture_.decoded->pixelData()),
                                     .payloadFile = capture_.payloadPath,
                                     .payloadBytes = std::make_shared<const std::vector<std::uint8_t>>(capture_.payload),
                                     .result = result,
                                     .signalStatistics = Json{{"median", 1834}}});

    WorkspaceCanvas& canvas = canvas_.canvas();
    canvas.setDecodedImage(capture_.decoded);
    canvas.setExperimentalPixelData(std::make_shared<const std::vector<std::uint8_t>>(result->calibratedPixels),
                                    std::make_shared<const std::vector<std::uint8_t>>(result->displayMaskCodes));
    // The canvas renders through the executor, so its picture is not ready when the pixels are
    // set. Exporting before this wait ends would raise the "unavailable" alerts instead.
    ASSERT_TRUE(executor_.runUntil([&] { return !canvas.processing(); }));
    ASSERT_TRUE(canvas.showsCalibratedPixels());
    // Confirms that export is possible at this point, so a refusal seen later comes from what the
    // test itself changed.
    ASSERT_TRUE(controller_->canExportExperimentalCalibration());
  }

  // Runs background and main work until neither has any left.
  void settle() {
    // A background job may post to the main executor, and that work may queue another job, so both
    // are run in turn until the queue stays empty. The body runs at least once, which gives
    // main-thread work its turn even when no background job is waiting.
    do {
      queue_->runAll();
      executor_.runUntilIdle();
    } while (queue_->pending() != 0);
  }

  void exportImage(int format, std::optional<std::filesystem::path> folder) {
    // The answer has to be in place before the controller is called, as the chooser may be shown
    // during the call. An empty optional stands for the operator cancelling.
    presenter_.chooserAnswers.push_back(std::move(folder));
    controller_->exportDisplayImage(format);
    settle();
  }
  void exportCalibrated(std::optional<std::filesystem::path> folder) {
    presenter_.chooserAnswers.push_back(std::move(folder));
    controller_->exportExperimentalCalibration();
    settle();
  }
  void exportPreview(std::optional<std::filesystem::path> file) {
    // The preview asks for a file to save, not a folder, so its answer goes into a separate list.
    presenter_.saveAnswers.push_back(std::move(file));
    controller_->exportPreview();
    settle();
  }

  std::vector<std::uint8_t> shownPixels() {
    // Gives an empty vector when the canvas has no finished picture, so callers should check for
    // that before comparing pixels.
    const std::optional<OstrelDisplaySnapshot> snapshot = canvas_.canvas().calibratedDisplayBitmap();
    return snapshot ? packedSnapshotRows(*snapshot) : std::vector<std::uint8_t>{};
  }

  // The one alert shown so far, as "message | detail".
  std::vector<std::string> alerts() const {
    // Collects every sheet in the order shown, so one comparison checks the number of alerts,
    // their order and their text.
    std::vector<std::string> shown;
    for (const auto& sheet : presenter_.sheets) shown.push_back(sheet.message + " | " + sheet.detail);
    return shown;
  }

  // Only names the path and creates nothing, which lets tests check that a refused export did not
  // make the archive.
  std::filesystem::path archive() const { return base() / "Delivery Archive"; }
  // Creates the folder on each call and accepts one that is already there, so a test can call it
  // again with the same name to look inside. Tests that need a missing destination build the path
  // by hand instead.
  std::filesystem::path chosenFolder(std::string_view name) const {
    const std::filesystem::path folder = data_.path() / "Radiographs" / name;
    std::filesystem::create_directories(folder);
    return folder;
  }

  std::shared_ptr<ManualBackgroundQueue> queue_ = std::make_shared<ManualBackgroundQueue>();
  std::shared_ptr<MemoryPreferenceStore> preferences_ = std::make_shared<MemoryPreferenceStore>();
  TestWorkspaceCanvas canvas_{executor_};
  SyntheticCapture capture_;
};

// Joins the two texts exactly as `alerts()` does, so that expected and shown alerts can be
// compared directly.
std::string alert(std::string_view message, std::string_view detail) {
  return std::string(message) + " | " + std::string(detail);
}

// --- The image export ----------------------------------------------------------

TEST_F(ImageExportsTest, EachFormatPublishesOneMoreUniquelyNamedImageWithItsOwnArchive) {
  presentCapture();
  const std::filesystem::path folder = chosenFolder("copies");
  const std::string extensions[] = {"jpg", "tif", "png", "jpg"};
  // Format 0 is JPEG, 1 TIFF and 2 PNG. Format 0 comes twice to show that repeating an export adds
  // a second file and does not replace the first.
  const int formats[] = {0, 1, 2, 0};
  for (std::size_t i = 0; i < std::size(formats); ++i) {
    exportImage(formats[i], folder);
    // Each export adds exactly one entry, so after the third there are three. A sidecar file or an
    // overwritten image would break the count.
    ASSERT_EQ(entriesOf(folder).size(), i + 1);
    EXPECT_EQ(presenter_.shown.sessionLabel, "One image copy exported");
  }
  const std::vector<std::filesystem::path> published = entriesOf(folder);
  std::vector<std::string> extensionsFound;
  for (const auto& image : published) {
    EXPECT_THAT(image.filename().string(), MatchesRegex("ostrel-[0-9a-f-]{36}\\.(jpg|tif|png)"));
    extensionsFound.push_back(image.extension().string().substr(1));
    // Archived privately first, in the folder of the same name.
    EXPECT_TRUE(std::filesystem::is_directory(archive() / image.stem())) << image;
  }
  // The file names carry unique identifiers, so their order says nothing about the order of
  // export. Sorting makes the comparison independent of it.
  std::sort(extensionsFound.begin(), extensionsFound.end());
  EXPECT_THAT(extensionsFound, ElementsAre("jpg", "jpg", "png", "tif"));
  EXPECT_EQ(entriesOf(archive()).size(), 4u);
  // Read, write and search for the owner only.
  EXPECT_EQ(ostrel::testing::modeOf(archive()), 0700u);
  EXPECT_THAT(presenter_.sheets, IsEmpty());

  ASSERT_EQ(presenter_.chooserRequests.size(), 4u);
  const FileChooserRequest& request = presenter_.chooserRequests[0];
  EXPECT_FALSE(request.chooseFiles);
  EXPECT_TRUE(request.chooseFolders);
  EXPECT_TRUE(request.canCreateFolders);
  EXPECT_EQ(request.prompt, "Save image here");
  EXPECT_EQ(request.title, "Export image copy");
  EXPECT_EQ(request.message,
            "Saves one uniquely named image with the current orientation and display settings. No logs or sidecars. "
            "An imaging app watching this folder may import it as an additional image.");
  // Nothing but the session line changed, and nothing was journalled.
  EXPECT_FALSE(state().delivery.deliveryActive());
  for (const Json& record : runRecords()) EXPECT_NE(record["event"], "delivery_started");
}

TEST_F(ImageExportsTest, NothingHappensUnlessACalibratedImageIsShownAndNothingElseRuns) {
  // No capture: only what acts at any time is enabled.
  EXPECT_FALSE(controller_->menuItemEnabled(MenuAction::ExportDisplayImage));
  EXPECT_TRUE(controller_->menuItemEnabled(MenuAction::OpenCapture));
  EXPECT_FALSE(controller_->menuItemEnabled(MenuAction::RevealCapture));
  presentCapture();
  const std::filesystem::path folder = chosenFolder("gated");
  // Kept so that the case that swaps the digest can put the right one back.
  const std::string digest = state().presentation.decodedRawSHA256();
  // `set(true)` brings about the one condition that must block the export, and `set(false)` takes
  // it away again.
  struct Case {
    const char* name;
    std::function<void(bool on)> set;
    int format;
  };
  const Case cases[] = {
      {"delivery running", [&](bool on) { givenDeliveryActive(state(), on); }, 0},
      {"decoding", [&](bool on) { givenDecodeInProgress(state(), on); }, 0},
      {"post-capture work", [&](bool on) { givenPostCaptureBusy(state(), on); }, 1},
      {"pixels replaced after calibration",
       [&](bool on) { givenRawDigest(state(), on ? std::string(64, '0') : digest); }, 2},
      {"raw view", [&](bool on) { presenter_.canvas = on ? nullptr : &canvas_.canvas(); }, 0},
      {"format above PNG", [](bool) {}, 3},
      {"negative format", [](bool) {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.set(true);
    // The last two cases change no state, so the menu item rightly stays enabled for them; it is
    // the format, 3 or -1, that must be refused when the action runs.
    if (c.format >= 0 && c.format <= 2) {
      EXPECT_FALSE(controller_->menuItemEnabled(MenuAction::ExportDisplayImage));
    }
    // Performed even though the menu item is disabled, since the action has to check the
    // conditions for itself.
    controller_->performMenuAction(MenuAction::ExportDisplayImage, c.format);
    EXPECT_EQ(queue_->pending(), 0u);
    EXPECT_THAT(presenter_.chooserRequests, IsEmpty());
    // These refusals are silent: no job, no chooser and no alert.
    EXPECT_THAT(presenter_.sheets, IsEmpty());
    // Undone before the next case, so that each is refused for its own reason alone.
    c.set(false);
  }
  EXPECT_THAT(entriesOf(folder), IsEmpty());
  // With every condition lifted the item is enabled again, which shows that the cases did restore
  // the state.
  EXPECT_TRUE(controller_->menuItemEnabled(MenuAction::ExportDisplayImage));
  EXPECT_TRUE(OstrelStudioController::performsMenuAction(MenuAction::ExportDisplayImage));
}

TEST_F(ImageExportsTest, WithoutAFinishedPictureARecipeOrThePayloadTheImageExportIsUnavailable) {
  // Unlike the silent refusals of the previous test, here a calibrated image is shown but
  // something needed to deliver it is absent, so the operator is told.
  const std::string unavailable =
      alert("Image export unavailable",
            "The original is preserved. Wait for the calibrated display to finish before exporting.");
  presentCapture();

  // The canvas is still rendering: no picture yet.
  CanvasDisplaySettings display = canvas_.canvas().displaySettings();
  // Any change of the window starts a new rendering. The export is then called while the canvas is
  // still processing, before the executor gets a chance to finish it.
  display.windowWidth += 100;
  canvas_.canvas().setDisplaySettings(display);
  ASSERT_TRUE(canvas_.canvas().processing());
  controller_->exportDisplayImage(0);
  ASSERT_TRUE(executor_.runUntil([&] { return !canvas_.canvas().processing(); }));
  settle();

  // A recipe holding a number JSON cannot write is missing, never stored as null.
  givenSignalStatistics(state(), Json{{"median", std::numeric_limits<double>::infinity()}});
  controller_->exportDisplayImage(1);
  settle();
  // Put back so that the next refusal can come only from the absent payload.
  givenSignalStatistics(state(), Json{{"median", 1834}});

  // The payload's bytes are not held.
  const SharedBytes payload = state().presentation.payloadBytes();
  givenPayloadBytes(state(), nullptr);
  controller_->exportDisplayImage(2);
  settle();
  givenPayloadBytes(state(), payload);

  // Three different causes end in the same alert, once each. None gets as far as the chooser or
  // creates the archive folder.
  EXPECT_THAT(alerts(), ElementsAre(unavailable, unavailable, unavailable));
  EXPECT_THAT(presenter_.chooserRequests, IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(archive()));
}

TEST_F(ImageExportsTest, AFolderInsideOrAroundThePrivateFoldersIsRefusedBeforeAnythingIsWritten) {
  presentCapture();
  std::filesystem::create_directories(base() / "Diagnostics");
  // Covers the parent of the private folders, the folders themselves and a folder deeper inside
  // one, because overlap in either direction is refused.
  const std::filesystem::path refused[] = {base(), archive(), base() / "Captures", base() / "Captures" / "x",
                                           base() / "Diagnostics"};
  for (const auto& folder : refused) {
    // Each folder is made to exist first, so the refusal cannot be put down to a missing
    // destination. This also creates the archive folder, which is why it is checked below for
    // being empty and not for being absent.
    std::filesystem::create_directories(folder);
    exportImage(0, folder);
  }
  EXPECT_EQ(presenter_.sheets.size(), std::size(refused));
  for (const std::string& shown : alerts()) EXPECT_EQ(shown, alert(kSeparateTitle, kSeparateDetail));
  EXPECT_THAT(entriesOf(archive()), IsEmpty());
  EXPECT_THAT(entriesOf(base() / "Captures" / "x"), IsEmpty());
  EXPECT_NE(presenter_.shown.sessionLabel, "One image copy exported");
}

TEST_F(ImageExportsTest, ACancelledChooserDoesNothingAndAFailedDeliveryAlertsWithItsDescription) {
  presentCapture();
  // Cancelling is not a failure, so it shows no alert.
  exportImage(0, std::nullopt);
  EXPECT_THAT(presenter_.sheets, IsEmpty());
  EXPECT_EQ(queue_->pending(), 0u);

  // An archive that cannot be made: a file stands at its name.
  ostrel::testing::writeFile(archive(), "not a folder");
  exportImage(1, chosenFolder("blocked"));
  // The image is archived before it is published, so when the archive cannot be made nothing
  // reaches the chosen folder.
  EXPECT_THAT(entriesOf(chosenFolder("blocked")), IsEmpty());
  // The obstacle is cleared so that the next export fails because of its destination and not the
  // archive again.
  std::filesystem::remove(archive());
  // A folder that is gone by the time the delivery runs.
  exportImage(2, data_.path() / "Radiographs" / "missing");
  ASSERT_EQ(presenter_.sheets.size(), 2u);
  EXPECT_EQ(alerts()[0],
            alert("Image export needs attention", "The private delivery archive folder could not be created."));
  EXPECT_EQ(presenter_.sheets[1].message, "Image export needs attention");
  EXPECT_EQ(presenter_.sheets[1].detail,
            "Capture export and private archive must be accessible, separate local folders. Neither may contain the "
            "other.");
}

// --- The calibrated export -----------------------------------------------------

TEST_F(ImageExportsTest, TheCalibratedExportWritesANewFolderAndShowsIt) {
  presentCapture();
  const std::filesystem::path folder = chosenFolder("masters");
  exportCalibrated(folder);

  const std::vector<std::filesystem::path> made = entriesOf(folder);
  // The export puts one new folder inside the chosen one, and its files go in there, not beside
  // whatever the operator already keeps.
  ASSERT_EQ(made.size(), 1u);
  EXPECT_THAT(made[0].filename().string(), MatchesRegex("ostrel-experimental-[0-9a-f-]{36}"));
  std::vector<std::string> names;
  for (const auto& file : entriesOf(made[0])) names.push_back(file.filename().string());
  EXPECT_THAT(names, ElementsAre("calibrated-unenhanced-experimental.tif", "provenance.json"));
  EXPECT_EQ(Json::parse(ostrel::testing::readWhole(made[0] / "provenance.json"))["sensorSerial"],
            capture_.sensorSerial);
  EXPECT_EQ(presenter_.shown.sessionLabel, "Calibrated TIFF exported");
  // What is revealed is the newly made folder, not the one the operator chose.
  EXPECT_THAT(presenter_.revealed, ElementsAre(made[0]));
  EXPECT_THAT(presenter_.sheets, IsEmpty());

  ASSERT_EQ(presenter_.chooserRequests.size(), 1u);
  const FileChooserRequest& request = presenter_.chooserRequests[0];
  EXPECT_TRUE(request.chooseFolders && !request.chooseFiles && request.canCreateFolders);
  EXPECT_EQ(request.prompt, "Export here");
  EXPECT_EQ(request.title, "Export calibrated image");
  EXPECT_EQ(request.message,
            "Creates a new folder with an unenhanced 16-bit TIFF and calibration details. Test build; not clinically "
            "validated.");

  // The original's export sends the same.
  presenter_.chooserAnswers.push_back(std::nullopt);
  // The queued answer cancels the chooser, so this checks only that the same request is made,
  // without writing a second export.
  controller_->exportOriginal();
  settle();
  ASSERT_EQ(presenter_.chooserRequests.size(), 2u);
  EXPECT_EQ(presenter_.chooserRequests[1].title, "Export calibrated image");
}

TEST_F(ImageExportsTest, ACaptureWhoseSavedFilesNoLongerMatchIsRefusedBeforeTheChooser) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, as none of the lambdas captures anything. Each receives
    // the capture as const and changes only its files on disk, so the state in memory stays as it
    // was.
    void (*spoil)(const SyntheticCapture&);
  };
  const Case cases[] = {
      {"manifest names another sensor",
       [](const SyntheticCapture& c) {
         Json manifest = c.manifest;
         manifest["device"]["sensorSerial"] = kOtherSerial;
         ostrel::testing::writeFile(c.manifestPath, manifest.dump());
       }},
      {"manifest unreadable", [](const SyntheticCapture& c) { ostrel::testing::writeFile(c.manifestPath, "{"); }},
      {"payload removed", [](const SyntheticCapture& c) { std::filesystem::remove(c.payloadPath); }},
  };
  char session = 'a';
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyntheticCaptureOptions options;
    // Each case gets its own session folder, with names ending in a, b and c. Files spoiled in one
    // case therefore cannot affect the next.
    options.sessionName = "session-8f0c2a4e-3d1b-4c5a-9e7f-0123456789a" + std::string(1, session++);
    presentCapture(options);
    // Cleared so that the comparison below sees only this case's alert.
    presenter_.sheets.clear();
    // Spoiled only after the capture has been presented: it was in order when calibrated, and the
    // export has to notice the change by looking at the saved files again.
    c.spoil(capture_);
    exportCalibrated(chosenFolder("spoiled"));
    EXPECT_THAT(alerts(), ElementsAre(alert("Calibrated export unavailable", kNoLongerMatches)));
    EXPECT_THAT(presenter_.chooserRequests, IsEmpty());
  }
  EXPECT_THAT(entriesOf(chosenFolder("spoiled")), IsEmpty());
}

TEST_F(ImageExportsTest, AResultWhoseProvenanceHoldsANumberJSONCannotWriteIsRefusedNotWrittenAsNull) {
  presentCapture({}, [](OstrelExperimentalCalibrationResult& result) {
    // JSON has no way to write NaN. The alert expected below is the one for an incomplete result,
    // not the one for saved files that no longer match.
    result.referenceVerification["gain"] = std::numeric_limits<double>::quiet_NaN();
  });
  const std::filesystem::path folder = chosenFolder("provenance");
  exportCalibrated(folder);
  EXPECT_THAT(alerts(), ElementsAre(alert("Calibrated export unavailable",
                                          "A complete current serial-matched calibration result is required.")));
  EXPECT_THAT(presenter_.chooserRequests, IsEmpty());
  EXPECT_THAT(entriesOf(folder), IsEmpty());
}

TEST_F(ImageExportsTest, TheCalibratedExportRefusesThePrivateFoldersAndReportsAFailedWrite) {
  presentCapture();
  // The archive folder does not exist yet in this test, so the refusal must work from the path
  // alone; the check further down confirms that it was not created.
  exportCalibrated(archive());
  exportCalibrated(base() / "Captures");
  // This destination is separate from the private folders and so passes that check; it is the
  // write that fails, with an alert of its own.
  exportCalibrated(data_.path() / "Radiographs" / "missing");
  const std::vector<std::string> shown = alerts();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0], alert(kSeparateTitle, kSeparateDetail));
  EXPECT_EQ(shown[1], alert(kSeparateTitle, kSeparateDetail));
  EXPECT_EQ(presenter_.sheets[2].message, "Calibrated export could not be saved");
  // Only the presence of a detail is checked, leaving its wording open.
  EXPECT_FALSE(presenter_.sheets[2].detail.empty());
  EXPECT_FALSE(std::filesystem::exists(archive()));
  EXPECT_EQ(entriesOf(base() / "Captures").size(), 1u);  // the capture's own session only
  EXPECT_THAT(presenter_.revealed, IsEmpty());
}

// --- The preview export --------------------------------------------------------

TEST_F(ImageExportsTest, ThePreviewIsTheShownPictureAsAPNGAndRunsEvenWhileADeliveryRuns) {
  presentCapture();
  const std::vector<std::uint8_t> shown = shownPixels();
  // Makes sure there is a picture, as the comparison with the decoded file would otherwise prove
  // little.
  ASSERT_FALSE(shown.empty());
  // The same condition blocks the image export, but the preview goes ahead.
  givenDeliveryActive(state());  // not held back by it
  const std::filesystem::path file = chosenFolder("previews") / "ostrel-calibrated-preview.png";
  exportPreview(file);

  // PNG is lossless, so the decoded file must equal the shown pixels exactly.
  EXPECT_EQ(decodePNG(file), shown);
  EXPECT_THAT(entriesOf(file.parent_path()), ElementsAre(file));  // no temporary file left behind
  EXPECT_EQ(presenter_.shown.sessionLabel, "Calibrated display preview exported");
  EXPECT_THAT(presenter_.sheets, IsEmpty());
  ASSERT_EQ(presenter_.saveRequests.size(), 1u);
  const SaveFileRequest& request = presenter_.saveRequests[0];
  EXPECT_EQ(request.title, "Export calibrated display preview");
  EXPECT_EQ(request.proposedName, "ostrel-calibrated-preview.png");
  EXPECT_EQ(request.fileSuffix, "png");
  EXPECT_EQ(request.message,
            "8-bit PNG of the calibrated image with the current display settings. The unenhanced calibrated TIFF is "
            "available separately.");

  // Without the calibrated view there is nothing to export.
  presenter_.canvas = nullptr;
  // With the canvas gone, the count of save requests stays at the one made above and no job is
  // queued.
  controller_->performExportPreview(true);
  EXPECT_EQ(presenter_.saveRequests.size(), 1u);
  EXPECT_EQ(queue_->pending(), 0u);
}

TEST_F(ImageExportsTest, ThePreviewAlertsWhileRenderingInThePrivateFoldersAndOverAnExistingFile) {
  presentCapture();
  CanvasDisplaySettings display = canvas_.canvas().displaySettings();
  // Moving the window centre starts a rendering, so the export that follows finds no finished
  // picture and alerts without asking for a file.
  display.windowCenter += 50;
  canvas_.canvas().setDisplaySettings(display);
  controller_->exportPreview();
  ASSERT_TRUE(executor_.runUntil([&] { return !canvas_.canvas().processing(); }));
  settle();

  // For the preview the operator names a file, so the separation rule has to hold for a file
  // inside a private folder as well as for the folder itself.
  exportPreview(archive() / "preview.png");
  exportPreview(base() / "Captures" / "preview.png");
  const std::filesystem::path existing = chosenFolder("kept") / "ostrel-calibrated-preview.png";
  ostrel::testing::writeFile(existing, "an earlier file");
  // An existing file is never overwritten; the export ends in the general save alert.
  exportPreview(existing);

  EXPECT_THAT(alerts(),
              ElementsAre(alert("Calibrated preview unavailable",
                                "The original capture is preserved. Wait for display processing to finish or export "
                                "the unenhanced calibrated TIFF."),
                          alert(kSeparateTitle, kSeparateDetail), alert(kSeparateTitle, kSeparateDetail),
                          alert("Export could not be saved",
                                "Choose a writable destination and try again. The capture source has not changed.")));
  EXPECT_FALSE(std::filesystem::exists(archive()));
  EXPECT_FALSE(std::filesystem::exists(base() / "Captures" / "preview.png"));
  EXPECT_TRUE(ostrel::testing::readWhole(existing) == "an earlier file") << "the file was replaced";
  // The failed export leaves the earlier file as the folder's only entry, with no partial or
  // temporary file beside it.
  EXPECT_THAT(entriesOf(existing.parent_path()), ElementsAre(existing));
  EXPECT_NE(presenter_.shown.sessionLabel, "Calibrated display preview exported");
}

}  // namespace
}  // namespace ostrel::studio::testing
