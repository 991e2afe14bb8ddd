/*
 * Keeps one set of filtered samples and hands it out by shared pointer, so a caller's samples
 * outlive their replacement in the cache. A lookup takes the lock briefly, filters without it on a
 * miss, then takes it again to store. The generation counter ties the two locked parts together:
 * an image change in between raises it, and the result is then returned but not kept.
 */
#include "studio/workspace/display_sample_cache.h"

#include <utility>

#include "imaging/calibration/calibration_store.h"
#include "imaging/display/processed_samples.h"
#include "imaging/payload/decoded_image.h"
#include "studio/workspace/display_render.h"

namespace ostrel::studio {

DisplaySampleFilter imagingDisplaySampleFilter() {
  return
      [](const OstrelDecodedImage& image, double denoise, double sharpen, const OstrelCancellationPoll& isCancelled) {
        return OstrelCreateProcessedDisplaySamples(image, denoise, sharpen, isCancelled, nullptr);
      };
}

DisplaySampleCache::DisplaySampleCache(DisplaySampleFilter filter) : filter_(std::move(filter)) {}

SharedSamples DisplaySampleCache::samples(const std::shared_ptr<const OstrelDecodedImage>& image, double denoise,
                                          double sharpen, const OstrelCancellationPoll& isCancelled) {
  if (display::cancellationRequested(isCancelled) || !canvasImageIsUsable(image.get())) return nullptr;

  std::uint64_t startGeneration = 0;
  {
    const std::lock_guard lock(mutex_);
    startGeneration = generation_;
    if (entry_.holds(image.get(), denoise, sharpen)) return entry_.samples;
  }

  // The lock is free here, so two callers that miss on the same key may both filter.
  std::optional<std::vector<float>> filtered = filter_(*image, denoise, sharpen, isCancelled);
  if (!filtered || display::cancellationRequested(isCancelled)) return nullptr;
  auto made = std::make_shared<const std::vector<float>>(std::move(*filtered));

  const std::lock_guard lock(mutex_);
  if (generation_ == startGeneration && !display::cancellationRequested(isCancelled)) {
    if (entry_.holds(image.get(), denoise, sharpen)) return entry_.samples;
    entry_ = Entry{image, denoise, sharpen, made};
  }
  return made;
}

void DisplaySampleCache::imageChanged() {
  Entry dropped;  // released after the lock, so no other caller waits for a large free
  // Declared after the dropped entry, the lock is destroyed before it, which puts the free outside
  // the lock.
  const std::lock_guard lock(mutex_);
  ++generation_;
  std::swap(dropped, entry_);
}

}  // namespace ostrel::studio
