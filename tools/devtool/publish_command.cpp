// publish <payload-in> <qcf-in> <serial> <jpg|tif|png> <capture-folder> [--archive <folder>]:
// decodes and calibrates the payload, makes an 8-bit display snapshot (a
// linear window over the calibrated raster's 0.5 and 99.5 percentiles) and
// publishes it into the capture folder, archived in the given folder or in
// the private "Delivery Archive"; prints the published file's path.

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/private_storage.h"
#include "imaging/calibration/experimental_calibration.h"
#include "imaging/delivery/display_snapshot.h"
#include "imaging/delivery/single_image_publication.h"
#include "tools/devtool/commands.h"
#include "tools/devtool/new_output_file.h"
#include "tools/devtool/payload_input.h"

namespace ostrel::devtool {
namespace {

constexpr const char* kUsage =
    "usage: ostrel-devtool publish <payload-in> <qcf-in> <serial> <jpg|tif|png> <capture-folder> "
    "[--archive <folder>]\n";
constexpr const char* kArchiveFolderName = "Delivery Archive";

// Asks the delivery code for the extension of each format number from 0 to 2, so the names are not
// repeated here. The comparison is exact: "JPG" does not match "jpg" and leads to the usage
// message.
[[nodiscard]] std::optional<int> formatNumber(const std::string& extension) {
  for (int format = 0; format <= 2; ++format) {
    if (OstrelDeliveryImageFormatExtension(format) == extension) return format;
  }
  return std::nullopt;
}

// Joins little-endian byte pairs, so 0x34 0x12 becomes 0x1234. An odd last byte is dropped: five
// bytes give two samples.
std::vector<std::uint16_t> samplesOf(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint16_t> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return samples;
}

// The displayed image: 0.5 % of the samples at or below black, 0.5 % at or
// above white.
OstrelDisplaySnapshot windowedSnapshot(const OstrelExperimentalCalibrationResult& result, double* low, double* high) {
  // Needs at least one sample, since the percentiles are read by index. With 1,000 samples, size /
  // 200 is 5, so low is sorted[5] and high is sorted[994]. High is kept at least 1 above low, so
  // that a flat image does not divide by zero below.
  const std::vector<std::uint16_t> samples = samplesOf(result.calibratedPixels);
  // A separate copy is sorted because the loop below still needs the samples in image order.
  std::vector<std::uint16_t> sorted = samples;
  std::sort(sorted.begin(), sorted.end());
  *low = sorted[sorted.size() / 200];
  *high = std::max(sorted[sorted.size() - 1 - sorted.size() / 200] * 1.0, *low + 1);
  OstrelDisplaySnapshot snapshot;
  snapshot.width = result.width;
  snapshot.height = result.height;
  // One byte per pixel and no padding, so a row is as long as the image is wide.
  snapshot.bytesPerRow = result.width;
  snapshot.bytes.resize(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double scaled = (samples[i] - *low) * 255.0 / (*high - *low);
    // Clamping comes before the cast, because converting an out-of-range double to a byte is
    // undefined. With low 1000 and high 3000, a sample of 2000 scales to 127.5 and is cut to 127,
    // while 500 scales to -63.75 and becomes 0.
    snapshot.bytes[i] = static_cast<std::uint8_t>(std::clamp(scaled, 0.0, 255.0));
  }
  return snapshot;
}

// The private "Delivery Archive", made (mode 0700) when missing.
[[nodiscard]] std::optional<std::filesystem::path> privateArchiveFolder(Error* error) {
  const auto base = resolvePrivateStorageBase(error);
  if (!base) return std::nullopt;
  const auto folder = *base / kArchiveFolderName;
  // A folder left by an earlier run gives EEXIST and is used as it stands. Only the last level is
  // made, so the storage base must already exist.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    fail(error, DevtoolErrorCode::ArchiveUnavailable, "The private delivery archive could not be made.", errno);
    return std::nullopt;
  }
  return folder;
}

}  // namespace

int publishCommand(CommandArguments arguments) {
  if (arguments.size() != 5 && !(arguments.size() == 7 && arguments[5] == "--archive")) {
    std::fputs(kUsage, stderr);
    return 64;
  }
  // Checked before any file is read, so a wrong format costs no decoding and leaves nothing on
  // disk.
  const auto format = formatNumber(arguments[3]);
  if (!format) {
    std::fputs(kUsage, stderr);
    return 64;
  }
  Error error;
  const std::optional<DecodedPayloadFile> decoded = readAndDecodePayloadFile(arguments[0], &error);
  if (!decoded) return reportFailure(error);
  const auto& payload = decoded->payload;
  const auto& image = decoded->image;
  // The serial is passed before the calibration file, the reverse of their order on the command
  // line.
  const auto result = OstrelExperimentalCalibration::resultForRawPixels(image->pixelData(), payload, arguments[2],
                                                                        arguments[1], &error);
  if (!result) return reportFailure(error);

  // Settled only after the calibration has succeeded, so a bad payload or calibration file does
  // not cause the private archive folder to be made.
  std::optional<std::filesystem::path> archive;
  if (arguments.size() == 7) {
    archive = std::filesystem::path(arguments[6]);
  } else {
    archive = privateArchiveFolder(&error);
    if (!archive) return reportFailure(error);
  }
  double low = 0, high = 0;
  const OstrelDisplaySnapshot snapshot = windowedSnapshot(*result, &low, &high);
  // Records the window limits actually used, since they are computed from the image and cannot be
  // told from the 8-bit snapshot.
  const Json recipe = {{"source", "ostrel-devtool publish"}, {"windowLow", low}, {"windowHigh", high}};
  std::filesystem::path partial;
  const auto published = OstrelDeliverSingleCalibratedImage(
      result.get(), image->pixelData(), payload, snapshot, recipe, std::filesystem::absolute(arguments[4]),
      std::filesystem::absolute(*archive), *format, &error, &partial);
  if (!published) {
    // On failure the delivery may name output it left behind; that path is printed before the
    // error so that the user can find it.
    if (!partial.empty()) std::fprintf(stderr, "partial output: %s\n", partial.c_str());
    return reportFailure(error);
  }
  // Standard output carries nothing but the path, so a script can capture it directly.
  std::printf("%s\n", published->c_str());
  return 0;
}

}  // namespace ostrel::devtool
