// The delivery of a presented, calibrated capture into the capture folder:
// one image per capture in the frozen format, its private archive, the
// refusals and write faults that publish nothing partial, the journal and
// the continuous run's bookkeeping at the end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <jpeglib.h>
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/digest.h"
#include "common/json.h"
#include "imaging/calibration/calibration_profile.h"
#include "imaging/calibration/experimental_calibration.h"
#include "imaging/delivery/display_snapshot.h"
#include "imaging/delivery/experimental_export.h"
#include "imaging/payload/decoded_image.h"
#include "studio/controller/studio_controller.h"
#include "tests/imaging/delivery/failing_file_operations.h"
#include "tests/studio/control/controller_journal_fixture.h"
#include "tests/studio/control/given_automatic_run.h"
#include "tests/studio/control/given_capture_state.h"
#include "tests/studio/control/given_receiver_run.h"
#include "tests/studio/support/png_reading.h"
#include "tests/studio/support/synthetic_cycle_folder.h"
#include "tests/studio/support/test_workspace_canvas.h"
#include "tests/support/file_reading.h"

namespace ostrel::studio::testing {
namespace {

using ostrel::testing::entriesOf;

using ostrel::testing::FailingFileOperations;
using Call = FailingFileOperations::Call;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The alert's title is the same for each kind of failure; the cause stands at the front of the
// detail, followed by the tail below.
constexpr std::string_view kAlertTitle = "Capture is safe; destination export needs attention";
constexpr std::string_view kAlertTail =
    "\n\nThe original capture remains in Studio’s private storage. Check the imaging app and destination before "
    "exporting again; an image may already have been imported. Do not repeat the exposure.";
// Given for a folder inside the studio's own storage, even when that folder exists and could be
// written to.
constexpr std::string_view kUnsafeMessage =
    "Choose a dedicated image destination outside Studio’s private capture, diagnostics and archive folders.";

// Calibrating the synthetic capture takes a while; every test presents the
// same payload, so its result is made once.
const OstrelExperimentalCalibration::Result& calibratedResult(const SyntheticCapture& capture) {
  // Filled on the first call from whichever capture arrives then; later arguments are not looked
  // at. A test whose capture has other pixels must calibrate it itself.
  static const OstrelExperimentalCalibration::Result result = calibrateSyntheticCapture(capture);
  return result;
}

Json readJSON(const std::filesystem::path& path) { return Json::parse(ostrel::testing::readWhole(path)); }

// Failure shows as an empty vector, whether the file does not open, is not 8 bits deep or has an
// unreadable row. Callers compare the size first, so such a file fails there.
std::vector<std::uint8_t> decodeTIFF(const std::filesystem::path& path) {
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  if (tiff == nullptr) return {};
  // The zeros stay if a tag is missing, which leads to an empty result instead of an uninitialised
  // size.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t bits = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  // Rows are taken as one byte per pixel. The width is widened before the multiplication so that
  // the product is not computed in 32 bits.
  std::vector<std::uint8_t> pixels(bits == 8 ? std::size_t{width} * height : 0);
  for (std::uint32_t row = 0; row < height && !pixels.empty(); ++row) {
    // Clearing the pixels also ends the loop, since its condition tests for an empty vector; no
    // row is read into a buffer that is gone.
    if (TIFFReadScanline(tiff, pixels.data() + std::size_t{row} * width, row, 0) < 0) pixels.clear();
  }
  TIFFClose(tiff);
  return pixels;
}

std::vector<std::uint8_t> decodeJPEG(const std::filesystem::path& path) {
  // The decoder reads from these bytes in place, so they have to live until it is destroyed.
  const std::vector<std::uint8_t> bytes = ostrel::testing::readWholeBytes(path);
  jpeg_decompress_struct decoder{};
  jpeg_error_mgr errors{};
  decoder.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&decoder);
  jpeg_mem_src(&decoder, bytes.data(), static_cast<unsigned long>(bytes.size()));
  std::vector<std::uint8_t> pixels;
  if (jpeg_read_header(&decoder, TRUE) == JPEG_HEADER_OK) {
    // Must be set after the header is read, which fills in a default, and before decompression
    // starts. Grey output means one byte per pixel, the layout of the shown pixels.
    decoder.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&decoder);
    // The output dimensions are settled by starting the decompression, so the buffer cannot be
    // sized earlier.
    pixels.resize(std::size_t{decoder.output_width} * decoder.output_height);
    while (decoder.output_scanline < decoder.output_height) {
      // The library moves output_scanline forward with each line read, so the row pointer is
      // worked out anew for each call.
      JSAMPROW row = pixels.data() + std::size_t{decoder.output_scanline} * decoder.output_width;
      jpeg_read_scanlines(&decoder, &row, 1);
    }
    // Finishing is allowed only once all lines are read, which the loop above ensures.
    jpeg_finish_decompress(&decoder);
  }
  jpeg_destroy_decompress(&decoder);
  return pixels;
}

// A test presents a capture, names where it should go with awaitDelivery, and drives the delivery
// by hand with deliver. Background work waits in a manual queue and the end on the main executor,
// so a test can step in between the stages.
class CaptureDeliveryTest : public ControllerJournalTest {
 protected:
  void SetUp() override {
    ControllerJournalTest::SetUp();
    // Only the capture folder is made here. The default export folder and the archive are left
    // out, so tests can tell whether a delivery created them.
    std::filesystem::create_directories(base() / "Captures");
    useFiles(nullptr);
    presenter_.canvas = &canvas_.canvas();
  }

  // Replaces the whole set of services but passes the same queue and preferences again, so a test
  // can change the file operations midway. The pointer is not owned: what it points to must live
  // until the delivery using it has ended.
  void useFiles(FileOperations* files) {
    CaptureServices services{queue_, nullptr, preferences_, base()};
    services.deliveryFileOperations = files;
    controller_->setCaptureServices(std::move(services));
  }

  ControllerState& state() { return controller_->mutableState(); }

  // The synthetic capture decoded, calibrated and shown calibrated, as the
  // review road leaves it.
  void presentCapture(const SyntheticCaptureOptions& options = {}) {
    capture_ = writeSyntheticCycleFolder(base() / "Captures", options);
    const auto& result = calibratedResult(capture_);
    // The state is told about the capture before the canvas shows it. Digest, payload bytes and
    // result all come from the one capture, because a delivery needs them to match.
    givenCalibratedCapture(state(),
                           {.decoded = capture_.decoded,
                            .rawSHA256 = lowercaseSHA256Hex(capture_.decoded->pixelData()),
                            .payloadFile = capture_.payloadPath,
                            .payloadBytes = std::make_shared<const std::vector<std::uint8_t>>(capture_.payload),
                            .result = result,
                            .signalStatistics = Json{{"median", 1834}, {"p99", 3720.5}}});

    WorkspaceCanvas& canvas = canvas_.canvas();
    canvas.setDecodedImage(capture_.decoded);
    canvas.setExperimentalPixelData(std::make_shared<const std::vector<std::uint8_t>>(result->calibratedPixels),
                                    std::make_shared<const std::vector<std::uint8_t>>(result->displayMaskCodes));
    CanvasDisplaySettings display = canvas.displaySettings();
    // Centre 30000 and width 40000 give a window from 10000 to 50000, inside the 16-bit range at
    // both ends; the recipe test further down expects those two numbers.
    display.windowCenter = 30000;
    display.windowWidth = 40000;
    canvas.setDisplaySettings(display);
    // The picture is rendered through the executor, so it is run until the canvas has settled.
    // Reading the shown pixels earlier could give a picture of other settings.
    ASSERT_TRUE(executor_.runUntil([&] { return !canvas.processing(); }));
    ASSERT_TRUE(canvas.showsCalibratedPixels());
  }

  // The presented capture is the one the receiver just finished; its folder
  // and format were frozen when its target was saved.
  void awaitDelivery(const std::filesystem::path& folder, int format) {
    // Sets the three facts the end of a receiver run leaves behind: which cycle waits, the frozen
    // folder and format, and the busy mark that the delivery has to clear.
    givenDeliveryPending(state(), capture_.cycleFolder);
    givenDeliveryDestination(state(), folder, format);
    givenPostCaptureBusy(state());
  }

  // Starts the delivery, lets `seconds` pass, runs the background step and
  // the end on the main queue.
  void deliver(double seconds = 0) {
    // The order is the point: the time passes after the start and before the end, so it becomes
    // the journalled duration; the queued step must run before the executor, which carries out the
    // end it hands over.
    controller_->deliverNewCaptureIfPending();
    clock_.advance(seconds);
    queue_->runAll();
    executor_.runUntilIdle();
  }

  // Rows are packed without padding so that they compare byte for byte with a decoded file. An
  // empty result means the canvas has no calibrated picture, which tests must rule out before
  // comparing.
  std::vector<std::uint8_t> shownPixels() {
    const std::optional<OstrelDisplaySnapshot> snapshot = canvas_.canvas().calibratedDisplayBitmap();
    return snapshot ? packedSnapshotRows(*snapshot) : std::vector<std::uint8_t>{};
  }

  std::filesystem::path archive() const { return base() / "Delivery Archive"; }
  // Names a folder without making it, which is how a test gets a destination that is not there;
  // chosenFolder below creates it.
  std::filesystem::path chosen(std::string_view name) const { return data_.path() / "Radiographs" / name; }
  std::filesystem::path chosenFolder(std::string_view name) const {
    std::filesystem::create_directories(chosen(name));
    return chosen(name);
  }

  // The fields of the journal's records of `event`; ends the journal, so
  // the test asks last.
  std::vector<Json> recordsNamed(std::string_view event) {
    // The records are read once and kept, since reading them ends the journal. Asking for a second
    // event name works from the same list, but anything journalled after the first question is not
    // in it.
    if (!records_) records_ = runRecords();
    std::vector<Json> found;
    for (const Json& record : *records_) {
      if (record["event"] == event) found.push_back(record["fields"]);
    }
    return found;
  }

  // Nothing queued here runs until runAll, so a test can change the display in between or check
  // that nothing was queued at all.
  std::shared_ptr<ManualBackgroundQueue> queue_ = std::make_shared<ManualBackgroundQueue>();
  std::shared_ptr<MemoryPreferenceStore> preferences_ = std::make_shared<MemoryPreferenceStore>();
  TestWorkspaceCanvas canvas_{executor_};
  SyntheticCapture capture_;
  std::optional<std::vector<Json>> records_;
};

TEST_F(CaptureDeliveryTest, PublishesOneImagePerCaptureInTheFrozenFormatWithItsArchive) {
  presentCapture();
  // Taken before any delivery, as the reference each decoded file is held against.
  const std::vector<std::uint8_t> shown = shownPixels();
  ASSERT_FALSE(shown.empty());
  const Json recipe = controller_->presentationRecipe();

  struct Format {
    int number;
    std::string_view word;
    std::string_view extension;
    std::vector<std::uint8_t> (*decode)(const std::filesystem::path&);
    // JPEG is lossy even at full quality: each pixel within this many
    // levels of what was shown.
    int tolerance;
  };
  // The word and the extension differ for two of the three formats, and both are checked: the
  // folder is named by the word, while the file and its completion record use the extension.
  const Format formats[] = {
      {0, "jpeg", "jpg", decodeJPEG, 3}, {1, "tiff", "tif", decodeTIFF, 0}, {2, "png", "png", decodePNG, 0}};
  for (const Format& format : formats) {
    SCOPED_TRACE(format.word);
    const std::filesystem::path folder = chosenFolder(format.word);
    // The same capture is set waiting again for each format. That makes three separate deliveries,
    // which is why the archive holds three folders at the end.
    awaitDelivery(folder, format.number);
    deliver();

    const std::vector<std::filesystem::path> published = entriesOf(folder);
    ASSERT_EQ(published.size(), 1u);
    const std::string name = published[0].filename().string();
    EXPECT_THAT(name, StartsWith("ostrel-"));
    EXPECT_EQ(published[0].extension().string(), "." + std::string(format.extension));
    const std::vector<std::uint8_t> pixels = format.decode(published[0]);
    // Fatal because the loop below indexes both vectors; a file that did not decode is empty and
    // stops here.
    ASSERT_EQ(pixels.size(), shown.size());
    int worst = 0;
    // The bytes are promoted to int before subtracting, so a darker pixel gives a negative
    // difference and not a wrapped one. Shown 120 and decoded 117 differ by 3, which JPEG may;
    // TIFF and PNG must be exact.
    for (std::size_t i = 0; i < pixels.size(); ++i) worst = std::max(worst, std::abs(pixels[i] - shown[i]));
    EXPECT_LE(worst, format.tolerance);

    // The archive folder of the same name holds the record of the delivery.
    const std::filesystem::path record = archive() / published[0].stem();
    const Json presentation = readJSON(record / "presentation.json");
    EXPECT_EQ(presentation["recipe"], recipe);
    EXPECT_EQ(presentation["sourceRawSha256"], lowercaseSHA256Hex(capture_.decoded->pixelData()));
    const Json completed = readJSON(record / "publication-completed.json");
    EXPECT_EQ(completed["format"], format.extension);
    EXPECT_EQ(completed["filename"], name);
    // The digest is of the published file as it lies in the folder, so the record can later prove
    // which file was delivered.
    EXPECT_EQ(completed["sha256"], lowercaseSHA256Hex(ostrel::testing::readWholeBytes(published[0])));

    // A finished delivery leaves nothing waiting or busy, which lets the next format start and the
    // operator use the controls again.
    const CaptureDelivery& delivery = state().delivery;
    EXPECT_FALSE(delivery.deliveryActive());
    EXPECT_FALSE(delivery.destinationFailed());
    EXPECT_FALSE(delivery.pendingDeliveryCaptureURL());
    EXPECT_FALSE(state().presentation.postCaptureBusy());
    EXPECT_EQ(controller_->captureStatus().capturePhase, OstrelCapturePhase::kImageAvailable);
    EXPECT_EQ(presenter_.shown.sessionLabel, "Capture saved · Folder export complete");
    EXPECT_TRUE(presenter_.shown.openButtonEnabled);
    EXPECT_TRUE(presenter_.shown.orientationControlsEnabled);
  }
  EXPECT_THAT(presenter_.sheets, IsEmpty());
  EXPECT_EQ(entriesOf(archive()).size(), 3u);
  // The archive is open to its owner only, as it holds the private copies.
  EXPECT_EQ(ostrel::testing::modeOf(archive()), 0700u);

  // Delivered once: a second presentation of the same capture sends nothing.
  controller_->deliverNewCaptureIfPending();
  // The first delivery step would be queued work, so an empty queue shows that the second call
  // stopped before doing anything.
  EXPECT_EQ(queue_->pending(), 0u);
}

// The delivery hands on what was decoded and shown: the payload bytes the
// decode read (the file is not read again) and the picture of the display
// settings as they stood when the delivery started, rendered by the
// background step.
TEST_F(CaptureDeliveryTest, DeliversTheDecodedPayloadAndTheDisplayAsItStoodAtTheStart) {
  presentCapture();
  const std::vector<std::uint8_t> shown = shownPixels();
  ASSERT_FALSE(shown.empty());
  const std::filesystem::path folder = chosenFolder("png");
  awaitDelivery(folder, 2);
  // The payload file goes away once decoded; the operator moves the window
  // after the start, before the background step runs.
  std::filesystem::remove(capture_.payloadPath);
  // The start is called on its own instead of through deliver, which would run the background step
  // before the window could be moved.
  controller_->deliverNewCaptureIfPending();
  CanvasDisplaySettings moved = canvas_.canvas().displaySettings();
  // A centre of 20000 with the same width would show 0 to 40000 instead of 10000 to 50000, so a
  // render with the later settings would not equal the reference.
  moved.windowCenter = 20000;
  canvas_.canvas().setDisplaySettings(moved);
  queue_->runAll();
  executor_.runUntilIdle();

  const std::vector<std::filesystem::path> published = entriesOf(folder);
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(decodePNG(published[0]), shown);
  const Json presentation = readJSON(archive() / published[0].stem() / "presentation.json");
  // The file is already gone, so this digest can only come from the payload bytes held in memory.
  EXPECT_EQ(presentation["calibration"]["sourcePayloadSha256"], lowercaseSHA256Hex(capture_.payload));
  EXPECT_FALSE(state().delivery.destinationFailed());
  EXPECT_THAT(presenter_.sheets, IsEmpty());
}

TEST_F(CaptureDeliveryTest, JournalsTheStartAndTheEndWithTheStartsContext) {
  presentCapture();
  awaitDelivery(chosenFolder("tiff"), 1);
  deliver(2.5);
  const std::filesystem::path published = entriesOf(chosen("tiff")).at(0);
  // The folder is only named, never made, so the second delivery fails and the journal holds one
  // end of each kind.
  awaitDelivery(chosen("missing"), 2);
  deliver();

  const std::vector<Json> started = recordsNamed("delivery_started");
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0]["imageFormat"], "tiff");
  EXPECT_EQ(started[0]["expectedImageCount"], 1);
  EXPECT_EQ(started[0]["pixelStage"], "calibrated-display");
  EXPECT_EQ(started[1]["imageFormat"], "png");
  const std::vector<Json> completed = recordsNamed("delivery_completed");
  ASSERT_EQ(completed.size(), 2u);
  const Json& success = completed[0];
  EXPECT_EQ(success["success"], 1);
  // The start names the chosen format, "tiff", while the end names the written file's extension,
  // "tif"; whoever joins the two records must not compare these fields.
  EXPECT_EQ(success["imageFormat"], "tif");
  EXPECT_EQ(success["imageFilename"], published.filename().string());
  EXPECT_EQ(success["imageCount"], 1);
  EXPECT_EQ(success["externalImportConfirmed"], false);
  // The manual clock was moved by 2.5 s between start and end and stood still otherwise, so the
  // duration can be compared exactly.
  EXPECT_EQ(success["durationSeconds"], 2.5);
  // A success carries an error field as well, with an empty chain, so readers find the same shape
  // in both cases.
  EXPECT_EQ(success["error"], (Json{{"chain", Json::array()}, {"chainTruncated", 0}}));
  // The end repeats the identifiers noted at the start, which is what ties the two records
  // together.
  for (const char* key : {"receiverSessionId", "taskGeneration", "cycleIndex", "decodeGeneration"}) {
    EXPECT_EQ(success[key], started[0][key]) << key;
  }
  const Json& failure = completed[1];
  EXPECT_EQ(failure["success"], 0);
  EXPECT_EQ(failure["error"]["chain"][0], (Json{{"domain", "OstrelCaptureDeliveryErrorDomain"}, {"code", 2}}));
  // No image was made, so the format and file name are left out instead of being given empty.
  EXPECT_FALSE(failure.contains("imageFormat"));
  EXPECT_FALSE(failure.contains("imageFilename"));
  // The context is dropped at the end so that it cannot be attached to a later delivery.
  EXPECT_EQ(state().delivery.deliveryDiagnosticContext(), Json());
}

TEST_F(CaptureDeliveryTest, TheDefaultFolderIsCreatedButAChosenOneNever) {
  presentCapture();
  const std::filesystem::path exports = base() / "Exports";
  // Makes sure the folder seen afterwards was created by the delivery and not by the fixture.
  ASSERT_FALSE(std::filesystem::exists(exports));
  awaitDelivery(exports, 2);
  deliver();
  EXPECT_EQ(entriesOf(exports).size(), 1u);
  EXPECT_EQ(ostrel::testing::modeOf(exports), 0700u);

  // A chosen folder that has gone is not made again: the operator picked a place that no longer
  // exists, and images in a new folder of that name could go unnoticed.
  const std::filesystem::path deleted = chosen("deleted");
  awaitDelivery(deleted, 2);
  deliver();
  EXPECT_FALSE(std::filesystem::exists(deleted));
  EXPECT_TRUE(state().delivery.destinationFailed());
  EXPECT_EQ(controller_->captureStatus().capturePhase, OstrelCapturePhase::kAttention);
  EXPECT_EQ(presenter_.shown.sessionLabel, "Capture saved · Folder export failed");
  ASSERT_EQ(presenter_.sheets.size(), 1u);
  EXPECT_EQ(presenter_.sheets[0].message, kAlertTitle);
  EXPECT_EQ(presenter_.sheets[0].detail,
            "Capture export and private archive must be accessible, separate local folders. Neither may contain the "
            "other." +
                std::string(kAlertTail));
  // The text was kept only until the alert was shown; left in place, it could turn up with a later
  // failure.
  EXPECT_TRUE(state().delivery.deliveryFailureDetail().empty());
}

TEST_F(CaptureDeliveryTest, AFolderThatBecameUnsafeIsRefusedBeforeAnythingIsWritten) {
  presentCapture();
  const std::filesystem::path inside = base() / "Captures" / "exports";
  // The folder is real and empty, so the refusal can only be due to where it lies.
  std::filesystem::create_directories(inside);
  awaitDelivery(inside, 0);
  deliver();

  EXPECT_THAT(entriesOf(inside), IsEmpty());
  // Not even the archive exists, which shows that the destination is checked before the first
  // write.
  EXPECT_FALSE(std::filesystem::exists(archive()));
  ASSERT_EQ(presenter_.sheets.size(), 1u);
  EXPECT_EQ(presenter_.sheets[0].detail, std::string(kUnsafeMessage) + std::string(kAlertTail));
  EXPECT_TRUE(state().delivery.destinationFailed());
  EXPECT_FALSE(state().delivery.deliveryActive());
}

// The faults follow the delivery's own order, from making the folder to confirming the published
// image. Up to the rename the capture folder must stay empty; after it the image must be there
// whole.
TEST_F(CaptureDeliveryTest, WriteFaultsLeaveNothingPartialUnderAFinalName) {
  presentCapture();
  struct Fault {
    const char* what;
    void (*arrange)(FailingFileOperations&, const std::filesystem::path& folder);
    bool defaultFolder;
    // Codes mark how far the delivery got: 2 for a folder that cannot be used, 4 when nothing was
    // published, 5 when the image is in place but unconfirmed.
    int code;
    std::string_view message;
  };
  const Fault faults[] = {
      {"the default folder cannot be made",
       [](FailingFileOperations& files, const std::filesystem::path&) { files.failAt(Call::MkdirAt, 1, EACCES); }, true,
       2, "The default capture folder could not be created."},
      {"the presentation record",
       [](FailingFileOperations& files, const std::filesystem::path&) {
         files.failWritesToName("presentation.json", ENOSPC);
       },
       false, 4, "Capture delivery did not finish. Any partial output and the internal original were preserved."},
      {"the staged image",
       [](FailingFileOperations& files, const std::filesystem::path&) {
         files.failWritesToName("complete-image", ENOSPC);
       },
       false, 4,
       "Safe staging outside the capture folder failed. The private image is preserved; nothing was published."},
      {"the publishing rename",
       [](FailingFileOperations& files, const std::filesystem::path&) {
         // Rename and link are both made to fail, so the image cannot reach its final name by the
         // other way.
         files.failAt(Call::Rename, 0, EIO);
         files.failAt(Call::LinkAt, 0, EIO);
       },
       false, 4,
       "The image could not be published into the capture folder (Input/output error). Its private backup is "
       "preserved; do not repeat the exposure."},
      {"the capture folder's synchronisation",
       [](FailingFileOperations& files, const std::filesystem::path& folder) {
         // Resolving the path needs the folder to exist, which it does: the loop creates it before
         // it arranges the fault.
         files.failFsyncOfFolder(std::filesystem::canonical(folder), EIO);
       },
       false, 5,
       "The image was published, but its completion record could not be confirmed. It may already have been "
       "imported. Do not retry automatically or repeat the exposure."},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.what);
    // The row for the default folder needs it absent, since only then is there a folder to make.
    std::filesystem::remove_all(base() / "Exports");
    const std::filesystem::path folder = fault.defaultFolder ? base() / "Exports" : chosenFolder(fault.what);
    FailingFileOperations files;
    fault.arrange(files, folder);
    // The faulty operations belong to this round of the loop; the next round installs its own
    // before it delivers anything.
    useFiles(&files);
    // Emptied so that the single sheet expected below is this row's and not an earlier one's.
    presenter_.sheets.clear();
    awaitDelivery(folder, 2);
    deliver();

    EXPECT_TRUE(state().delivery.destinationFailed());
    ASSERT_EQ(presenter_.sheets.size(), 1u);
    EXPECT_EQ(presenter_.sheets[0].detail, std::string(fault.message) + std::string(kAlertTail));
    const std::vector<std::filesystem::path> published = entriesOf(folder);
    if (fault.code == 5) {
      // In place and whole, though its completion is not confirmed.
      ASSERT_EQ(published.size(), 1u);
      const std::filesystem::path copy = archive() / published[0].stem() / "exported-image.png";
      // The published file equals the archive's copy byte for byte, so the image itself is
      // complete and only its confirmation is in doubt.
      EXPECT_EQ(ostrel::testing::readWholeBytes(published[0]), ostrel::testing::readWholeBytes(copy));
    } else {
      EXPECT_THAT(published, IsEmpty());
    }
  }
  const std::vector<Json> completed = recordsNamed("delivery_completed");
  // Records come in the order of the rows, one each; the count is checked first because the loop
  // uses one index for both.
  ASSERT_EQ(completed.size(), std::size(faults));
  for (std::size_t i = 0; i < completed.size(); ++i) {
    EXPECT_EQ(completed[i]["error"]["chain"][0]["code"], faults[i].code) << faults[i].what;
  }
}

TEST_F(CaptureDeliveryTest, ARecipeWithANumberJSONCannotHoldFailsTheDeliveryInsteadOfStoringNull) {
  presentCapture();
  // JSON has no way to write this value, and a null in its place would look like a statistic that
  // was never measured.
  givenSignalStatistics(state(), Json{{"median", std::numeric_limits<double>::quiet_NaN()}});
  const std::filesystem::path folder = chosenFolder("nan");
  awaitDelivery(folder, 2);
  deliver();

  EXPECT_THAT(entriesOf(folder), IsEmpty());
  // The recipe is turned into text before any file is touched, so the failure leaves neither an
  // image nor an archive folder.
  EXPECT_FALSE(std::filesystem::exists(archive()));
  ASSERT_EQ(presenter_.sheets.size(), 1u);
  EXPECT_EQ(presenter_.sheets[0].detail,
            "Capture delivery presentation settings could not be saved as bounded JSON." + std::string(kAlertTail));
  const std::vector<Json> completed = recordsNamed("delivery_completed");
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0]["error"]["chain"][0], (Json{{"domain", "OstrelCaptureDeliveryErrorDomain"}, {"code", 1}}));
}

TEST_F(CaptureDeliveryTest, OnlyTheWaitingCalibratedCaptureIsDelivered) {
  presentCapture();
  const std::filesystem::path folder = chosenFolder("gates");

  // A capture the operator opened: nothing waits.
  controller_->deliverNewCaptureIfPending();
  // A waiting cycle folder other than the presented capture's stays waiting.
  awaitDelivery(folder, 0);
  // The helper has just marked the presented capture's own cycle as waiting; this replaces it with
  // a neighbouring folder, so that only the match between the two is missing.
  givenDeliveryPending(state(), capture_.sessionFolder / "other");
  controller_->deliverNewCaptureIfPending();
  // The mark stays, because that other cycle may still be presented and must then be delivered.
  EXPECT_EQ(state().delivery.pendingDeliveryCaptureURL(), capture_.sessionFolder / "other");
  // The capture on screen is not calibrated: it never reaches the folder.
  awaitDelivery(folder, 0);
  // Takes away the calibrated pixels but leaves the decoded image and the waiting mark, so
  // calibration is the only condition not met.
  canvas_.canvas().setExperimentalPixelData(nullptr, nullptr);
  controller_->deliverNewCaptureIfPending();

  EXPECT_EQ(queue_->pending(), 0u);
  EXPECT_FALSE(state().delivery.deliveryActive());
  EXPECT_THAT(entriesOf(folder), IsEmpty());
  // Asked last, since reading the records ends the journal.
  EXPECT_THAT(recordsNamed("delivery_started"), IsEmpty());
}

// Publishing the image and counting the cycle are separate decisions: the file reaches the folder
// in each row, but only the first advances the run.
TEST_F(CaptureDeliveryTest, AnAutomaticCycleCountsAsDeliveredOnlyWhenExactlyOneNewCycleWasSavedCleanly) {
  presentCapture();
  struct Cycle {
    const char* what;
    std::uint64_t completed;
    std::uint64_t delivered;
    bool receiverSucceeded;
    bool renderFailed;
    bool succeeds;
  };
  // The completed cycle must be the delivered one plus one: 3 after 2 counts, while 3 after 1
  // would pass over cycle 2. The last two rows keep the good numbers and spoil one other condition
  // each.
  const Cycle cycles[] = {
      {"cycle 3 right after cycle 2", 3, 2, true, false, true},
      {"two cycles ahead of the last delivery", 3, 1, true, false, false},
      {"the receiver did not report a persisted success", 3, 2, false, false, false},
      {"the display render failed", 3, 2, true, true, false},
  };
  for (const Cycle& cycle : cycles) {
    SCOPED_TRACE(cycle.what);
    AutomaticRunState& automatic = state().automatic;
    // The run is set up anew in each row, because an unsuccessful row leaves it paused.
    givenFreshAutomaticRun(automatic);
    givenDeliveryPending(automatic);
    givenContextCommitted(automatic);
    givenCommittedCycle(automatic, cycle.completed);
    givenCompletedCycle(automatic, cycle.completed);
    givenDeliveredCycle(automatic, cycle.delivered);
    givenReportedCaptureSuccess(state(), cycle.receiverSucceeded);
    givenReportedEvidencePersisted(state());
    givenImageSeen(state());
    if (cycle.renderFailed) canvas_.renderer().recordRenderFailure();
    const std::filesystem::path folder = chosenFolder(cycle.what);
    awaitDelivery(folder, 0);
    deliver();

    EXPECT_EQ(entriesOf(folder).size(), 1u);  // published either way
    EXPECT_EQ(automatic.deliverySucceeded(), cycle.succeeds);
    // Without success the index stays where it was, so the cycle is not recorded as delivered.
    EXPECT_EQ(automatic.deliveredCycleIndex(), cycle.succeeds ? cycle.completed : cycle.delivered);
    // The run pauses instead of going on to another exposure while a cycle is unaccounted for.
    EXPECT_EQ(automatic.paused(), !cycle.succeeds);
    // From here to the exposure and image marks, the bookkeeping is cleared in all rows alike, so
    // no leftover of this cycle is taken for part of the next.
    EXPECT_FALSE(automatic.deliveryPending());
    EXPECT_FALSE(automatic.contextCommitted());
    EXPECT_FALSE(automatic.finalizingDelivery());
    EXPECT_TRUE(automatic.waitingForTarget());
    EXPECT_FALSE(state().cycle.exposureDetected());
    EXPECT_FALSE(state().cycle.receivedImageData());
    // The folder export did work, so a run that pauses for one of these reasons must not report a
    // failed destination.
    EXPECT_FALSE(state().delivery.destinationFailed());
    if (cycle.renderFailed) {
      EXPECT_EQ(controller_->captureStatus().capturePhase, OstrelCapturePhase::kAttention);
      EXPECT_EQ(presenter_.shown.sessionLabel, "Folder export complete · Display processing failed");
    }
  }
}

TEST_F(CaptureDeliveryTest, AStoredImageCarriesItsRetrievalInTheRecipeAndEndsTheDownload) {
  SyntheticCaptureOptions options;
  // The cycle folder is written as one read out of the docked sensor's memory, which gives its
  // manifest the retrieval time checked below.
  options.dockedRetrieval = true;
  presentCapture(options);
  const Json recipe = controller_->presentationRecipe();
  EXPECT_EQ(recipe["acquisitionSource"], "sensor-memory-retrieval");
  // Only the time of retrieval is known; the recipe says so outright, so that the retrieval time
  // is not mistaken for the time of exposure.
  EXPECT_EQ(recipe["originalCaptureTimeKnown"], false);
  EXPECT_EQ(recipe["storedImageTransport"], "docked-usb");
  EXPECT_EQ(recipe["retrievedAtUTC"], capture_.manifest["retrievedAtUTC"]);
  EXPECT_EQ(recipe["sourceSessionDirectory"], capture_.sessionFolder.filename().string());
  EXPECT_EQ(recipe["calibrated"], true);
  EXPECT_EQ(recipe["calibratedPreRepairMedian"], calibratedResult(capture_)->preRepairMedian);
  EXPECT_EQ(recipe["windowCenter"], 30000.0);
  // Half the width lies on each side of the centre: 30000 - 20000 = 10000 and 30000 + 20000 =
  // 50000.
  EXPECT_EQ(recipe["displayWindowLow"], 10000.0);
  EXPECT_EQ(recipe["displayWindowHigh"], 50000.0);

  // The download is still marked active here, with its exit verified and its success and evidence
  // reported; the delivery's end is then the one step left to close it.
  givenStoredDownloadActive(state());
  givenStoredDownloadExitVerified(state());
  givenReportedCaptureSuccess(state());
  givenReportedEvidencePersisted(state());
  awaitDelivery(chosenFolder("stored"), 0);
  deliver();
  const StoredDownloadState& stored = state().storedDownload;
  EXPECT_FALSE(stored.storedDownloadActive);
  // Success does not free the sensor for the next step at once: the state goes on waiting until it
  // has been docked again.
  EXPECT_TRUE(stored.storedDownloadAwaitingRedock);
  EXPECT_TRUE(stored.storedDownloadSucceeded);
  // The archived recipe is read back as well, because that copy stays with the image after the
  // state is gone.
  const Json archived = readJSON(archive() / entriesOf(chosen("stored")).at(0).stem() / "presentation.json");
  EXPECT_EQ(archived["recipe"]["acquisitionSource"], "sensor-memory-retrieval");
}

TEST_F(CaptureDeliveryTest, AWirelessCapturesRecipeHasNoRetrievalKeys) {
  presentCapture();
  const Json recipe = controller_->presentationRecipe();
  // The keys must be absent, not null or false, so that their presence alone marks a stored image.
  for (const char* key : {"acquisitionSource", "originalCaptureTimeKnown", "storedImageTransport", "retrievedAtUTC"}) {
    EXPECT_FALSE(recipe.contains(key)) << key;
  }
  // The fixture set the window itself instead of leaving the automatic one, and the recipe records
  // that difference.
  EXPECT_EQ(recipe["displayWindowSource"], "manual");
  EXPECT_EQ(recipe["signalStatistics"], (Json{{"median", 1834}, {"p99", 3720.5}}));
}

}  // namespace
}  // namespace ostrel::studio::testing
