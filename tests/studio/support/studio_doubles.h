#pragma once

// Stand-ins for the studio's seams: a main queue and clocks that tests run by
// hand, timers fired on demand, and a system log and presenter that record
// what they were told.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "studio/ports/studio_presenter.h"
#include "studio/runtime/background_queue.h"
#include "studio/runtime/main_executor.h"
#include "studio/runtime/periodic_timer.h"
#include "studio/runtime/studio_clock.h"
#include "studio/runtime/system_log.h"

namespace ostrel::studio::testing {

// Virtual time: uptime and wall time move together, only when told to.
class ManualStudioClock final : public StudioClock {
 public:
  double monotonicSeconds() override;
  std::chrono::system_clock::time_point wallTime() override;
  void advance(double seconds);
  // The wall clock is set, forward or back, while uptime runs on.
  void jumpWallTime(std::chrono::system_clock::duration by);

 private:
  std::mutex mutex_;
  double monotonic_ = 1000.0;
  // 2026-12-17T09:14:03.027Z
  std::chrono::system_clock::time_point wall_{std::chrono::milliseconds(1797498843027)};
};

// A main queue that runs only when the test says so, on the test's thread.
// Delayed tasks become due as its clock advances. Posting is safe from any
// thread (the journal's completions post from the writer thread).
class ManualExecutor final : public MainExecutor {
 public:
  explicit ManualExecutor(ManualStudioClock& clock) : clock_(clock) {}

  void post(Task task) override;
  void postAfter(double delaySeconds, Task task) override;

  // Runs every task that is due, including those they post, in order.
  void runUntilIdle();
  // Runs tasks as they are posted (from other threads too) until `done`
  // holds; false when `timeoutSeconds` of real time passed first.
  [[nodiscard]] bool runUntil(const std::function<bool()>& done, double timeoutSeconds = 30);
  // Moves the clock forward by `seconds`, running what falls due on the way.
  void advance(double seconds);
  std::size_t pendingDelayedTasks();

 private:
  struct Delayed {
    double due;
    std::uint64_t order;
    Task task;
  };
  bool runOne();

  ManualStudioClock& clock_;
  std::mutex mutex_;
  std::condition_variable posted_;
  std::vector<Task> ready_;
  std::vector<Delayed> delayed_;
  std::uint64_t nextOrder_ = 0;
};

// A background queue whose tasks run only when the test says so, on the
// test's thread, in the order the test chooses.
class ManualBackgroundQueue final : public BackgroundQueue {
 public:
  void post(Task task) override;
  [[nodiscard]] std::size_t pending();
  // Runs the oldest task; false when none is waiting.
  bool runNext();
  // Runs the newest task; false when none is waiting.
  bool runNewest();
  // Runs tasks, including those they post, until none is waiting.
  void runAll();

 private:
  std::optional<Task> take(bool newest);

  std::mutex mutex_;
  std::deque<Task> tasks_;
};

// Timers whose ticks the test fires.
class ManualPeriodicTimers final : public PeriodicTimers {
 public:
  std::unique_ptr<PeriodicTimer> start(double intervalSeconds, std::function<void()> tick) override;
  // Ticks every running timer once.
  void fire();
  std::size_t running();

 private:
  class Timer;
  struct Shared {
    std::mutex mutex;
    std::vector<std::function<void()>*> ticks;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

class RecordingSystemLog final : public SystemLog {
 public:
  void error(std::string_view line) override;
  std::vector<std::string> lines();

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Records the calls, by name, in order.
class RecordingPresenter final : public StudioPresenter {
 public:
  void installMainMenu(const std::vector<MenuDefinition>& menus) override;
  void buildWorkspaceWindow() override { calls.emplace_back("buildWorkspaceWindow"); }
  void bringWindowToFront() override { calls.emplace_back("bringWindowToFront"); }
  void minimizeWindow() override { calls.emplace_back("minimizeWindow"); }
  void showAboutPanel(std::string_view applicationName, std::string_view credits) override;
  void replyToTermination() override { calls.emplace_back("replyToTermination"); }
  void refuseTermination() override { calls.emplace_back("refuseTermination"); }
  void closeWorkspaceWindow() override { calls.emplace_back("closeWorkspaceWindow"); }

  // The workspace's state display keeps only what it shows now.
  void setStatusPhase(OstrelCapturePhase phase) override {
    shown.statusPhase = phase;
    captureLog.push_back("phase " + std::to_string(phaseNumber(phase)));
  }
  void setStatusText(std::string_view text) override { shown.statusText = text; }
  void setStatusProgressFraction(double fraction) override { shown.progressFraction = fraction; }
  void setStatusProgressDetail(std::string_view detail) override { shown.progressDetail = detail; }
  void setCaptureTitlePhaseColor(OstrelCapturePhase phase) override {
    shown.captureTitlePhase = phase;
    shown.captureTitleColor.reset();
  }
  void setCaptureTitleColor(PresenterColor color) override { shown.captureTitleColor = color; }
  void setCaptureProgressRunning(bool running) override { shown.captureProgressRunning = running; }
  void setSessionLabel(std::string_view text) override {
    shown.sessionLabel = text;
    captureLog.push_back("session " + std::string(text));
  }
  void setCaptureDetailsText(CaptureDetailsText field, std::string_view text) override {
    shown.captureDetails[field] = text;
    if (field == CaptureDetailsText::Title) captureLog.push_back("title " + std::string(text));
    if (field == CaptureDetailsText::Detail) captureLog.push_back("detail " + std::string(text));
  }
  void setImageControlsEnabled(bool enabled, bool rawOnlyEnabled) override {
    shown.imageControlsEnabled = enabled;
    shown.rawOnlyControlsEnabled = rawOnlyEnabled;
  }
  bool showingExperimentalCalibration() const override {
    return canvas != nullptr ? canvas->showsCalibratedPixels() : calibratedPixelsShown;
  }
  WorkspaceCanvas* workspaceCanvas() const override { return canvas; }
  void setCaptureText(CaptureText field, std::string_view text) override { shown.captureTexts[field] = text; }
  void setCalibrationViewerNote(std::string_view text, std::string_view toolTip) override {
    shown.calibrationViewerNote = text;
    shown.calibrationViewerNoteToolTip = toolTip;
  }
  void setCalibrationViewerNoteVisible(bool visible) override { shown.calibrationViewerNoteVisible = visible; }
  void setCanvasBadge(std::string_view text, PresenterColor color, bool visible) override {
    shown.canvasBadge = text;
    shown.canvasBadgeColor = color;
    shown.canvasBadgeVisible = visible;
  }
  void showRawHistogram(std::span<const std::byte> histogramData) override {
    shown.rawHistogramData.assign(histogramData.begin(), histogramData.end());
  }
  void setRawHistogramMedian(double median) override { shown.rawHistogramMedian = median; }
  void setOpenButtonEnabled(bool enabled) override { shown.openButtonEnabled = enabled; }
  void setOrientationControlsEnabled(bool enabled) override { shown.orientationControlsEnabled = enabled; }
  void showDisplayOrientation(bool mirrored, bool verticallyMirrored, unsigned quarterTurns) override {
    shown.mirrored = mirrored;
    shown.verticallyMirrored = verticallyMirrored;
    shown.quarterTurns = quarterTurns;
  }
  void setRepresentedFile(const std::optional<std::filesystem::path>& file) override { shown.representedFile = file; }
  void showDisplayControlValues(const DisplayControlValues& values) override { shown.displayControls = values; }
  void showDisplayDefaultControls(const DisplayDefaultControls& controls) override { shown.displayDefault = controls; }
  void showDisplayClipping(std::string_view text, std::string_view toolTip) override {
    shown.displayClipping = text;
    shown.displayClippingToolTip = toolTip;
  }
  void showSignalTexts(std::string_view median, std::string_view detail, std::string_view detailToolTip) override {
    shown.signalMedian = median;
    shown.signalDetail = detail;
    shown.signalDetailToolTip = detailToolTip;
  }
  void showWarningSheet(std::string_view message, std::string_view detail) override {
    sheets.push_back(Sheet{std::string(message), std::string(detail)});
    captureLog.push_back("sheet " + std::string(message));
  }
  // Answers with the next scripted answer (nothing, as a cancel, once they
  // run out).
  void chooseFile(const FileChooserRequest& request,
                  std::function<void(std::optional<std::filesystem::path>)> chosen) override;

  struct StateDisplay {
    OstrelCapturePhase statusPhase = OstrelCapturePhase::kIdle;
    std::string statusText;
    double progressFraction = -1.0;
    std::string progressDetail;
    OstrelCapturePhase captureTitlePhase = OstrelCapturePhase::kIdle;
    std::optional<PresenterColor> captureTitleColor;  // nothing while the phase colours it
    bool captureProgressRunning = false;
    std::string sessionLabel;
    bool imageControlsEnabled = false;
    bool rawOnlyControlsEnabled = false;
    std::map<CaptureText, std::string> captureTexts;
    std::string calibrationViewerNote;
    std::string calibrationViewerNoteToolTip;
    bool calibrationViewerNoteVisible = false;
    std::string canvasBadge;
    PresenterColor canvasBadgeColor;
    bool canvasBadgeVisible = false;
    bool openButtonEnabled = true;
    bool orientationControlsEnabled = true;
    std::optional<std::filesystem::path> representedFile;
    DisplayControlValues displayControls;
    DisplayDefaultControls displayDefault;
    bool mirrored = false;
    bool verticallyMirrored = false;
    unsigned quarterTurns = 0;
    std::string displayClipping;
    std::string displayClippingToolTip;
    std::string signalMedian;
    std::string signalDetail;
    std::string signalDetailToolTip;
    std::map<CaptureDetailsText, std::string> captureDetails;
    std::vector<std::byte> rawHistogramData;
    double rawHistogramMedian = std::numeric_limits<double>::quiet_NaN();
    // Nothing until the controller first shows them.
    std::optional<OstrelSensorGlowState> sensorGlow;
    std::optional<BatteryPresentation> battery;
  };
  struct Sheet {
    std::string message;
    std::string detail;
  };

  std::vector<std::string> calls;
  std::vector<MenuDefinition> installedMenus;
  std::string aboutText;
  StateDisplay shown;
  bool calibratedPixelsShown = false;  // what is shown while no canvas is set
  WorkspaceCanvas* canvas = nullptr;
  std::vector<Sheet> sheets;
  // In the order shown: "phase <number>", "title <text>", "detail <text>",
  // "session <text>" and "sheet <message>".
  std::vector<std::string> captureLog;
  std::vector<FileChooserRequest> chooserRequests;
  std::deque<std::optional<std::filesystem::path>> chooserAnswers;

  void showCaptureFooter(const CaptureFooter& footer) override { captureFooter = footer; }
  void setSensorGlowState(OstrelSensorGlowState state) override { shown.sensorGlow = state; }
  void showBatteryPresentation(const BatteryPresentation& battery) override { shown.battery = battery; }
  // Keeps the question open; the test answers it when it chooses.
  void askForConfirmation(const ConfirmationRequest& request, std::function<void(bool)> answered) override {
    confirmations.push_back(Confirmation{request, std::move(answered)});
  }
  struct Confirmation {
    ConfirmationRequest request;
    std::function<void(bool confirmed)> answer;
  };
  std::optional<CaptureFooter> captureFooter;  // nothing until the footer was first shown
  std::vector<Confirmation> confirmations;

  // Answers with the next scripted save answer (nothing, as a cancel, once
  // they run out).
  void chooseSaveFile(const SaveFileRequest& request,
                      std::function<void(std::optional<std::filesystem::path>)> chosen) override {
    saveRequests.push_back(request);
    std::optional<std::filesystem::path> answer;
    if (!saveAnswers.empty()) {
      answer = std::move(saveAnswers.front());
      saveAnswers.pop_front();
    }
    chosen(std::move(answer));
  }
  void revealInFileManager(const std::filesystem::path& item) override { revealed.push_back(item); }
  void showLatestCapturePreview(const LatestCapturePreviewDisplay& preview) override {
    latestPreviews.push_back(preview);
  }
  // Made by `makeOffscreen` when the test gives one; otherwise none.
  std::unique_ptr<OffscreenCanvas> makeOffscreenCanvas(double width, double height) override {
    offscreenCanvasSizes.emplace_back(width, height);
    return makeOffscreen ? makeOffscreen(width, height) : nullptr;
  }
  std::function<std::unique_ptr<OffscreenCanvas>(double width, double height)> makeOffscreen;
  std::vector<std::pair<double, double>> offscreenCanvasSizes;
  // Every preview display shown, in order.
  std::vector<LatestCapturePreviewDisplay> latestPreviews;
  std::vector<SaveFileRequest> saveRequests;
  std::deque<std::optional<std::filesystem::path>> saveAnswers;
  std::vector<std::filesystem::path> revealed;
};

}  // namespace ostrel::studio::testing
