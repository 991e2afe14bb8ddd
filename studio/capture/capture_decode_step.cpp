/*
 * Reads a capture's payload, decodes it and gathers what the studio derives from the pixels.
 * decodeCapturePayload() fills one DecodedCapture step by step and stops at the first failure,
 * keeping what it has so far. journalFields() then tells a read failure from a decode failure by
 * whether `payload` is set, and success by whether `image` is.
 */
#include "studio/capture/capture_decode_step.h"

#include <algorithm>
#include <limits>

#include "common/digest.h"
#include "common/json.h"
#include "common/small_file.h"
#include "imaging/display/window_presets.h"
#include "imaging/payload/decoded_image.h"
#include "imaging/payload/image_decoder.h"
#include "protocol/evidence_names.h"
#include "studio/capture/capture_orientation_document.h"
#include "studio/journal/application_error_summary.h"

namespace ostrel::studio {
namespace {

constexpr std::string_view kAdaptivePreset = "adaptive";
constexpr std::string_view kSignalStatistics = "signalStatistics";
constexpr std::string_view kRawMedian = "rawMedian";
constexpr std::string_view kPayloadUnavailable = "payload_unavailable_or_oversize";
constexpr std::string_view kDecodeRejected = "decode_or_analysis_rejected";

}  // namespace

std::filesystem::path payloadFileForCapture(const std::filesystem::path& capture) {
  std::error_code error;
  // symlink_status() does not follow links, so a link to a folder is returned unchanged. The error
  // code overload does not throw; a missing path is also returned as it is, and fails later when
  // read.
  if (std::filesystem::symlink_status(capture, error).type() == std::filesystem::file_type::directory) {
    return capture / protocol::kImagePayloadFileName;
  }
  return capture;
}

Json rawMedianOf(const Json& signalStatistics) {
  const Json* median = jsonMember(signalStatistics, kRawMedian);
  return median != nullptr ? *median : Json();
}

// Each lookup may find nothing, so failed presets give null here, not an error.
Json DecodedCapture::signalStatistics() const {
  const Json* adaptive = jsonMember(presets, kAdaptivePreset);
  const Json* statistics = adaptive != nullptr ? jsonMember(*adaptive, kSignalStatistics) : nullptr;
  return statistics != nullptr ? *statistics : Json();
}

Json DecodedCapture::journalFields(double durationSeconds) const {
  Json fields{{"durationSeconds", std::max(0.0, durationSeconds)},
              {"payloadBytes", payload ? payload->size() : std::size_t{0}}};
  if (payload) fields["payloadSHA256"] = payloadSHA256;
  if (succeeded()) {
    fields[std::string(kRawMedian)] = rawMedianOf(signalStatistics());
    return fields;
  }
  fields["error"] = OstrelApplicationErrorSummary(error ? &*error : nullptr);
  fields["reason"] = payload ? kDecodeRejected : kPayloadUnavailable;
  return fields;
}

void countRawHistogram(const OstrelDecodedImage& image, DecodedCapture& into) {
  into.histogram.assign(kRawHistogramBins, 0);
  std::uint16_t smallest = std::numeric_limits<std::uint16_t>::max();
  std::uint16_t largest = 0;
  for (const std::uint16_t sample : image.samples()) {
    // Values past the last bin are counted in it: a sample of 5000 goes to bin 4095, while
    // `largestSample` still records 5000.
    ++into.histogram[std::min<std::size_t>(sample, kRawHistogramBins - 1)];
    smallest = std::min(smallest, sample);
    largest = std::max(largest, sample);
  }
  // Without samples `smallest` would still hold its starting value, 65535, so an empty image
  // reports 0 for both ends.
  into.smallestSample = image.samples().empty() ? 0 : smallest;
  into.largestSample = largest;
}

DecodedCapture decodeCapturePayload(const std::filesystem::path& payloadFile, const std::function<void()>& decoded) {
  DecodedCapture capture;
  // A payload that cannot be read fails without an error value: the journal
  // records why (unavailable or oversize), not the system call's detail.
  std::optional<std::vector<std::uint8_t>> bytes = readSmallRegularFile(payloadFile, kCapturePayloadReadLimit);
  if (!bytes) return capture;
  capture.payload = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
  capture.payloadSHA256 = lowercaseSHA256Hex(*capture.payload);

  Error error;
  std::shared_ptr<const OstrelDecodedImage> image = OstrelImageDecoder::decodePayload(*capture.payload, &error);
  if (!image) {
    capture.error = std::move(error);
    return capture;
  }
  // This runs even if the presets fail afterwards, so the callback means the payload decoded, not
  // that the capture opened.
  if (decoded) decoded();
  std::optional<Json> presets = OstrelDisplayWindowPresets(image.get(), &error);
  if (!presets) {
    // `image` is still unset here, so succeeded() is false although decoding worked; the payload
    // and its digest stay for the journal.
    capture.error = std::move(error);
    return capture;
  }
  capture.presets = std::move(*presets);
  countRawHistogram(*image, capture);
  capture.rawPixelSHA256 = lowercaseSHA256Hex(image->pixelData());
  // Moved last because the histogram and the pixel digest above still read through the local
  // pointer.
  capture.image = std::move(image);
  // A missing orientation record leaves this empty and does not fail the capture.
  capture.orientation = readCaptureOrientationDocument(payloadFile);
  return capture;
}

}  // namespace ostrel::studio
