#pragma once

// The filtered samples of the last image and strengths the canvas rendered,
// so that a change of window, tone, inversion or orientation does not filter
// again. One entry, keyed by the image object itself and the exact strengths.
// Safe from any thread; the lock is never held while filtering.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "imaging/calibration/calibration_store.h"
#include "imaging/display/cancellation_poll.h"
#include "imaging/payload/decoded_image.h"

namespace ostrel::studio {

using SharedSamples = std::shared_ptr<const std::vector<float>>;

// Denoise and sharpen of one image: the imaging library's filters unless a
// test counts or holds the calls.
using DisplaySampleFilter = std::function<std::optional<std::vector<float>>(
    const OstrelDecodedImage& image, double denoise, double sharpen, const OstrelCancellationPoll& isCancelled)>;

[[nodiscard]] DisplaySampleFilter imagingDisplaySampleFilter();

class DisplaySampleCache {
 public:
  explicit DisplaySampleCache(DisplaySampleFilter filter = imagingDisplaySampleFilter());
  DisplaySampleCache(const DisplaySampleCache&) = delete;
  DisplaySampleCache& operator=(const DisplaySampleCache&) = delete;

  // The filtered samples of `image` for the two strengths, from the cache or
  // filtered now; null when cancelled, the image is unusable or filtering
  // failed. New samples are kept only when no image change happened while
  // they were made and the caller was not cancelled; when another caller
  // stored the same key meanwhile, its samples are returned instead.
  [[nodiscard]] SharedSamples samples(const std::shared_ptr<const OstrelDecodedImage>& image, double denoise,
                                      double sharpen, const OstrelCancellationPoll& isCancelled);

  // The canvas shows another image (or the same one afresh): empties the
  // cache, and a filtering already under way will not store its result.
  void imageChanged();

 private:
  struct Entry {
    std::shared_ptr<const OstrelDecodedImage> image;  // held, so its address cannot be reused meanwhile
    double denoise = 0.0;
    double sharpen = 0.0;
    SharedSamples samples;

    [[nodiscard]] bool holds(const OstrelDecodedImage* key, double keyDenoise, double keySharpen) const {
      return samples && image.get() == key && denoise == keyDenoise && sharpen == keySharpen;
    }
  };

  const DisplaySampleFilter filter_;
  std::mutex mutex_;
  Entry entry_;
  std::uint64_t generation_ = 0;
};

}  // namespace ostrel::studio
