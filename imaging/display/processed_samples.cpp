/*
 * Turns a decoded 12-bit raster into float samples for display, denoised and then sharpened as the
 * two strengths ask. The public function checks the strengths, the cancellation poll and the
 * raster in that order, then hands over to a processor that scans the samples and runs the stages
 * on one output buffer. The decoded image is only read. A failure at any step yields an empty
 * optional, and the partly filled buffer is dropped with it.
 */
#include "imaging/display/processed_samples.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "imaging/display/bilateral_denoise.h"
#include "imaging/display/display_input_guard.h"
#include "imaging/display/raster_bounds.h"
#include "imaging/display/unsharp_sharpen.h"

namespace ostrel {

namespace {

using display::kMaximumSample;

using Code = OstrelDisplayProcessingErrorCode;

constexpr const char* kMessageDimensions = "Display adjustment dimensions exceed the bounded image format.";
constexpr const char* kMessageIncomplete = "Display adjustment requires a complete 16-bit sample raster.";
constexpr const char* kMessageOutOfRange = "Display adjustment found a sample outside the 12-bit range.";
constexpr const char* kMessageStrength = "Display adjustment strengths must be finite values from 0 to 1.";
constexpr const char* kMessageCancelled = "Display adjustment was cancelled; original samples were preserved.";
constexpr const char* kMessageNoInputBuffer = "Unable to allocate the bounded display-adjustment buffer.";
constexpr const char* kMessageNoStageBuffers = "Unable to allocate the bounded display-adjustment buffers.";
// The image is passed by reference and cannot be missing; the incomplete
// raster's words stand for that case too.
constexpr display::RasterInputMessages kRasterMessages{kMessageIncomplete, kMessageDimensions, kMessageIncomplete};

using Samples = std::vector<float>;

// Turns a failed allocation into a false return, so the caller can report it as an error value
// instead of letting std::bad_alloc escape.
[[nodiscard]] bool allocateSamples(std::size_t count, Samples* samples) {
  try {
    samples->resize(count);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Runs the stages on one private output buffer. The denoise reads its
// neighbours straight from the decoded 16-bit samples, so a float copy of the
// input is made only when it is itself the starting point of the output.
class Processor {
 public:
  // Keeps a pointer to the samples and a reference to the poll, not copies, so the image and the
  // poll must outlive the processor.
  Processor(const OstrelDecodedImage& image, const OstrelCancellationPoll& isCancelled, Error* error)
      : source_(image.samples().data()),
        width_(image.width()),
        height_(image.height()),
        isCancelled_(isCancelled),
        error_(error) {}

  [[nodiscard]] std::optional<Samples> run(double denoiseStrength, double sharpenStrength) {
    // Must come before the denoise, which uses the absolute difference of two samples as an index
    // into a 4096-entry table: a sample of 5000 beside one of 0 would read past its end.
    if (!checkSamples()) return std::nullopt;
    Samples samples;
    if (denoiseStrength > 0.0) {
      if (!allocateSamples(width_ * height_, &samples)) return noBuffer(kMessageNoStageBuffers);
      // Fills the whole buffer when it succeeds, so nothing has to be copied in beforehand.
      if (!finished(display::bilateralDenoise(source_, width_, height_, denoiseStrength, isCancelled_, samples.data()),
                    kMessageNoStageBuffers)) {
        return std::nullopt;
      }
    } else {
      if (!allocateSamples(width_ * height_, &samples)) return noBuffer(kMessageNoInputBuffer);
      // With no denoise the sharpen still needs a starting point; 12-bit integers convert to float
      // without loss.
      std::copy(source_, source_ + width_ * height_, samples.begin());
    }
    // Works in place on whatever the branch above left, either the denoised samples or the plain
    // copy. A strength of 0 skips the stage.
    if (sharpenStrength > 0.0 &&
        !finished(display::unsharpSharpenInPlace(samples.data(), width_, height_, sharpenStrength, isCancelled_),
                  kMessageNoStageBuffers)) {
      return std::nullopt;
    }
    // Catches a stop that arrives after a stage's last poll. With both strengths at 0 it is the
    // only poll after the sample scan.
    if (cancelled()) return std::nullopt;
    return samples;
  }

 private:
  [[nodiscard]] bool cancelled() const {
    if (!display::cancellationRequested(isCancelled_)) return false;
    fail(error_, Code::Cancelled, kMessageCancelled);
    return true;
  }

  std::nullopt_t noBuffer(const char* message) const {
    fail(error_, Code::NoBuffer, message);
    return std::nullopt;
  }

  // Translates how a stage ended into the error value; a false return means the error has been
  // reported and run only has to leave.
  [[nodiscard]] bool finished(display::StageResult result, const char* noBufferMessage) const {
    switch (result) {
      case display::StageResult::Done:
        return true;
      case display::StageResult::Cancelled:
        return fail(error_, Code::Cancelled, kMessageCancelled);
      case display::StageResult::NoBuffer:
        return fail(error_, Code::NoBuffer, noBufferMessage);
    }
    return false;
  }

  // Every sample must be 12-bit before any filtering; rows are checked one by
  // one so that a cancellation is noticed here too.
  [[nodiscard]] bool checkSamples() const {
    for (std::size_t y = 0; y < height_; ++y) {
      if (cancelled()) return false;
      const std::uint16_t* row = source_ + y * width_;
      // Samples are unsigned, so the upper limit is the only one to test.
      if (std::any_of(row, row + width_, [](std::uint16_t sample) { return sample > kMaximumSample; })) {
        return fail(error_, Code::UnusableRaster, kMessageOutOfRange);
      }
    }
    return true;
  }

  const std::uint16_t* source_;
  std::size_t width_;
  std::size_t height_;
  const OstrelCancellationPoll& isCancelled_;
  Error* error_;
};

// Both ends are allowed: 0 switches a stage off and 1 is full strength. NaN and infinities are
// refused.
bool validStrength(double strength) { return std::isfinite(strength) && strength >= 0.0 && strength <= 1.0; }

}  // namespace

std::optional<std::vector<float>> OstrelCreateProcessedDisplaySamples(const OstrelDecodedImage& image,
                                                                      double denoiseStrength, double sharpenStrength,
                                                                      const OstrelCancellationPoll& isCancelled,
                                                                      Error* error) {
  clearError(error);
  if (!validStrength(denoiseStrength) || !validStrength(sharpenStrength)) {
    fail(error, Code::InvalidStrength, kMessageStrength);
    return std::nullopt;
  }
  // Polled ahead of the raster check, so a call that is already cancelled reports the cancellation
  // even if its raster is unusable too.
  if (isCancelled && isCancelled()) {
    fail(error, Code::Cancelled, kMessageCancelled);
    return std::nullopt;
  }
  // Has to pass before the processor is built, because the processor reads width x height samples
  // through a bare pointer and relies on the raster holding exactly that many.
  if (!display::guardRasterInput(&image, Code::UnusableRaster, kRasterMessages, error)) return std::nullopt;
  Processor processor(image, isCancelled, error);
  return processor.run(denoiseStrength, sharpenStrength);
}

std::optional<std::vector<float>> OstrelCreateProcessedDisplaySamples(const OstrelDecodedImage& image,
                                                                      double denoiseStrength, double sharpenStrength,
                                                                      std::stop_token cancellation, Error* error) {
  OstrelCancellationPoll isCancelled;
  // A token that can never be stopped leaves the poll empty, which counts as never cancelled.
  if (cancellation.stop_possible()) {
    // Capturing the parameter by reference is enough, since the poll is used only during the call
    // below, while the token is still alive.
    isCancelled = [&cancellation] { return cancellation.stop_requested(); };
  }
  return OstrelCreateProcessedDisplaySamples(image, denoiseStrength, sharpenStrength, isCancelled, error);
}

}  // namespace ostrel
