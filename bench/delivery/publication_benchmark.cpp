// The road from payload bytes to a published file, per format, beside the
// disk's own limit: writing and synchronising an uncompressed file of the
// displayed image's size.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <ostrel_build_settings.h>

#include "imaging/calibration/calibration_profile.h"
#include "imaging/calibration/experimental_calibration.h"
#include "imaging/delivery/capture_delivery.h"
#include "imaging/delivery/display_snapshot.h"
#include "imaging/delivery/experimental_export.h"
#include "imaging/delivery/gray_image_encoder.h"
#include "imaging/delivery/single_image_publication.h"
#include "imaging/payload/image_decoder.h"
#include "protocol/device_protocol.h"
#include "synthetic/payload/payload_encoder.h"
#include "synthetic/payload/phantoms.h"

namespace ostrel {
namespace {

constexpr std::uint16_t kTemperatureCode = 100;

struct Inputs {
  std::vector<std::uint8_t> payload;
  OstrelCalibrationProfile::Pointer profile;
  std::filesystem::path scratch;
};

// Made once, on first use, and shared by the benchmarks below. If the calibration file cannot be
// loaded, profile is null, and decodeAndCalibrate passes that on as a null result.
const Inputs& inputs() {
  static const Inputs made = [] {
    Inputs in;
    in.payload =
        fixtures::encodePayloadForImage(fixtures::smoothPhantomWithNoise(5), kTemperatureCode, nullptr)->payload;
    in.profile = OstrelCalibrationProfile::profileAtURL(
        std::filesystem::path(build::kDevelopmentCalibrationDirectory) / "S0000001.qcf", "S0000001", nullptr);
    // mkdtemp replaces the six X's in the string itself, so the pattern must be writable and holds
    // the folder's real name only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) in.scratch = pattern;
    return in;
  }();
  return made;
}

OstrelDisplaySnapshot snapshotOf(const OstrelExperimentalCalibrationResult& result) {
  OstrelDisplaySnapshot snapshot;
  snapshot.width = result.width;
  snapshot.height = result.height;
  // Rows are packed without padding, so one index runs over both the 16-bit source and the 8-bit
  // copy.
  snapshot.bytesPerRow = result.width;
  snapshot.bytes.resize(result.width * result.height);
  for (std::size_t i = 0; i < snapshot.bytes.size(); ++i) {
    // Samples are stored low byte first. Dividing by 16 brings 12-bit values to 8 bits: the bytes
    // 0x00 0x08 are 2048 and become 128, and 4095 becomes 255. The limit catches larger samples;
    // without it 4096 / 16 = 256 would wrap to 0 in the cast.
    const unsigned sample = result.calibratedPixels[2 * i] | (result.calibratedPixels[2 * i + 1] << 8);
    snapshot.bytes[i] = static_cast<std::uint8_t>(std::min(sample / 16, 255u));
  }
  return snapshot;
}

// The decoded image goes back through the pointer because delivery needs its pixels beside the
// result. A result other than null means that the image is there too, so callers test only the
// result before they use both.
OstrelExperimentalCalibration::Result decodeAndCalibrate(std::shared_ptr<const OstrelDecodedImage>* image) {
  *image = OstrelImageDecoder::decodePayload(inputs().payload, nullptr);
  if (*image == nullptr || inputs().profile == nullptr) return nullptr;
  return OstrelExperimentalCalibration::resultForRawPixels((*image)->pixelData(), inputs().payload, *inputs().profile,
                                                           nullptr);
}

// A fresh pair of capture folder and archive per publication.
std::pair<std::filesystem::path, std::filesystem::path> freshFolders(std::size_t iteration) {
  // The count starts again at run-0 each time the library calls a benchmark function. The folders
  // are new only because removeScratchRuns emptied the scratch folder at the end of the earlier
  // call.
  const auto base = inputs().scratch / ("run-" + std::to_string(iteration));
  std::filesystem::create_directories(base / "Exports");
  std::filesystem::create_directories(base / "Archive");
  return {base / "Exports", base / "Archive"};
}

// Empties the scratch folder but keeps the folder itself, since later benchmarks use the same path
// from inputs(). Errors are dropped, as removal happens after the timed loops and changes no
// figure.
void removeScratchRuns() {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(inputs().scratch, ignored)) {
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

void BM_DecodeAndCalibrate(benchmark::State& state) {
  for (auto _ : state) {
    std::shared_ptr<const OstrelDecodedImage> image;
    benchmark::DoNotOptimize(decodeAndCalibrate(&image));
  }
}
BENCHMARK(BM_DecodeAndCalibrate)->Unit(benchmark::kMillisecond);

// Payload bytes to a published file: decode, calibrate, snapshot, archive,
// encode, write, fsync, exclusive rename.
void BM_WholeRoad(benchmark::State& state) {
  const int format = static_cast<int>(state.range(0));
  std::size_t iteration = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto [capture, archive] = freshFolders(iteration++);
    state.ResumeTiming();
    std::shared_ptr<const OstrelDecodedImage> image;
    const auto result = decodeAndCalibrate(&image);
    if (result == nullptr) {
      state.SkipWithError("the development calibration file is missing (build ostrel_development_calibration)");
      // Leaves the timed loop, since the shared inputs do not change and a later iteration would
      // fail in the same way. The label and the clean-up below still run.
      break;
    }
    const OstrelDisplaySnapshot snapshot = snapshotOf(*result);
    const auto published =
        OstrelDeliverSingleCalibratedImage(result.get(), image->pixelData(), inputs().payload, snapshot, Json::object(),
                                           capture, archive, format, nullptr);
    if (!published) state.SkipWithError("publication failed");
  }
  state.SetLabel(std::string(OstrelDeliveryImageFormatExtension(format)));
  removeScratchRuns();
}
BENCHMARK(BM_WholeRoad)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The delivery alone (private archive, encoding, staging, publication) from a
// calibrated result and its snapshot.
void BM_ArchiveAndPublish(benchmark::State& state) {
  const int format = static_cast<int>(state.range(0));
  std::shared_ptr<const OstrelDecodedImage> image;
  // One result serves all iterations and goes into new folders each time, which keeps decoding and
  // calibration out of the figure.
  const auto result = decodeAndCalibrate(&image);
  if (result == nullptr) {
    state.SkipWithError("the development calibration file is missing (build ostrel_development_calibration)");
    // Returning without entering the loop is allowed because the run has been marked as skipped
    // first.
    return;
  }
  const OstrelDisplaySnapshot snapshot = snapshotOf(*result);
  std::size_t iteration = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto [capture, archive] = freshFolders(iteration++);
    state.ResumeTiming();
    const auto published =
        OstrelDeliverSingleCalibratedImage(result.get(), image->pixelData(), inputs().payload, snapshot, Json::object(),
                                           capture, archive, format, nullptr);
    if (!published) state.SkipWithError("publication failed");
  }
  state.SetLabel(std::string(OstrelDeliveryImageFormatExtension(format)));
  removeScratchRuns();
}
BENCHMARK(BM_ArchiveAndPublish)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The private archive alone (what publication adds is the difference to
// BM_ArchiveAndPublish).
void BM_ArchiveOnly(benchmark::State& state) {
  std::shared_ptr<const OstrelDecodedImage> image;
  const auto result = decodeAndCalibrate(&image);
  if (result == nullptr) {
    state.SkipWithError("the development calibration file is missing (build ostrel_development_calibration)");
    return;
  }
  const OstrelDisplaySnapshot snapshot = snapshotOf(*result);
  std::size_t iteration = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // freshFolders makes both folders, but only the archive is passed on here.
    const auto archive = freshFolders(iteration++).second;
    state.ResumeTiming();
    if (!OstrelDeliverCalibratedCapture(result.get(), image->pixelData(), inputs().payload, snapshot, Json::object(),
                                        archive, nullptr)) {
      state.SkipWithError("archive failed");
    }
  }
  removeScratchRuns();
}
BENCHMARK(BM_ArchiveOnly)->Unit(benchmark::kMillisecond);

// The re-verification every delivery starts with (decode again, digests).
void BM_PrepareExport(benchmark::State& state) {
  std::shared_ptr<const OstrelDecodedImage> image;
  const auto result = decodeAndCalibrate(&image);
  if (result == nullptr) {
    state.SkipWithError("the development calibration file is missing (build ostrel_development_calibration)");
    return;
  }
  // The call takes no folder, so there is nothing to prepare between iterations and the clock
  // never stops.
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        OstrelPrepareExperimentalExport(result.get(), image->pixelData(), inputs().payload, nullptr));
  }
}
BENCHMARK(BM_PrepareExport)->Unit(benchmark::kMillisecond);

// Encoding the published image alone; PNG at several zlib levels.
void BM_EncodePublishedImage(benchmark::State& state) {
  std::shared_ptr<const OstrelDecodedImage> image;
  const auto result = decodeAndCalibrate(&image);
  if (result == nullptr) {
    state.SkipWithError("the development calibration file is missing (build ostrel_development_calibration)");
    return;
  }
  // encodeGrayImage is given a width and a height but no row length, so it needs the packed rows
  // that snapshotOf produces.
  const std::vector<std::uint8_t> packed = snapshotOf(*result).bytes;
  const auto type = static_cast<OstrelGrayImageType>(state.range(0));
  GrayImageOptions options;
  options.writeOrientation = true;
  // Set for every type, but TIFF and JPEG are registered with 0 and only the PNG label shows the
  // level.
  options.pngCompressionLevel = static_cast<int>(state.range(1));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto encoded = encodeGrayImage(packed, protocol::kImageColumns, protocol::kImageRows, 8, type, options);
    // Declared outside the loop, so the counter reports the size from the last iteration; a failed
    // encoding gives 0.
    bytes = encoded ? encoded->size() : 0;
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["encodedBytes"] = static_cast<double>(bytes);
  // Indexed by the enum's number, so the order must follow OstrelGrayImageType. PNG takes the
  // other branch, because its label also carries the level.
  const char* names[] = {"tiff", "png", "jpeg"};
  state.SetLabel(type == OstrelGrayImageType::PNG ? "png level " + std::to_string(options.pngCompressionLevel)
                                                  : std::string(names[static_cast<int>(type)]));
}
BENCHMARK(BM_EncodePublishedImage)
    ->Args({static_cast<int>(OstrelGrayImageType::TIFF), 0})
    ->Args({static_cast<int>(OstrelGrayImageType::JPEG), 0})
    ->Args({static_cast<int>(OstrelGrayImageType::PNG), 1})
    ->Args({static_cast<int>(OstrelGrayImageType::PNG), 3})
    ->Args({static_cast<int>(OstrelGrayImageType::PNG), 6})
    ->Unit(benchmark::kMillisecond);

// The disk's limit: one uncompressed file of the displayed image's size
// (1,282,500 bytes), written and synchronised, and the folder synchronised.
void BM_WriteAndFsyncUncompressed(benchmark::State& state) {
  // The registered sizes are 950 * 1350 pixels at one byte each, 1,282,500, and at two bytes each,
  // 2,565,000.
  const std::vector<std::uint8_t> bytes(static_cast<std::size_t>(state.range(0)), 0x5A);
  std::size_t iteration = 0;
  // Kept open for the whole run: files are created relative to it, and its own entries are
  // synchronised through it.
  const int folder = ::open(inputs().scratch.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (auto _ : state) {
    const std::string name = "plain-" + std::to_string(iteration++);
    // O_EXCL refuses a name that already exists, so each iteration writes a new file and never
    // overwrites an old one.
    const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    std::size_t done = 0;
    // write may take fewer bytes than offered, so the loop goes on from done: if the first call
    // takes 1,000,000 of 1,282,500, the next offers 282,500. An error or a zero count ends it
    // early, and the size comparison below then reports the failure.
    while (fd >= 0 && done < bytes.size()) {
      const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (wrote <= 0) break;
      done += static_cast<std::size_t>(wrote);
    }
    // The order matters: the file's data is synchronised first, then the folder, which makes the
    // new name durable as well. The tests stop at the first failure, so a file that is short or
    // did not open is never synchronised.
    if (fd < 0 || done != bytes.size() || ::fsync(fd) != 0 || ::fsync(folder) != 0) state.SkipWithError("write failed");
    if (fd >= 0) ::close(fd);
  }
  ::close(folder);
  removeScratchRuns();
  std::error_code ignored;
  for (std::size_t i = 0; i < iteration; ++i) {
    std::filesystem::remove(inputs().scratch / ("plain-" + std::to_string(i)), ignored);
  }
}
BENCHMARK(BM_WriteAndFsyncUncompressed)->Arg(1'282'500)->Arg(2'565'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrel
