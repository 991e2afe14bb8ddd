/*
 * Builds a capture session on disk from a generated phantom and returns the same data in memory,
 * so a test can compare what the studio reads with what was written. The payload and its decoded
 * image come from a cache keyed by noise seed, and the manifest is derived from that payload, so
 * the parts of one capture agree with each other. The calibration helpers start from the build's
 * calibration file: one copies it into a store folder, the other applies it to a returned capture.
 * Failures to encode, write or calibrate are thrown.
 */
#include "tests/studio/support/synthetic_cycle_folder.h"

#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>

#include <ostrel_build_settings.h>

#include "common/digest.h"
#include "imaging/calibration/calibration_profile.h"
#include "imaging/calibration/calibration_store.h"
#include "imaging/calibration/experimental_calibration.h"
#include "imaging/payload/decoded_image.h"
#include "protocol/evidence_names.h"
#include "synthetic/manifest/valid_manifests.h"
#include "synthetic/payload/payload_encoder.h"
#include "synthetic/payload/phantoms.h"

namespace ostrel::studio::testing {
namespace {

constexpr std::uint16_t kTemperatureCode = 100;  // 25.0 degrees Celsius

// Both halves come from one encoding run. The decoded image is shared, so captures with the same
// seed point at one image, while each gets its own copy of the payload bytes.
struct EncodedPhantom {
  std::vector<std::uint8_t> payload;
  std::shared_ptr<const OstrelDecodedImage> decoded;
};

// Encoding a full image takes a while; each seed is encoded once per program.
const EncodedPhantom& encodedPhantom(std::uint32_t noiseSeed) {
  // Held while encoding too, so a second thread asking for the same seed waits for the first
  // result instead of encoding it again.
  static std::mutex mutex;
  static std::map<std::uint32_t, EncodedPhantom> encoded;
  const std::lock_guard lock(mutex);
  auto found = encoded.find(noiseSeed);
  if (found == encoded.end()) {
    Error error;
    auto made = fixtures::encodePayloadForImage(fixtures::smoothPhantomWithNoise(noiseSeed), kTemperatureCode, &error);
    if (!made) throw std::runtime_error("cannot encode the phantom: " + error.debugString());
    EncodedPhantom phantom;
    phantom.payload = std::move(made->payload);
    // These are the samples the encoder reports for its payload; no decoder runs here.
    phantom.decoded = std::make_shared<const OstrelDecodedImage>(std::move(made->samples));
    found = encoded.emplace(noiseSeed, std::move(phantom)).first;
  }
  // The reference outlives the lock: a std::map does not move its entries when others are
  // inserted, and entries are neither changed nor erased once stored.
  return found->second;
}

void writeFile(const std::filesystem::path& path, Bytes bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open or write leaves the stream in a failed state, so this one check covers them as
  // well as the flush. Without the flush, an error on the last buffered bytes would be lost in the
  // destructor.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

void writeText(const std::filesystem::path& path, const std::string& text) {
  writeFile(path, Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace

SyntheticCapture writeSyntheticCycleFolder(const std::filesystem::path& root, const SyntheticCaptureOptions& options) {
  const EncodedPhantom& phantom = encodedPhantom(options.noiseSeed);
  SyntheticCapture capture;
  capture.sessionFolder = root / options.sessionName;
  capture.cycleFolder = capture.sessionFolder / protocol::kFirstCycleFolderName;
  capture.payloadPath = capture.cycleFolder / protocol::kImagePayloadFileName;
  capture.manifestPath = capture.cycleFolder / protocol::kManifestFileName;
  capture.payload = phantom.payload;
  capture.decoded = phantom.decoded;
  capture.sensorSerial = options.sensorSerial;

  std::filesystem::create_directories(capture.cycleFolder);
  capture.manifest = options.dockedRetrieval ? fixtures::validDockedManifest(capture.payload)
                                             : fixtures::validWirelessManifest(capture.payload);
  // Set before the manifest is dumped, so the file, the returned manifest and capture.sensorSerial
  // name the same sensor.
  capture.manifest["device"]["sensorSerial"] = options.sensorSerial;
  writeFile(capture.payloadPath, capture.payload);
  writeText(capture.manifestPath, capture.manifest.dump(2));
  if (options.orientation) {
    writeText(capture.cycleFolder / protocol::kDisplayOrientationFileName, options.orientation->dump());
  }
  return capture;
}

std::filesystem::path developmentCalibrationFile(std::string_view serial) {
  return std::filesystem::path(build::kDevelopmentCalibrationDirectory) / (std::string(serial) + ".qcf");
}

std::shared_ptr<const OstrelCalibrationStore> developmentCalibrationStore(const std::filesystem::path& folder,
                                                                          std::string_view serial) {
  std::filesystem::create_directories(folder);
  // Overwriting lets a test build a second store on the same folder; by default copy_file fails
  // when the target exists.
  std::filesystem::copy_file(developmentCalibrationFile(serial), folder / (std::string(serial) + ".qcf"),
                             std::filesystem::copy_options::overwrite_existing);
  return std::make_shared<const OstrelCalibrationStore>(std::vector<std::filesystem::path>{folder},
                                                        OstrelKnownProfileTable::builtIn());
}

OstrelExperimentalCalibration::Result calibrateSyntheticCapture(const SyntheticCapture& capture) {
  Error error;
  // Uses the pixels and payload held in memory, so a test may alter or delete the cycle folder
  // without changing this result.
  auto result = OstrelExperimentalCalibration::resultForRawPixels(
      capture.decoded->pixelData(), capture.payload, capture.sensorSerial,
      developmentCalibrationFile(capture.sensorSerial), &error);
  if (!result) throw std::runtime_error("cannot calibrate the synthetic capture: " + error.debugString());
  return result;
}

}  // namespace ostrel::studio::testing
