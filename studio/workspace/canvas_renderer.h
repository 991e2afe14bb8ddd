#pragma once

// The canvas's renderer: renders its settings off the main thread, one render
// at a time, and keeps what the canvas shows of the result (the picture, the
// processing flag, the last error). Every newer request advances the render
// generation and cancels the render in progress; a result that comes back
// with an older generation is dropped. Used on the main thread only.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "imaging/delivery/display_snapshot.h"
#include "studio/runtime/latest_job_worker.h"
#include "studio/runtime/main_executor.h"
#include "studio/workspace/canvas_render_control.h"
#include "studio/workspace/display_render_error.h"
#include "studio/workspace/display_sample_cache.h"

namespace ostrel::studio {

inline constexpr std::string_view kCanvasRenderQueueLabel = "Ostrel display rendering";

class CanvasRenderer final : public CanvasRenderControl {
 public:
  // Reads the canvas's current settings; called on the main thread whenever a
  // render starts.
  using RequestReader = std::function<CanvasRenderRequest()>;

  // `executor` must outlive the renderer. `filter` makes the denoised and
  // sharpened samples of raw images (the imaging library's filters unless a
  // test holds or counts them).
  CanvasRenderer(MainExecutor& executor, RequestReader currentRequest,
                 DisplaySampleFilter filter = imagingDisplaySampleFilter());
  // Cancels the render in progress and waits for it; a result it still posts
  // is dropped.
  ~CanvasRenderer() override;
  CanvasRenderer(const CanvasRenderer&) = delete;
  CanvasRenderer& operator=(const CanvasRenderer&) = delete;

  // Called whenever `processing()` or `renderError()` changes.
  void setProcessingChanged(std::function<void()> processingChanged);
  // Called whenever what the canvas should draw may have changed.
  void setRedisplay(std::function<void()> redisplay);

  void refreshRendering() override;
  void discardRendering(bool imageChanged) override;
  [[nodiscard]] std::shared_ptr<const OstrelDisplaySnapshot> renderedPicture() const override { return picture_; }
  [[nodiscard]] bool processing() const override { return processing_; }
  [[nodiscard]] const std::optional<Error>& renderError() const override { return renderError_; }

  // Drops the picture and records the display render error.
  void recordRenderFailure();

  // The picture of the calibrated pixels with the current window, tone curve,
  // inversion and orientation, rendered now on the calling thread, never
  // filtered and never cancelled; the caller owns it. Nothing, and no error,
  // when no calibrated pixels of the right size (with a mask of one byte per
  // pixel) are shown; nothing with the failure recorded when the render
  // fails. The picture on screen, the processing flag and the cache are left
  // alone.
  [[nodiscard]] std::optional<OstrelDisplaySnapshot> calibratedDisplayBitmap();
  // What `calibratedDisplayBitmap` renders, as a copy of the current
  // settings to be rendered on any thread; empty when it would give nothing.
  // A failure is not recorded: its caller reports it with
  // `recordRenderFailure` back on the main thread.
  [[nodiscard]] std::function<std::optional<OstrelDisplaySnapshot>()> calibratedDisplayRender();

 private:
  using CancelFlag = std::shared_ptr<std::atomic<bool>>;
  // Lives exactly as long as the renderer: results posted to the main queue
  // check it before they touch anything.
  struct Alive {};

  void supersedeRender();
  void startRender(CanvasRenderRequest request, std::uint64_t generation, CancelFlag cancelled);
  void finishRender(std::uint64_t generation, std::optional<OstrelDisplaySnapshot> picture);
  void setProcessing(bool processing);
  void setRenderError(std::optional<Error> error);
  void redisplay() const;

  MainExecutor& executor_;
  const RequestReader currentRequest_;
  std::function<void()> processingChanged_;
  std::function<void()> redisplay_;

  std::uint64_t generation_ = 0;
  CancelFlag cancelCurrent_;
  bool processing_ = false;
  std::optional<Error> renderError_;
  std::shared_ptr<const OstrelDisplaySnapshot> picture_;

  const std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();
  DisplaySampleCache cache_;
  // Last: joined before the cache and the rest that its jobs use go away.
  LatestJobWorker worker_{std::string(kCanvasRenderQueueLabel), "render"};
};

}  // namespace ostrel::studio
