/*
 * Exports a decoded 12-bit image to a new private folder as raw samples, a 16-bit TIFF, a
 * contrast-windowed 8-bit PNG and a JSON report, which is also returned. The window comes from a
 * histogram of the samples, and images and report are built in memory before the folder is
 * created. The folder is then opened, its mode set, the files written through its descriptor, and
 * the folder flushed and closed. A failure after creation returns without removing the folder.
 */
#include "imaging/delivery/decode_export.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <vector>

#include "common/unique_fd.h"
#include "imaging/delivery/gray_image_encoder.h"
#include "imaging/delivery/pretty_json.h"
#include "imaging/delivery/private_files.h"
#include "protocol/operations.h"

namespace ostrel {
namespace {

// One bin per 12-bit value, so a sample is its own bin index.
constexpr std::size_t kHistogramBins = 4096;
constexpr std::uint16_t kLargestSample = 4095;
// Fractions of the last sorted index: the window leaves out about half a percent of the samples at
// each end.
constexpr double kLowRank = 0.005;
constexpr double kHighRank = 0.995;

constexpr std::string_view kRawFileName = "decoded-u16le.raw";
constexpr std::string_view kTIFFFileName = "decoded-u16.tif";
constexpr std::string_view kPreviewFileName = "decoded-windowed.png";
constexpr std::string_view kReportFileName = "decode-report.json";

using Code = OstrelImageExportErrorCode;

// A failure of the file system carries the errno as its code.
bool failExportFile(Error* error, int number, std::string message, int systemErrno) {
  return fail(error, OstrelImageExportErrorDomain, number, std::move(message), systemErrno);
}

// Uses one number as both code and system errno. The longer overload serves the case where they
// differ, an empty folder path.
bool failExportFile(Error* error, int number, std::string message) {
  return failExportFile(error, number, std::move(message), number);
}

using Histogram = std::array<std::uint64_t, kHistogramBins>;

// The sample at sorted position `index`, found by walking the cumulative
// counts.
double sampleAtSortedIndex(const Histogram& histogram, std::uint64_t index) {
  std::uint64_t cumulative = 0;
  for (std::size_t value = 0; value < kHistogramBins; ++value) {
    cumulative += histogram[value];
    // The comparison is strict because indexes start at 0: with two samples of value 0 and three
    // of value 1, indexes 0 and 1 give 0 and index 2 gives 1.
    if (index < cumulative) return static_cast<double>(value);
  }
  // Reached only for an index at or past the sample count.
  return static_cast<double>(kLargestSample);
}

// Interpolates linearly between the two sorted samples around a fractional rank. With 101 samples
// the low rank is 0.005 * 100 = 0.5, so neighbours of 10 and 20 give 15. A whole rank makes both
// neighbours the same sample.
double valueAtRank(const Histogram& histogram, double rank) {
  const double lower = std::floor(rank);
  const double upper = std::ceil(rank);
  const double below = sampleAtSortedIndex(histogram, static_cast<std::uint64_t>(lower));
  const double above = sampleAtSortedIndex(histogram, static_cast<std::uint64_t>(upper));
  return below + (rank - lower) * (above - below);
}

std::vector<std::uint8_t> windowedPreview(std::span<const std::uint16_t> samples, OstrelDecodedPreviewWindow window) {
  std::vector<std::uint8_t> preview(samples.size(), 0);
  // A flat window, as from a constant image, gives an all-black preview and avoids dividing by
  // zero.
  if (!(window.high > window.low)) return preview;
  const double span = window.high - window.low;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double scaled = (static_cast<double>(samples[i]) - window.low) * 255.0 / span;
    // Clamping must precede the cast, since converting an out-of-range double to a byte is
    // undefined. For a window of 100 to 1120, sample 610 scales to 510 * 255 / 1020 = 127.5 and is
    // stored as 127; sample 50 scales below zero and becomes 0.
    preview[i] = static_cast<std::uint8_t>(std::trunc(std::clamp(scaled, 0.0, 255.0)));
  }
  return preview;
}

// The message of a failed private file write, by the step that failed.
std::string fileFailureMessage(PrivateWriteStep step) {
  switch (step) {
    case PrivateWriteStep::Create:
    case PrivateWriteStep::Secure:
      return "Unable to create a new private export file; existing files were preserved.";
    case PrivateWriteStep::Write:
      return "Export write failed. Partial output was preserved for inspection.";
    case PrivateWriteStep::Synchronize:
      return "Unable to flush the export to storage.";
    case PrivateWriteStep::Close:
    case PrivateWriteStep::None:
      break;
  }
  return "Unable to close the exported file.";
}

}  // namespace

std::optional<OstrelDecodedPreviewWindow> OstrelDecodedPreviewWindowForSamples(std::span<const std::uint16_t> samples) {
  if (samples.empty()) return std::nullopt;
  Histogram histogram{};
  for (std::uint16_t sample : samples) {
    // Must precede the increment: a larger sample would index past the histogram.
    if (sample > kLargestSample) return std::nullopt;
    ++histogram[sample];
  }
  // The empty case has returned already, so the subtraction can't wrap. A single sample gives 0,
  // and both window ends equal that sample.
  const double last = static_cast<double>(samples.size() - 1);
  return OstrelDecodedPreviewWindow{valueAtRank(histogram, kLowRank * last), valueAtRank(histogram, kHighRank * last)};
}

std::optional<Json> OstrelExportDecodedImage(const OstrelDecodedImage& image, Bytes payload,
                                             const std::filesystem::path& folder, Error* error, FileOperations& files) {
  clearError(error);
  const auto width = OstrelDecodedImage::kWidth;
  const auto height = OstrelDecodedImage::kHeight;
  if (image.width() != width || image.height() != height ||
      image.pixelData().size() != OstrelDecodedImage::kPixelDataBytes) {
    fail(error, Code::InvalidImage, "Decoded image dimensions or pixel length are invalid.");
    return std::nullopt;
  }
  const auto samples = image.samples();
  // Seeded with the opposite extremes so the first sample replaces them. Samples above 4095 are
  // refused just below, before either value is reported.
  std::uint16_t minimum = kLargestSample;
  std::uint16_t maximum = 0;
  for (std::uint16_t sample : samples) {
    minimum = std::min(minimum, sample);
    maximum = std::max(maximum, sample);
  }
  const auto window = OstrelDecodedPreviewWindowForSamples(samples);
  if (!window) {
    fail(error, Code::InvalidImage, "Decoded image contains a sample outside the 12-bit range.");
    return std::nullopt;
  }
  const std::vector<std::uint8_t> preview = windowedPreview(samples, *window);

  const auto tiff = encodeGrayImage(image.pixelData(), width, height, 16, OstrelGrayImageType::TIFF);
  const auto png = encodeGrayImage(preview, width, height, 8, OstrelGrayImageType::PNG);
  if (!tiff || !png) {
    fail(error, Code::EncodingFailed, "Unable to finish encoding the image.");
    return std::nullopt;
  }

  // The order must match contents below, which is paired with these names by index; the report
  // lists them too.
  const std::array<std::string_view, 4> fileNames = {kRawFileName, kTIFFFileName, kPreviewFileName, kReportFileName};
  // rawSha256 is also the digest of the raw file, which holds the same bytes. The report names
  // itself under files but carries no digest of itself.
  Json report = {
      {"schemaVersion", 1},
      {"operation", protocol::operation::kImageDecode},
      {"decoder", "native-mode3"},
      {"width", width},
      {"height", height},
      {"pixelType", "uint16-little-endian"},
      {"sensorBitDepth", 12},
      {"minimum", minimum},
      {"maximum", maximum},
      {"calibrated", false},
      {"rawOrientation", "sensor-native"},
      {"rawSha256", lowercaseSHA256Hex(image.pixelData())},
      {"payloadSha256", lowercaseSHA256Hex(payload)},
      {"sourcePayloadBytes", payload.size()},
      {"preview",
       {{"displayOnly", true},
        {"windowLow", window->low},
        {"windowHigh", window->high},
        {"inverted", false},
        {"horizontallyFlipped", false}}},
      {"files", fileNames},
  };
  const auto reportText = serializePrettyJSON(report, error);
  if (!reportText) return std::nullopt;

  errno = 0;
  // An empty path skips mkdir and leaves errno at 0, so the code becomes EINVAL with system errno
  // 0. An existing directory fails with EEXIST, which is what prevents overwriting.
  if (folder.empty() || files.mkdirAt(AT_FDCWD, folder.c_str(), kPrivateFolderMode) != 0) {
    failExportFile(error, errno != 0 ? errno : EINVAL,
                   "Export needs a new directory. Existing files and directories are never overwritten.", errno);
    return std::nullopt;
  }
  errno = 0;
  UniqueFd folderFd(files.openAt(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
  if (!folderFd) {
    failExportFile(error, errno, "Unable to open the new private export directory.");
    return std::nullopt;
  }
  errno = 0;
  // The process umask can clear bits of the mode given to mkdir; fchmod sets it exactly.
  if (files.fchmod(folderFd.get(), kPrivateFolderMode) != 0) {
    failExportFile(error, errno, "Unable to secure the export directory.");
    return std::nullopt;
  }

  const std::array<Bytes, 4> contents = {image.pixelData(), Bytes(*tiff), Bytes(*png), asBytes(*reportText)};
  Error fileError;
  // Stops at the first failure. The report is written last, so it is not started unless the three
  // image files succeeded.
  for (std::size_t i = 0; i < fileNames.size(); ++i) {
    PrivateWriteStep step = PrivateWriteStep::None;
    if (!writeNewPrivateFileInFolder(folderFd.get(), fileNames[i], contents[i], &fileError, files, &step)) {
      failExportFile(error, fileError.systemErrno, fileFailureMessage(step));
      return std::nullopt;
    }
  }
  // Flushing the files doesn't by itself make their directory entries durable, so the folder is
  // flushed after them.
  if (!synchronizeFolder(folderFd.get(), &fileError, files)) {
    failExportFile(error, fileError.systemErrno, "Unable to flush the export directory to storage.");
    return std::nullopt;
  }
  // Closed explicitly because a destructor couldn't return the failure to the caller.
  if (!closeChecked(folderFd, &fileError, files)) {
    failExportFile(error, fileError.systemErrno, "Unable to close the export directory.");
    return std::nullopt;
  }
  return report;
}

}  // namespace ostrel
