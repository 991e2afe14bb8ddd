// Opening captures written by the synthetic receiver fixture: the whole road
// from the file to the calibrated canvas, every way it can fail, and a
// second open overtaking the first.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/digest.h"
#include "common/json.h"
#include "common/small_file.h"
#include "imaging/calibration/calibration_profile.h"
#include "imaging/calibration/calibration_store.h"
#include "imaging/payload/decoded_image.h"
#include "protocol/manifest_keys.h"
#include "studio/capture/capture_decode_step.h"
#include "studio/shell/launch_configuration.h"
#include "tests/studio/control/capture_opening_fixture.h"
#include "tests/studio/control/given_capture_state.h"

namespace ostrel::studio::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// These texts are compared whole with the tool tip of the note under the canvas, so a change to
// the wording the controller shows has to be made here as well.
constexpr const char* kManifestRejected =
    "Requires a complete same-folder native manifest, matching payload hash, supported sensor identity, and that "
    "sensor's pinned private QCF.";
constexpr const char* kNoCalibrationFile = "No calibration file is available for this sensor.";

// Removing the path first means a link there would be replaced, not written through to its target.
// A path that does not exist yet is fine too, which is how the orientation documents are created.
void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::remove(path);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Copies the matches in journal order, so index 0 is the earliest record. The overtaking tests
// rely on that order to tell which road finished first. With no match the result is empty, and a
// caller's at(0) throws, which fails the test.
std::vector<Json> recordsNamed(const std::vector<Json>& records, std::string_view event) {
  std::vector<Json> named;
  std::copy_if(records.begin(), records.end(), std::back_inserter(named),
               [&](const Json& record) { return record["event"] == event; });
  return named;
}

// What the table prepares: the capture on disk, and the path to open.
struct Prepared {
  // The expected side of the checks: its payload path and decoded samples are what a successful
  // open has to show.
  SyntheticCapture capture;
  // Kept apart from the capture because a case may open the payload file, a link to the capture or
  // a path that does not exist.
  std::filesystem::path open;
};

// The trailing members have defaults, so a case that expects success stops after its prepare
// function.
struct RoadCase {
  std::string name;
  // Runs after the calibration store has been set up and before the files on disk are recorded. A
  // case can therefore remove or damage the calibration file, and that damage counts as part of
  // the originals.
  std::function<Prepared(const std::filesystem::path& root, const std::filesystem::path& calibration)> prepare;
  // Empty: the capture is presented. Else the failing record and its reason.
  std::string failedEvent{};
  // Compared with the reason field of the one record named by failedEvent; not looked at for a
  // capture that is presented.
  std::string reason{};
  // Left empty, the tool tip is not checked, as for the calibration file with a changed digest.
  // Decode failures do not compare it either.
  std::string noteToolTip{};  // the detail a presentation failure shows
};

Prepared goodCapture(const std::filesystem::path& root, bool folder) {
  SyntheticCapture capture = writeSyntheticCycleFolder(root);
  // Copied out before the capture is moved into the result, since its paths cannot be relied on
  // after the move.
  const std::filesystem::path open = folder ? capture.cycleFolder : capture.payloadPath;
  return {std::move(capture), open};
}

TEST_F(CaptureOpeningTest, OpensOnlyWhatCalibratesAndLeavesEveryOriginalUntouched) {
  using Root = const std::filesystem::path&;
  const std::vector<RoadCase> cases{
      {"a cycle folder", [](Root root, Root) { return goodCapture(root, true); }},
      {"its payload file", [](Root root, Root) { return goodCapture(root, false); }},
      {"a manifest naming another payload",
       [](Root root, Root) {
         Prepared prepared = goodCapture(root, true);
         Json manifest = prepared.capture.manifest;
         // Sixty-four hex digits have the shape of a real SHA-256, so the manifest stays well
         // formed and only the mismatch with the payload can cause the rejection.
         manifest[std::string(protocol::manifest::kImagePayloadSha256)] = std::string(64, 'a');
         const std::string text = manifest.dump(2);
         writeBytes(prepared.capture.manifestPath, std::vector<std::uint8_t>(text.begin(), text.end()));
         return prepared;
       },
       "calibration_failed", "manifest_rejected", kManifestRejected},
      {"a sensor the store has no file for",
       [](Root root, Root) {
         SyntheticCaptureOptions options;
         // Only the serial differs from the good capture. Its payload still decodes, and the road
         // ends when no profile is found for that serial.
         options.sensorSerial = "S0000777";
         SyntheticCapture capture = writeSyntheticCycleFolder(root, options);
         const std::filesystem::path open = capture.cycleFolder;
         return Prepared{std::move(capture), open};
       },
       "calibration_failed", "profile_unavailable", kNoCalibrationFile},
      {"a missing calibration file",
       [](Root root, Root calibration) {
         // Calibration files are named after the sensor serial. A known sensor without its file
         // has to fail with the same reason and text as an unknown sensor.
         std::filesystem::remove(calibration / (std::string(kDevelopmentSensorSerial) + ".qcf"));
         return goodCapture(root, true);
       },
       "calibration_failed", "profile_unavailable", kNoCalibrationFile},
      {"a calibration file whose digest is not the known one",
       [](Root root, Root calibration) {
         const std::filesystem::path file = calibration / (std::string(kDevelopmentSensorSerial) + ".qcf");
         std::vector<std::uint8_t> bytes = *readSmallRegularFile(file, 64 << 20);
         // XOR with a nonzero value always changes the byte, while the length stays the same. The
         // file is still there to be read, so the expected reason is a rejection and not an
         // unavailable profile.
         bytes[bytes.size() / 2] ^= 0x5A;
         writeBytes(file, bytes);
         return goodCapture(root, true);
       },
       "calibration_failed", "calibration_rejected", ""},
      {"a truncated payload",
       [](Root root, Root) {
         Prepared prepared = goodCapture(root, true);
         std::vector<std::uint8_t> bytes = prepared.capture.payload;
         // The shortened payload no longer matches the manifest's hash either, but decoding comes
         // before calibration, so the expected event is decode_failed and calibration never
         // starts.
         bytes.resize(bytes.size() - 100);
         writeBytes(prepared.capture.payloadPath, bytes);
         prepared.capture.payload = bytes;
         return prepared;
       },
       "decode_failed", "decode_or_analysis_rejected"},
      {"a folder that is a symbolic link",
       [](Root root, Root) {
         Prepared prepared = goodCapture(root, true);
         // The link points at a complete, good capture, so the link itself is the only possible
         // cause of the failure.
         std::filesystem::create_directory_symlink(prepared.capture.cycleFolder, root / "linked-capture");
         prepared.open = root / "linked-capture";
         return prepared;
       },
       "decode_failed", "payload_unavailable_or_oversize"},
      {"a payload that is a symbolic link",
       [](Root root, Root) {
         Prepared prepared = goodCapture(root, true);
         // The link keeps the usual payload file name, so the refusal cannot be due to the name.
         std::filesystem::create_symlink(prepared.capture.payloadPath, root / "image-payload.bin");
         prepared.open = root / "image-payload.bin";
         return prepared;
       },
       "decode_failed", "payload_unavailable_or_oversize"},
      {"a missing path",
       [](Root root, Root) {
         // A good capture is written beside the missing path, and the checks on the original files
         // then show that it was left alone.
         return Prepared{writeSyntheticCycleFolder(root), root / "gone"};
       },
       "decode_failed", "payload_unavailable_or_oversize"},
  };

  // Holds one entry per case, in the order of the cases. The second loop uses the same index to
  // find the journal records of each open.
  std::vector<std::uint64_t> generations;
  for (const RoadCase& test : cases) {
    SCOPED_TRACE(test.name);
    const ostrel::testing::TemporaryFolder root;
    const std::filesystem::path calibration = root / "calibration";
    // Each case gets its own store, so a calibration file damaged by one case cannot affect the
    // next. The background queue stays the same one, because settle() runs the work of that queue.
    controller_->setCaptureServices(
        CaptureServices{background_, developmentCalibrationStore(calibration), nullptr, std::nullopt});
    const Prepared prepared = test.prepare(root.path(), calibration);
    // Taken after prepare, so deliberate damage is part of the baseline. The calibration folder
    // lies below root, so its files are covered as well.
    const auto originals = filesBelow(root.path());
    // The presenter is shared by all cases and its sheets pile up, so only the growth during this
    // open says anything.
    const std::size_t sheetsBefore = presenter_.sheets.size();

    open(prepared.open);
    // Read after the open has settled and before the next case opens another capture, so it is the
    // generation of this case's decode.
    generations.push_back(state().generations.decodeGeneration().value());

    // Paths and bytes are both compared, so a file that was added, removed or rewritten during the
    // open fails the case.
    EXPECT_EQ(filesBelow(root.path()), originals);
    EXPECT_FALSE(state().presentation.decodeInProgress());
    const auto& texts = presenter_.shown.captureTexts;
    if (test.failedEvent.empty()) {
      // The canvas image is dereferenced below, so the test has to stop here if nothing was
      // presented.
      ASSERT_TRUE(canvas().showsCalibratedPixels());
      EXPECT_EQ(canvas().decodedImage(), state().presentation.decoded());
      EXPECT_TRUE(std::ranges::equal(canvas().decodedImage()->samples(), prepared.capture.decoded->samples()));
      EXPECT_TRUE(controller_->hasCurrentCalibratedResult());
      EXPECT_NE(controller_->captureStatus().capturePhase, OstrelCapturePhase::kAttention);
      // The represented file is the payload even when the cycle folder was opened.
      EXPECT_EQ(presenter_.shown.representedFile, prepared.capture.payloadPath);
      EXPECT_EQ(texts.at(CaptureText::SourceTitle), "Wireless sensor image");
      EXPECT_EQ(texts.at(CaptureText::Dimensions), "950 × 1350 pixels");
      EXPECT_EQ(presenter_.shown.sessionLabel, "Offline · Saved capture");
      EXPECT_FALSE(presenter_.shown.calibrationViewerNoteVisible);
      EXPECT_EQ(state().presentation.calibratedDisplayWindowSource(), "automatic-percentile");
      continue;
    }
    // The controller is shared and the first two cases present an image, so this also proves that
    // a failed open does not leave an earlier capture on the canvas.
    EXPECT_EQ(canvas().decodedImage(), nullptr);
    EXPECT_FALSE(canvas().showsCalibratedPixels());
    EXPECT_EQ(controller_->captureStatus().capturePhase, OstrelCapturePhase::kAttention);
    EXPECT_TRUE(presenter_.shown.openButtonEnabled);
    if (test.failedEvent == "decode_failed") {
      EXPECT_EQ(texts.at(CaptureText::SourceTitle), "Unable to open capture");
      EXPECT_EQ(texts.at(CaptureText::SourceDetail),
                "The payload could not be decoded. Original files have been preserved.");
      EXPECT_EQ(presenter_.shown.sessionLabel, "Saved data · Validation failed");
      // Exactly one sheet per failed decode; the assertion also guards the back() call that
      // follows.
      ASSERT_EQ(presenter_.sheets.size(), sheetsBefore + 1);
      EXPECT_EQ(presenter_.sheets.back().message, "Capture could not be decoded");
      // Nothing is being prepared any more: the note under the canvas goes.
      EXPECT_EQ(presenter_.shown.calibrationViewerNote, "");
      EXPECT_FALSE(presenter_.shown.calibrationViewerNoteVisible);
    } else {
      EXPECT_EQ(texts.at(CaptureText::SourceTitle), "Calibrated image unavailable");
      EXPECT_EQ(texts.at(CaptureText::SourceDetail),
                "Original capture preserved. No uncalibrated image was displayed or exported.");
      EXPECT_EQ(presenter_.shown.calibrationViewerNote, "Calibrated image unavailable · original preserved");
      EXPECT_TRUE(presenter_.shown.calibrationViewerNoteVisible);
      if (!test.noteToolTip.empty()) {
        EXPECT_EQ(presenter_.shown.calibrationViewerNoteToolTip, test.noteToolTip);
      }
      EXPECT_EQ(presenter_.shown.sessionLabel, "Capture preserved · Calibration needs attention");
      // A calibration failure is told by the note and the texts alone, without a sheet.
      EXPECT_EQ(presenter_.sheets.size(), sheetsBefore);
      EXPECT_EQ(state().presentation.experimentalCalibrationResult(), nullptr);
    }
  }

  // Each open's road in the journal, told apart by its decode generation.
  const std::vector<Json> records = runRecords();
  for (std::size_t index = 0; index < cases.size(); ++index) {
    const RoadCase& test = cases[index];
    SCOPED_TRACE(test.name);
    std::vector<Json> road;
    // Phase changes are left out because the exact event lists below describe only the decode and
    // calibration steps.
    std::copy_if(records.begin(), records.end(), std::back_inserter(road), [&](const Json& record) {
      return record["fields"]["decodeGeneration"] == generations[index] &&
             record["event"] != "acquisition_phase_changed";
    });
    if (test.failedEvent.empty()) {
      EXPECT_THAT(eventNames(road),
                  ElementsAre("decode_started", "decode_completed", "calibration_started", "calibration_completed"));
      continue;
    }
    const auto failed = recordsNamed(road, test.failedEvent);
    ASSERT_EQ(failed.size(), 1U);
    EXPECT_EQ(failed[0]["fields"]["reason"], test.reason);
    EXPECT_TRUE(failed[0]["fields"]["error"].is_object());
    // A payload that was never read has no error value to summarise.
    if (test.reason == "payload_unavailable_or_oversize") {
      EXPECT_EQ(failed[0]["fields"]["error"], (Json{{"chain", Json::array()}, {"chainTruncated", 0}}));
    }
    if (test.failedEvent == "decode_failed") {
      EXPECT_THAT(eventNames(road), ElementsAre("decode_started", "decode_failed"));
    } else {
      // A failed calibration leaves two records: one for the calibration itself and one for the
      // presentation that could not follow.
      EXPECT_THAT(eventNames(road), ElementsAre("decode_started", "decode_completed", "calibration_started",
                                                "calibration_failed", "calibrated_presentation_failed"));
    }
  }
}

TEST_F(CaptureOpeningTest, AReviewPathGivenAtLaunchIsOpenedByItsBytesEvenWhenNotUTF8) {
  SyntheticCaptureOptions options;
  // In UTF-8 the byte E9 opens a three-byte sequence, and no continuation byte follows it here. A
  // road that passed the path through UTF-8 text could not keep it intact.
  options.sessionName = "session-caf\xE9";  // Latin-1, not UTF-8
  const SyntheticCapture capture = writeSyntheticCycleFolder(captures_.path(), options);
  // A named string is needed because argv keeps a pointer into it until the arguments have been
  // parsed.
  const std::string path = capture.cycleFolder.string();
  const char* argv[] = {"OstrelStudio", path.c_str(), nullptr};
  // The arguments have to be handed over before launching finishes. The count of 2 leaves out the
  // closing null, as in main.
  controller_->configureForLaunchArguments(launchArgumentsOf(2, argv));
  controller_->applicationDidFinishLaunching();
  settle();

  ASSERT_TRUE(canvas().showsCalibratedPixels());
  EXPECT_EQ(state().presentation.payloadURL(), capture.payloadPath);
  EXPECT_EQ(presenter_.shown.representedFile, capture.payloadPath);
  EXPECT_THAT(presenter_.sheets, IsEmpty());
}

TEST_F(CaptureOpeningTest, ASuccessfulRoadShowsItsTextsAndJournalsItsFigures) {
  const SyntheticCapture capture = writeSyntheticCycleFolder(captures_.path());
  open(capture.cycleFolder);
  ASSERT_TRUE(canvas().showsCalibratedPixels());

  const auto [smallest, largest] = std::ranges::minmax(capture.decoded->samples());
  const auto& texts = presenter_.shown.captureTexts;
  EXPECT_EQ(texts.at(CaptureText::Range),
            "12-bit raw · Range " + std::to_string(smallest) + "–" + std::to_string(largest));
  char storage[64];
  // The unit is 1000 bytes, not 1024: a payload of 1,250,000 bytes would read "1250.0 KB payload".
  std::snprintf(storage, sizeof storage, "%.1f KB payload · 16-bit pixels",
                static_cast<double>(capture.payload.size()) / 1000.0);
  EXPECT_EQ(texts.at(CaptureText::Storage), storage);
  EXPECT_EQ(texts.at(CaptureText::SourceDetail),
            "Complete payload · Native decoding\nSensor identity retained in private logs");
  // One bin for each value of a 12-bit sample: 2 to the power of 12 is 4096.
  EXPECT_EQ(state().presentation.displayHistogram().size(), 4096U);
  EXPECT_EQ(state().presentation.decodedRawSHA256(), lowercaseSHA256Hex(capture.decoded->pixelData()));

  const auto result = state().presentation.experimentalCalibrationResult();
  const std::vector<Json> records = runRecords();
  const Json decoded = recordsNamed(records, "decode_completed").at(0)["fields"];
  EXPECT_EQ(decoded["payloadBytes"], capture.payload.size());
  EXPECT_EQ(decoded["payloadSHA256"], lowercaseSHA256Hex(capture.payload));
  EXPECT_TRUE(decoded["rawMedian"].is_number());
  EXPECT_GE(decoded["durationSeconds"].get<double>(), 0.0);
  const Json started = recordsNamed(records, "calibration_started").at(0)["fields"];
  // The median found while decoding has to reach the calibration unchanged, so the two records
  // must agree.
  EXPECT_EQ(started["rawMedian"], decoded["rawMedian"]);
  const Json calibrated = recordsNamed(records, "calibration_completed").at(0)["fields"];
  EXPECT_EQ(calibrated["sensorSerial"], kDevelopmentSensorSerial);
  // The same payload digest in both records ties the calibrated result to the bytes that were
  // decoded.
  EXPECT_EQ(calibrated["payloadSHA256"], decoded["payloadSHA256"]);
  EXPECT_EQ(calibrated["qcfSHA256"], result->qcfSHA256);
  EXPECT_EQ(calibrated["calibratedSHA256"], result->calibratedSHA256);
  EXPECT_EQ(calibrated["algorithm"], "ostrel-native-1");
  EXPECT_EQ(calibrated["calibratedPreRepairMedian"], result->preRepairMedian);
  EXPECT_EQ(calibrated["interpolationColumnCount"], result->interpolationColumnCount);
}

TEST_F(CaptureOpeningTest, TheHistogramPlotShowsTheDecodedCountsAndMedianUntilTheNextOpen) {
  const SyntheticCapture capture = writeSyntheticCycleFolder(captures_.path());
  open(capture.cycleFolder);
  const auto& shown = presenter_.shown;
  const std::vector<std::uint64_t>& counts = state().presentation.displayHistogram();
  ASSERT_EQ(counts.size(), 4096U);
  // The plot data is the raw memory of the counts: 4096 bins of 8 bytes each make 32768 bytes.
  ASSERT_EQ(shown.rawHistogramData.size(), 32768U);
  EXPECT_EQ(std::memcmp(shown.rawHistogramData.data(), counts.data(), shown.rawHistogramData.size()), 0);
  const Json median = rawMedianOf(state().presentation.signalStatistics());
  ASSERT_TRUE(median.is_number());
  EXPECT_EQ(shown.rawHistogramMedian, median.get<double>());

  // A new open forgets the histogram at once; the median stays, undrawn.
  controller_->loadCaptureURL(capture.cycleFolder);
  // Neither queue has run since the call, so loadCaptureURL itself must have cleared the data. The
  // variable shown is a reference and sees the change at once.
  EXPECT_TRUE(shown.rawHistogramData.empty());
  EXPECT_EQ(shown.rawHistogramMedian, median.get<double>());
}

// Adds what a race between two opens needs: captures in separate folders, and a check of which of
// them is on the canvas.
class OvertakingOpenTest : public CaptureOpeningTest {
 protected:
  SyntheticCapture captureIn(std::string_view name, std::uint32_t seed) {
    std::filesystem::create_directory(captures_ / name);
    SyntheticCaptureOptions options;
    // The seed sets the pixels of the two captures apart; without that, comparing samples could
    // not tell which one is shown.
    options.noiseSeed = seed;
    return writeSyntheticCycleFolder(captures_ / name, options);
  }

  void expectShown(const SyntheticCapture& capture) {
    // An assertion in a helper leaves only the helper, not the calling test. It is enough to
    // protect the dereference on the next line.
    ASSERT_TRUE(canvas().showsCalibratedPixels());
    EXPECT_TRUE(std::ranges::equal(canvas().decodedImage()->samples(), capture.decoded->samples()));
    EXPECT_EQ(state().presentation.payloadURL(), capture.payloadPath);
    EXPECT_TRUE(controller_->hasCurrentCalibratedResult());
  }
};

TEST_F(OvertakingOpenTest, ASecondOpenWinsOverASlowFirstDecodeWhoseRecordsAreStillWritten) {
  const SyntheticCapture first = captureIn("first", 3);
  const SyntheticCapture second = captureIn("second", 11);
  controller_->loadCaptureURL(first.cycleFolder);
  controller_->loadCaptureURL(second.cycleFolder);
  // Both decodes must be waiting at once, or running the newest first would not reverse their
  // order.
  ASSERT_EQ(background_->pending(), 2U);

  // The second's decode and calibration finish before the first's decode.
  background_->runNewest();
  // Main work turns the finished decode into a queued calibration, which is then the newest
  // background job. Without this step the next runNewest() would take the first capture's decode.
  executor_.runUntilIdle();
  background_->runNewest();
  executor_.runUntilIdle();
  expectShown(second);
  // Now the first decode finishes late. It may write its record but must not change what is shown.
  settle();
  expectShown(second);

  const std::vector<Json> records = runRecords();
  const auto decodes = recordsNamed(records, "decode_completed");
  ASSERT_EQ(decodes.size(), 2U);
  // The journal follows the order of finishing, so generation 2, the second open, comes before
  // generation 1.
  EXPECT_EQ(decodes[0]["fields"]["decodeGeneration"], 2);
  EXPECT_EQ(decodes[1]["fields"]["decodeGeneration"], 1);
  // Only the second capture was calibrated; a decode that has been overtaken does not start a
  // calibration.
  EXPECT_EQ(recordsNamed(records, "calibration_started").size(), 1U);
}

TEST_F(OvertakingOpenTest, ACalibrationFinishingAfterANewerOpenIsDropped) {
  const SyntheticCapture first = captureIn("first", 3);
  const SyntheticCapture second = captureIn("second", 11);
  controller_->loadCaptureURL(first.cycleFolder);
  // Only the first capture's decode is queued at this point. The main work after it queues that
  // capture's calibration.
  background_->runNext();
  executor_.runUntilIdle();
  ASSERT_EQ(background_->pending(), 1U);  // the first's calibration

  controller_->loadCaptureURL(second.cycleFolder);
  background_->runNext();  // the first's calibration, now stale
  executor_.runUntilIdle();
  // The stale result must not reach the canvas, and the second capture has not been decoded yet,
  // so the canvas is empty.
  EXPECT_EQ(canvas().decodedImage(), nullptr);
  EXPECT_TRUE(state().presentation.decodeInProgress());
  settle();
  expectShown(second);

  const std::vector<Json> records = runRecords();
  const auto calibrations = recordsNamed(records, "calibration_completed");
  // Dropping a stale result affects the display only: its completion is still journalled, and it
  // comes first because it finished first.
  ASSERT_EQ(calibrations.size(), 2U);
  EXPECT_EQ(calibrations[0]["fields"]["decodeGeneration"], 1);
}

TEST_F(CaptureOpeningTest, TakesTheOrientationBesideThePayloadElseFromTheFolderAbove) {
  struct OrientationCase {
    std::string name;
    // Without a value no document is written beside the payload, and the one in the folder above
    // applies.
    std::optional<std::string> cycleDocument;
    bool mirrored;
    bool verticallyMirrored;
    unsigned turns;
  };
  // A document beside the payload replaces the one above as a whole. In the last case
  // horizontalFlip is absent and stays false although the folder above says true. Its verticalFlip
  // of 2 counts as true, and 4 quarter turns are a full circle and come out as 0.
  const std::vector<OrientationCase> cases{
      {"only the folder above has one", std::nullopt, true, false, 1},
      {"an unreadable document beside the payload does not lead above", "{not json", false, false, 0},
      {"the document beside the payload, read leniently", R"({"verticalFlip": 2, "clockwiseQuarterTurns": 4})", false,
       true, 0},
  };
  for (const OrientationCase& test : cases) {
    SCOPED_TRACE(test.name);
    const ostrel::testing::TemporaryFolder root;
    const SyntheticCapture capture = writeSyntheticCycleFolder(root.path());
    const std::string above = R"({"horizontalFlip": true, "clockwiseQuarterTurns": 1})";
    // Written for every case, so a wrongly used fallback would show up as a mirrored image with
    // one turn.
    writeBytes(capture.sessionFolder / "display-orientation.json", {above.begin(), above.end()});
    if (test.cycleDocument) {
      writeBytes(capture.cycleFolder / "display-orientation.json",
                 {test.cycleDocument->begin(), test.cycleDocument->end()});
    }
    open(capture.cycleFolder);
    ASSERT_TRUE(canvas().showsCalibratedPixels());
    EXPECT_EQ(canvas().displaySettings().mirrored, test.mirrored);
    EXPECT_EQ(canvas().displaySettings().verticallyMirrored, test.verticallyMirrored);
    EXPECT_EQ(canvas().displaySettings().clockwiseQuarterTurns, test.turns);
    const Json current = controller_->currentOrientationSettings();
    EXPECT_EQ(current["horizontalFlip"], test.mirrored);
    EXPECT_EQ(current["clockwiseQuarterTurns"], test.turns);
    EXPECT_EQ(current["schemaVersion"], 1);
    EXPECT_EQ(current["displayOnly"], true);
  }
}

TEST_F(CaptureOpeningTest, OpenCaptureAsksForAFileOrFolderAndOpensTheChoice) {
  const SyntheticCapture capture = writeSyntheticCycleFolder(captures_.path());
  givenDeliveryActive(state());
  controller_->openCapture();
  // While a delivery is active the chooser must not even appear.
  EXPECT_THAT(presenter_.chooserRequests, IsEmpty());

  givenDeliveryActive(state(), false);
  // The two answers serve two calls: the first openCapture() is cancelled and the second receives
  // the folder.
  presenter_.chooserAnswers.push_back(std::nullopt);  // cancelled
  presenter_.chooserAnswers.push_back(capture.cycleFolder);
  controller_->openCapture();
  // A cancelled choice must not queue a decode.
  EXPECT_EQ(background_->pending(), 0U);
  controller_->openCapture();
  settle();

  // Two requests for three calls: the call made during the active delivery added none.
  ASSERT_EQ(presenter_.chooserRequests.size(), 2U);
  const FileChooserRequest& request = presenter_.chooserRequests[0];
  EXPECT_TRUE(request.chooseFiles);
  EXPECT_TRUE(request.chooseFolders);
  EXPECT_EQ(request.prompt, "Open capture");
  EXPECT_EQ(request.message,
            "Choose a capture folder or its image-payload.bin file. Opening saved data does not access the sensor.");
  EXPECT_TRUE(canvas().showsCalibratedPixels());
}

TEST_F(CaptureOpeningTest, ANewCaptureIsCalibratedOnlyWithTheProfileHeldForIt) {
  struct HeldCase {
    std::string name;
    std::string manifestSerial;
    // When false, the profile is held for the session folder, so that only the folder fails to
    // match.
    bool heldForThisFolder;
    bool presented;
  };
  const std::vector<HeldCase> cases{
      {"held for its folder and sensor", std::string(kDevelopmentSensorSerial), true, true},
      {"held for another folder", std::string(kDevelopmentSensorSerial), false, false},
      {"held for another sensor", "S0000777", true, false},
  };
  // Fetched from the fixture's store before the loop replaces the services with a store that has
  // no files.
  const OstrelCalibrationProfile::Pointer profile = store_->profileForSensorSerial(kDevelopmentSensorSerial);
  ASSERT_NE(profile, nullptr);
  for (const HeldCase& test : cases) {
    SCOPED_TRACE(test.name);
    const ostrel::testing::TemporaryFolder root;
    // A store without files: a new capture must never need it.
    std::filesystem::create_directory(root / "empty-store");
    controller_->setCaptureServices(CaptureServices{
        background_,
        std::make_shared<const OstrelCalibrationStore>(std::vector<std::filesystem::path>{root / "empty-store"},
                                                       OstrelKnownProfileTable::builtIn()),
        nullptr, root / "Ostrel Studio"});
    // As when the capture's receiver run started.
    controller_->snapshotCaptureDeliveryPreferences();
    SyntheticCaptureOptions options;
    options.sensorSerial = test.manifestSerial;
    const SyntheticCapture capture = writeSyntheticCycleFolder(root.path(), options);
    // The pending delivery is what marks this folder as a new capture and not a saved one being
    // reopened.
    givenDeliveryPending(state(), capture.cycleFolder);
    // Appending an empty component adds a trailing separator. Such a path is not equal to the
    // plain one, so the match has to hold despite that difference.
    givenAcceptedProfile(state(), profile, test.heldForThisFolder ? capture.cycleFolder / "" : capture.sessionFolder);

    open(capture.cycleFolder);
    EXPECT_EQ(canvas().showsCalibratedPixels(), test.presented);
    if (test.presented) {
      // The presentation hands the capture on to its delivery, which publishes
      // it into the default capture folder.
      EXPECT_EQ(controller_->captureStatus().processingTotalSteps, 4U);
      EXPECT_FALSE(state().delivery.destinationFailed());
      EXPECT_EQ(filesBelow(root / "Ostrel Studio" / "Exports").size(), 1U);
    } else {
      EXPECT_EQ(presenter_.shown.calibrationViewerNoteToolTip, "No matching sensor calibration profile is installed.");
      // A capture that could not be calibrated must not stay queued for delivery.
      EXPECT_FALSE(state().delivery.pendingDeliveryCaptureURL().has_value());
    }
  }
}

}  // namespace
}  // namespace ostrel::studio::testing
