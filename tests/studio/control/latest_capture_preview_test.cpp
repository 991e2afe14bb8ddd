// The latest capture's preview: what a start-up finds and renders again in
// the background from the private captures folder, how every kind of
// failure reads, what a new capture or an opened one does to a restoration
// in flight, and when the preview stands in for the canvas.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/digest.h"
#include "common/json.h"
#include "imaging/delivery/display_snapshot.h"
#include "protocol/manifest_keys.h"
#include "studio/capture/latest_capture_restore_step.h"
#include "studio/controller/controller_state.h"
#include "studio/workspace/offscreen_workspace_canvas.h"
#include "tests/studio/control/capture_opening_fixture.h"

namespace ostrel::studio::testing {
namespace {

// These texts are compared word for word with what the controller reports, so a change of wording
// there has to be made here too.
constexpr const char* kPreviewHeld = "Calibrated image";
constexpr const char* kPreviewUnavailable = "Preview unavailable · Original preserved";
constexpr const char* kCalibratedUnavailable = "Calibrated image unavailable · Original preserved";
constexpr const char* kLatestUnavailable = "Latest capture unavailable · Originals preserved";
constexpr const char* kNoSavedCaptures = "No saved captures yet";
constexpr const char* kFullPreviewToolTip =
    "Saved calibrated preview. Display only; this does not change the next capture's orientation or the sensor's "
    "live status.";

// The old file is removed first, so the bytes go into a new file even if the old one was a link or
// could not be opened for writing.
void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::remove(path);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Writes the text as it is, with no newline added.
void writeText(const std::filesystem::path& path, const std::string& text) {
  writeBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// A payload that no longer decodes, with a manifest that vouches for its
// new bytes.
void damagePayload(const SyntheticCapture& capture) {
  // Keeps the first 64 bytes; the payload must be at least that long, or the range would run past
  // its end.
  std::vector<std::uint8_t> payload(capture.payload.begin(), capture.payload.begin() + 64);
  writeBytes(capture.payloadPath, payload);
  // Changes a copy, so the capture's own description keeps the values from before the damage.
  Json manifest = capture.manifest;
  // Digest and length both follow the shortened payload. If either were left as it was, the
  // capture could be refused for a mismatch and the decoding would not be put to the test.
  manifest[std::string(protocol::manifest::kImagePayloadSha256)] = lowercaseSHA256Hex(payload);
  manifest[std::string(protocol::manifest::kImagePayloadBytes)] = payload.size();
  writeText(capture.manifestPath, manifest.dump(2));
}

// One byte for each pixel and no padding between rows: 4 by 3 makes 12 bytes, all of the given
// value.
OstrelDisplaySnapshot greySnapshot(std::size_t width, std::size_t height, std::uint8_t value) {
  OstrelDisplaySnapshot snapshot;
  snapshot.width = width;
  snapshot.height = height;
  snapshot.bytesPerRow = width;
  snapshot.bytes.assign(width * height, value);
  return snapshot;
}

// Drives a restoration in two hand-run stages: the search on the background queue, then the
// off-screen render. Tests can stop between the two to look at the state or to interfere.
class LatestCapturePreviewTest : public CaptureOpeningTest {
 protected:
  void SetUp() override {
    // gtest calls just this override, so the base set-up has to be called from here, before its
    // members are used.
    CaptureOpeningTest::SetUp();
    // The support folder is passed in here; the restoration looks for captures in its Captures
    // subfolder.
    controller_->setCaptureServices(CaptureServices{background_, store_, nullptr, support()});
    presenter_.canvas = nullptr;  // no image open: the preview may stand in for the canvas
    // Gives the controller a working off-screen canvas on the test's executor, so that previews
    // are really rendered.
    presenter_.makeOffscreen = [this](double width, double height) -> std::unique_ptr<OffscreenCanvas> {
      return std::make_unique<OffscreenWorkspaceCanvas>(executor_, width, height);
    };
  }

  // This path is not created here, so a test starts without a captures folder unless it makes one
  // or saves a capture.
  std::filesystem::path support() const { return captures_ / "support"; }
  std::filesystem::path capturesFolder() const { return support() / "Captures"; }

  SyntheticCapture saveCapture(SyntheticCaptureOptions options = {}) {
    std::filesystem::create_directories(capturesFolder());
    return writeSyntheticCycleFolder(capturesFolder(), options);
  }

  const LatestCaptureState& latest() { return controller_->state().latestCapture; }

  // Runs the restoration's background step and hands its result over.
  void runSearch() {
    // The background goes first: its result is posted to the executor, which would otherwise find
    // nothing to deliver.
    background_->runAll();
    executor_.runUntilIdle();
  }

  // Lets the off-screen render and the picture made from it finish.
  void finishRendering() {
    // The renderer is held while a restoration is rendering, so its absence marks the end. With
    // none in flight the loop is skipped.
    while (latest().recentCaptureRenderer) {
      background_->runAll();
      executor_.runUntilIdle();
      // Without this check the wait below would be entered with nothing left to wait for.
      if (!latest().recentCaptureRenderer) break;
      // Rendering alternates between the two queues, so the wait ends when new background work
      // appears or the renderer is gone. If neither happens, the assertion leaves this helper and
      // the loop cannot spin for ever.
      ASSERT_TRUE(
          executor_.runUntil([this] { return background_->pending() != 0 || !latest().recentCaptureRenderer; }));
    }
    settle();
  }

  // The whole sequence for tests that need no look at the stages in between.
  void restore() {
    controller_->restoreLatestCapturePreview();
    runSearch();
    finishRendering();
  }
};

// Each case prepares a different captures folder and runs a whole restoration. The text must name
// the kind of failure, no picture or median may remain, and revealing must do nothing when no
// payload is held.
TEST_F(LatestCapturePreviewTest, EachFailureReadsAsWhatWentWrongAndKeepsOnlyARevealableOriginal) {
  struct Case {
    std::string name;
    std::function<void()> prepare;
    const char* detail;
    bool revealable;  // the payload stays as the latest one
  };
  const std::vector<Case> cases{
      {"no captures folder", [] {}, kNoSavedCaptures, false},
      {"an empty captures folder", [this] { std::filesystem::create_directories(capturesFolder()); }, kNoSavedCaptures,
       false},
      {"a captures folder reached through a symbolic link",
       [this] {
         // The link leads to a real but empty folder. Had it been followed, the text would be that
         // no captures are saved; the different text shows that the link itself was refused.
         std::filesystem::create_directories(captures_ / "elsewhere");
         std::filesystem::create_directories(support());
         std::filesystem::create_directory_symlink(captures_ / "elsewhere", capturesFolder());
       },
       kLatestUnavailable, false},
      // The search verifies the payload it returns, so a damaged one never
      // qualifies as the latest capture.
      {"a payload that does not decode", [this] { damagePayload(saveCapture()); }, kNoSavedCaptures, false},
      {"a sensor without a calibration profile",
       [this] {
         // The capture itself is good, so the search finds it and the failure comes later, at the
         // calibration. That is why the text speaks of the calibrated image and not of absent
         // captures.
         SyntheticCaptureOptions options;
         options.sensorSerial = "S0000777";
         saveCapture(options);
       },
       kCalibratedUnavailable, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both folders are cleared, since the link case makes one outside the support folder and each
    // case must start from nothing.
    std::filesystem::remove_all(support());
    std::filesystem::remove_all(captures_ / "elsewhere");
    c.prepare();
    // Emptied so that the last entry checked below belongs to this case.
    presenter_.latestPreviews.clear();

    restore();

    EXPECT_EQ(latest().latestCaptureDetail, c.detail);
    EXPECT_EQ(latest().latestCapturePreview, nullptr);
    EXPECT_EQ(latest().latestCaptureCalibratedMedian, std::nullopt);
    EXPECT_EQ(latest().latestCapturePayloadURL.has_value(), c.revealable);
    EXPECT_EQ(latest().recentCaptureRenderer, nullptr);
    // A failed restoration still has to tell the presenter, with shown set to false; an empty list
    // here would also make back() undefined.
    ASSERT_FALSE(presenter_.latestPreviews.empty());
    EXPECT_FALSE(presenter_.latestPreviews.back().shown);

    presenter_.revealed.clear();
    controller_->revealLatestCapture();
    EXPECT_EQ(presenter_.revealed.size(), c.revealable ? 1U : 0U);
  }
}

// Walks through a good restoration stage by stage: queued, searched, rendered, held and shown, and
// at last revealed.
TEST_F(LatestCapturePreviewTest, TheLatestGoodCaptureIsRenderedAgainOffTheMainThreadAndShownInPlaceOfTheCanvas) {
  const SyntheticCapture capture = saveCapture();
  // The expected median is worked out by the test's own calibration of the same capture, not read
  // back from the controller.
  const std::uint16_t median = calibrateSyntheticCapture(capture)->preRepairMedian;

  controller_->restoreLatestCapturePreview();
  // Nothing is searched, decoded or calibrated until the background runs.
  EXPECT_EQ(background_->pending(), 1U);
  EXPECT_EQ(latest().recentCaptureRenderer, nullptr);
  runSearch();
  ASSERT_NE(latest().recentCaptureRenderer, nullptr);
  // The size of the canvas used for rendering; the preview's size is checked below against the
  // decoded capture.
  EXPECT_EQ(presenter_.offscreenCanvasSizes.back(), std::make_pair(400.0, 400.0));
  finishRendering();

  ASSERT_NE(latest().latestCapturePreview, nullptr);
  EXPECT_EQ(latest().latestCapturePreview->width, capture.decoded->width());
  EXPECT_EQ(latest().latestCapturePreview->height, capture.decoded->height());
  EXPECT_EQ(latest().latestCaptureDetail, kPreviewHeld);
  EXPECT_EQ(latest().latestCaptureCalibratedMedian, median);
  EXPECT_EQ(latest().latestCapturePayloadURL, capture.payloadPath);
  EXPECT_TRUE(latest().latestCaptureStatistics.contains("rawMedian"));
  // The renderer is let go once the picture is held.
  EXPECT_EQ(latest().recentCaptureRenderer, nullptr);
  EXPECT_EQ(controller_->calibratedMedianForLatestCapture(), median);

  const LatestCapturePreviewDisplay& shown = presenter_.latestPreviews.back();
  EXPECT_TRUE(shown.shown);
  EXPECT_EQ(shown.image, latest().latestCapturePreview);
  EXPECT_EQ(shown.caption, "Last capture · Calibrated median " + std::to_string(median));
  EXPECT_EQ(shown.toolTip, kFullPreviewToolTip);

  controller_->revealLatestCapture();
  EXPECT_EQ(presenter_.revealed, std::vector<std::filesystem::path>{capture.payloadPath});
}

// A restoration is interrupted in one of its two stages, by a new capture or by an opened one. In
// both cases its late result must be dropped; what differs is whether something newer is held in
// its place.
TEST_F(LatestCapturePreviewTest, WhatHappensMeanwhileWinsOverARestorationInFlight) {
  // A good capture is on disk, so a restoration left alone would have a preview to show.
  saveCapture();
  // No file is created at this path; the test just checks that the path is remembered.
  const std::filesystem::path newPayload = captures_ / "new" / "image-payload.bin";
  const Json newStatistics{{"rawMedian", 1234}};
  struct Case {
    std::string name;
    bool afterSearch;  // while rendering, else while searching
    // Starting a decode is how these cases imitate an opened capture: it moves the generations on,
    // without a file being opened.
    std::function<void()> meanwhile;
    bool newCaptureHeld;
  };
  const std::vector<Case> cases{
      {"a new capture while it searches", false,
       [&] { controller_->rememberLatestCaptureBitmap(greySnapshot(4, 3, 7), newStatistics, newPayload, 900.0); },
       true},
      {"a new capture while it renders", true,
       [&] { controller_->rememberLatestCaptureBitmap(greySnapshot(4, 3, 7), newStatistics, newPayload, 900.0); },
       true},
      {"a capture opened while it searches", false, [&] { static_cast<void>(state().generations.startDecode()); },
       false},
      {"a capture opened while it renders", true, [&] { static_cast<void>(state().generations.startDecode()); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case remembered, since the controller is shared by all of them.
    state().latestCapture = LatestCaptureState{};
    controller_->restoreLatestCapturePreview();
    // If skipped, the search is still waiting in the background queue when the interruption comes.
    // If taken, the search has been delivered and the renderer is at work.
    if (c.afterSearch) {
      runSearch();
      ASSERT_NE(latest().recentCaptureRenderer, nullptr);
    }
    c.meanwhile();
    // Lets the outdated work run to its end, so that the checks see whether its result was ignored
    // and not merely late.
    runSearch();
    finishRendering();

    EXPECT_EQ(latest().recentCaptureRenderer, nullptr);
    if (c.newCaptureHeld) {
      ASSERT_NE(latest().latestCapturePreview, nullptr);
      // The width of 4 belongs to the grey picture, which tells it from the saved capture's
      // preview.
      EXPECT_EQ(latest().latestCapturePreview->width, 4U);
      EXPECT_EQ(latest().latestCapturePayloadURL, newPayload);
      EXPECT_EQ(latest().latestCaptureCalibratedMedian, 900.0);
      EXPECT_EQ(latest().latestCaptureDetail, kPreviewHeld);
    } else {
      EXPECT_EQ(latest().latestCapturePreview, nullptr);
      EXPECT_EQ(latest().latestCapturePayloadURL, std::nullopt);
      // No failure text either: a restoration overtaken by an opened capture ends silently.
      EXPECT_EQ(latest().latestCaptureDetail, "");
    }
  }
}

// Values of the wrong type must count as absent and not be converted. A fraction of 1.5 or a
// boolean true could turn into 1, and the text "2" into 2, yet each of these cases expects 0
// turns.
TEST_F(LatestCapturePreviewTest, OnlyAStrictOrientationRecordTurnsOrFlipsTheRestoredPreview) {
  struct Case {
    std::string name;
    Json orientation;
    unsigned turns;
    bool mirrored;
    bool verticallyMirrored;
  };
  const std::vector<Case> cases{
      {"three turns and both flips",
       Json{{"clockwiseQuarterTurns", 3}, {"horizontalFlip", true}, {"verticalFlip", true}}, 3, true, true},
      {"four turns", Json{{"clockwiseQuarterTurns", 4}}, 0, false, false},
      {"a fraction of a turn", Json{{"clockwiseQuarterTurns", 1.5}}, 0, false, false},
      {"turns given as a boolean", Json{{"clockwiseQuarterTurns", true}}, 0, false, false},
      {"turns given as text", Json{{"clockwiseQuarterTurns", "2"}}, 0, false, false},
      {"a flip given as 1", Json{{"horizontalFlip", 1}, {"verticalFlip", "true"}}, 0, false, false},
      {"not an object", Json::array({3, true}), 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Leaves this case's capture as the only one to be found.
    std::filesystem::remove_all(support());
    SyntheticCaptureOptions options;
    options.orientation = c.orientation;
    saveCapture(options);
    controller_->restoreLatestCapturePreview();
    runSearch();
    ASSERT_NE(latest().recentCaptureRenderer, nullptr);
    // Read while the renderer exists; finishRendering further down waits until it is gone.
    const CanvasDisplaySettings display = latest().recentCaptureRenderer->displaySettings();
    EXPECT_EQ(display.clockwiseQuarterTurns, c.turns);
    EXPECT_EQ(display.mirrored, c.mirrored);
    EXPECT_EQ(display.verticallyMirrored, c.verticallyMirrored);
    // The polarity is the operator's (inverted when none is stored), never the file's.
    EXPECT_TRUE(display.inverted);
    finishRendering();
    // An unusable orientation costs the turn or flip, not the preview.
    EXPECT_EQ(latest().latestCaptureDetail, kPreviewHeld);
  }
}

TEST(LatestCaptureOrientation, AStoredDownloadWithoutItsOwnRecordTakesItsSessionFolders) {
  ostrel::testing::TemporaryFolder root;
  // Each cycle folder lies in a session folder of its own, and just the session folder has an
  // orientation record. The one named capture takes that record; capture-000002 gets an empty
  // object, so the session's turns are not applied to it.
  for (const char* cycle : {"capture", "capture-000002"}) {
    SCOPED_TRACE(cycle);
    const std::filesystem::path session = root / (std::string("session-") + cycle);
    std::filesystem::create_directories(session / cycle);
    writeText(session / "display-orientation.json", R"({"clockwiseQuarterTurns": 2})");
    const Json orientation = latestCaptureOrientation(session / cycle);
    const Json expected = std::string(cycle) == "capture" ? Json{{"clockwiseQuarterTurns", 2}} : Json::object();
    EXPECT_EQ(orientation, expected);
  }
}

TEST_F(LatestCapturePreviewTest, RememberingNeedsAPictureAPayloadAndARawMedian) {
  const std::filesystem::path payload = captures_ / "image-payload.bin";
  // Each of these three calls lacks one thing: the picture, then the payload path, then the raw
  // median, where the statistics hold a key of another name. The state is checked once after all
  // three, so none of them may leave a trace.
  controller_->rememberLatestCaptureBitmap(std::nullopt, Json{{"rawMedian", 5}}, payload, 1.0);
  controller_->rememberLatestCaptureBitmap(greySnapshot(2, 2, 1), Json{{"rawMedian", 5}}, std::nullopt, 1.0);
  controller_->rememberLatestCaptureBitmap(greySnapshot(2, 2, 1), Json{{"median", 5}}, payload, 1.0);
  EXPECT_EQ(latest().latestCapturePreview, nullptr);
  EXPECT_EQ(latest().latestCapturePayloadURL, std::nullopt);

  // Without a calibrated result of that payload on screen there is no median.
  controller_->rememberLatestCaptureBitmap(greySnapshot(2, 2, 1), Json{{"rawMedian", 5}}, payload);
  ASSERT_NE(latest().latestCapturePreview, nullptr);
  EXPECT_EQ(latest().latestCaptureCalibratedMedian, std::nullopt);
  // The caption puts these words where a known median would be named.
  EXPECT_EQ(presenter_.latestPreviews.back().caption, "Last capture · Calibrated image");
  EXPECT_TRUE(presenter_.latestPreviews.back().shown);
}

// Covers two reasons for not showing a preview: an image is open, or the launch was given a
// capture to open.
TEST_F(LatestCapturePreviewTest, TheRememberedPreviewGivesWayToAnOpenImageAndToACapturePathAtLaunch) {
  const SyntheticCapture capture = saveCapture();
  restore();
  ASSERT_TRUE(presenter_.latestPreviews.back().shown);

  // The set-up left the presenter without a canvas; opening an image needs one.
  presenter_.canvas = &canvas();
  open(capture.cycleFolder);
  EXPECT_FALSE(presenter_.latestPreviews.back().shown);
  // The preview itself stays held for the next time no image is open.
  EXPECT_NE(latest().latestCapturePreview, nullptr);

  // Forgets the held preview, so that the empty text below can only mean that no restoration took
  // place.
  state().latestCapture = LatestCaptureState{};
  // Has to be set before the restoration is asked for, which then queues no search at all.
  state().launch.initialCapturePath = capture.cycleFolder.string();
  controller_->restoreLatestCapturePreview();
  EXPECT_EQ(background_->pending(), 0U);
  EXPECT_EQ(latest().latestCaptureDetail, "");
}

}  // namespace
}  // namespace ostrel::studio::testing
