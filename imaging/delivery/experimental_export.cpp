/*
 * Turns a calibration result into a frozen snapshot and writes such a snapshot to disk as a TIFF
 * with a JSON provenance record. Preparation checks the form of the result, copies the caller's
 * buffers, then ties the copies to the result by SHA-256 and by decoding the payload again.
 * Writing checks the snapshot's pixel hash once more and finishes both encodings in memory before
 * it creates the folder, so an encoding failure leaves nothing on disk. The snapshot is all that
 * passes from one half to the other.
 */
#include "imaging/delivery/experimental_export.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <typeinfo>

#include "common/unique_fd.h"
#include "imaging/delivery/gray_image_encoder.h"
#include "imaging/delivery/lowercase_uuid.h"
#include "imaging/delivery/manifest_rules.h"
#include "imaging/delivery/pretty_json.h"
#include "imaging/delivery/private_files.h"
#include "imaging/payload/decoded_image.h"
#include "imaging/payload/image_decoder.h"
#include "imaging/payload/payload_format.h"
#include "imaging/payload/payload_validation.h"

namespace ostrel {
namespace {

constexpr std::size_t kWidth = OstrelDecodedImage::kWidth;
constexpr std::size_t kHeight = OstrelDecodedImage::kHeight;
constexpr std::size_t kRasterBytes = OstrelDecodedImage::kPixelDataBytes;
constexpr std::size_t kMinimumPayloadBytes = 12;
constexpr std::size_t kRowHeaderBytes = payload_format::kHeaderBytes;
constexpr double kMinimumTemperatureC = 10.0;
constexpr double kMaximumTemperatureC = 40.0;
// The mean of unsigned 16-bit samples cannot exceed their largest value.
constexpr double kMaximumMean = 65'535.0;
constexpr double kTemperatureStepC = 0.25;

constexpr std::string_view kFolderPrefix = "ostrel-experimental-";
constexpr std::string_view kTIFFFileName = "calibrated-unenhanced-experimental.tif";
constexpr std::string_view kProvenanceFileName = "provenance.json";

constexpr const char* kResultRequired = "A complete current serial-matched calibration result is required.";
constexpr const char* kResultMismatch = "The calibration result does not match the current image.";
constexpr const char* kPayloadMismatch = "The saved payload does not match this calibrated image.";
constexpr const char* kProvenanceFailed = "The export provenance could not be prepared.";
constexpr const char* kSnapshotRequired = "A prepared calibrated export and local destination folder are required.";
constexpr const char* kNotFinished = "The export did not finish. Partial files and the original image are preserved.";

using Code = OstrelExperimentalExportErrorCode;

// Tests only that each checked field has a usable form; whether the hashes fit the pixels is
// settled later on private copies. The null test has to stay first because typeid dereferences the
// pointer. For a polymorphic class typeid sees the dynamic type, so an object of a derived class
// is refused.
bool resultIsComplete(const OstrelExperimentalCalibrationResult* result, Bytes rawPixels, Bytes payload) {
  if (result == nullptr || typeid(*result) != typeid(OstrelExperimentalCalibrationResult)) return false;
  if (result->width != kWidth || result->height != kHeight || rawPixels.size() != kRasterBytes) return false;
  if (payload.size() < kMinimumPayloadBytes || payload.size() > kImagePayloadMaximumBytes) return false;
  if (result->calibratedPixels.size() != kRasterBytes || !result->matchesSourceProfile()) return false;
  if (result->algorithmIdentifier != kOstrelExperimentalAlgorithmIdentifier) return false;
  const Json& reference = result->referenceVerification;
  // This object is embedded in the provenance record later. Serializing it once here reports an
  // unusable one as an incomplete result instead of as a failed provenance.
  if (!reference.is_object() || reference.empty() || !serializeJSON(reference, nullptr)) return false;
  const double temperature = result->effectiveTemperatureC;
  // NaN makes both range comparisons false and would pass them, so isfinite has to be tested as
  // well.
  if (!std::isfinite(temperature) || temperature < kMinimumTemperatureC || temperature > kMaximumTemperatureC) {
    return false;
  }
  if (!std::isfinite(result->preRepairMean) || result->preRepairMean < 0.0 || result->preRepairMean > kMaximumMean) {
    return false;
  }
  // The form matters because hashes are compared as text with lowercaseSHA256Hex output; the same
  // digest in capitals would never match.
  return isLowercaseSHA256Hex(result->sourceRawSHA256) && isLowercaseSHA256Hex(result->calibratedSHA256) &&
         isLowercaseSHA256Hex(result->preRepairSHA256) && isLowercaseSHA256Hex(result->repairedSHA256);
}

// Every row record carries the result's temperature, and the 1,350 records
// end exactly at the payload's end.
bool payloadRowsAgree(Bytes payload, double temperatureC) {
  std::size_t offset = 0;
  for (std::size_t row = 0; row < OstrelImagePayloadExpectedRowCount; ++row) {
    // The subtraction cannot wrap: the length check below keeps offset at or under payload.size().
    if (payload.size() - offset < kRowHeaderBytes) return false;
    const payload_format::RowHeader header = payload_format::readRowHeader(payload.data() + offset);
    // Multiples of 0.25 are exact in a double, so the comparison needs no tolerance. Code 98 gives
    // exactly 24.5, while a result of 24.6 can match no code.
    const double recordTemperature = static_cast<double>(header.temperatureCode) * kTemperatureStepC;
    if (recordTemperature != temperatureC) return false;
    const std::size_t length = header.recordLength;
    // A length below the header size, such as 0, would read the same header again or step into the
    // middle of it. The upper bound stops a record from reaching past the payload.
    if (length < kRowHeaderBytes || length > payload.size() - offset) return false;
    offset += length;
  }
  // Bytes left over after the last expected row make the payload disagree.
  return offset == payload.size();
}

// Both tests have to hold: each row header carries the temperature, and the decoded pixels equal
// the raw ones byte for byte. The sizes are compared before memcmp so that it cannot read past the
// shorter buffer.
bool payloadAgrees(Bytes payload, Bytes rawPixels, double temperatureC) {
  const auto decoded = OstrelImageDecoder::decodePayload(payload, nullptr);
  if (!payloadRowsAgree(payload, temperatureC)) return false;
  if (!decoded) return false;
  const Bytes decodedPixels = decoded->pixelData();
  return decodedPixels.size() == rawPixels.size() &&
         std::memcmp(decodedPixels.data(), rawPixels.data(), rawPixels.size()) == 0;
}

// The raw, payload and calibrated hashes are computed here from the buffers passed in, while the
// pre-repair, repaired and qcf hashes are copied from the result. OstrelWriteExperimentalExport
// later looks up "sensorSerial" and "calibratedRasterSha256" by name, so those two keys must
// change together with it.
Json provenanceRecord(const OstrelExperimentalCalibrationResult& result, Bytes raw, Bytes payload, Bytes calibrated) {
  return Json{
      {"schema", "ostrel-experimental-calibrated-export"},
      {"schemaVersion", 1},
      {"sensorSerial", result.sensorSerial},
      {"experimental", true},
      {"clinicallyValidated", false},
      {"pixelStage", "calibrated-unenhanced"},
      {"width", kWidth},
      {"height", kHeight},
      {"sampleType", "uint16-little-endian"},
      {"orientation", "sensor-native"},
      {"sourceSensorBitDepth", 12},
      {"exportBitsPerSample", 16},
      {"sourceRawSha256", lowercaseSHA256Hex(raw)},
      {"sourcePayloadSha256", lowercaseSHA256Hex(payload)},
      {"qcfSha256", result.qcfSHA256},
      {"calibratedRasterSha256", lowercaseSHA256Hex(calibrated)},
      {"preRepairRasterSha256", result.preRepairSHA256},
      {"repairedRasterSha256", result.repairedSHA256},
      {"imageTemperatureC", result.effectiveTemperatureC},
      {"preRepairMean", result.preRepairMean},
      {"preRepairMedian", result.preRepairMedian},
      {"repairTargetCount", result.experimentalRepairTargetCount},
      {"excludedCornerPixelCount", result.excludedCornerPixelCount},
      {"algorithm", result.algorithmIdentifier},
      {"interpolationColumnCount", result.interpolationColumnCount},
      {"referenceVerification", result.referenceVerification},
      {"displayTransformsApplied", false},
      {"enhancementFiltersApplied", false},
      {"originalPreserved", true},
  };
}

}  // namespace

std::shared_ptr<const OstrelExperimentalExportSnapshot> OstrelPrepareExperimentalExport(
    const OstrelExperimentalCalibrationResult* result, Bytes rawPixels, Bytes payload, Error* error) {
  clearError(error);
  if (!resultIsComplete(result, rawPixels, payload)) {
    fail(error, Code::InvalidInput, kResultRequired);
    return nullptr;
  }
  // Private copies: everything below, and the snapshot, uses only these.
  const std::vector<std::uint8_t> raw(rawPixels.begin(), rawPixels.end());
  const std::vector<std::uint8_t> savedPayload(payload.begin(), payload.end());
  // Not const, unlike the other two copies, so that it can be moved into the snapshot at the end.
  std::vector<std::uint8_t> calibrated(result->calibratedPixels);

  // Ties the copied pixels to the hashes the result claims, so a result kept from another image
  // stops here, before the payload is decoded.
  if (lowercaseSHA256Hex(raw) != result->sourceRawSHA256 ||
      lowercaseSHA256Hex(calibrated) != result->calibratedSHA256) {
    fail(error, Code::InvalidInput, kResultMismatch);
    return nullptr;
  }
  if (!payloadAgrees(savedPayload, raw, result->effectiveTemperatureC)) {
    fail(error, Code::InvalidInput, kPayloadMismatch);
    return nullptr;
  }
  const Json record = provenanceRecord(*result, raw, savedPayload, calibrated);
  const auto text = serializeJSON(record, nullptr);
  // The limit applies here to the compact text. The writer applies it again to the indented text
  // with the output entry added, so a record that passes here can still be refused there.
  if (!text || text->size() > kProvenanceByteLimit) {
    fail(error, Code::InvalidInput, kProvenanceFailed);
    return nullptr;
  }
  // The snapshot keeps the values as read back from the text, not the record built in memory.
  auto parsed = parseOwnJSON(*text);
  if (!parsed) {
    fail(error, Code::InvalidInput, kProvenanceFailed);
    return nullptr;
  }
  return std::make_shared<const OstrelExperimentalExportSnapshot>(std::move(calibrated), std::move(*parsed));
}

std::optional<std::filesystem::path> OstrelWriteExperimentalExport(const OstrelExperimentalExportSnapshot* snapshot,
                                                                   const std::filesystem::path& destination,
                                                                   Error* error, std::filesystem::path* partialPath,
                                                                   FileOperations& files) {
  clearError(error);
  if (partialPath != nullptr) partialPath->clear();
  // The snapshot's constructor is public and checks nothing, so the pixels are hashed again and
  // compared with the record. A record without that key yields no value, which is unequal to the
  // hash and is refused too.
  if (snapshot == nullptr || snapshot->calibratedPixels().size() != kRasterBytes ||
      jsonString(snapshot->provenance(), "calibratedRasterSha256") !=
          lowercaseSHA256Hex(snapshot->calibratedPixels()) ||
      destination.empty()) {
    fail(error, Code::InvalidInput, kSnapshotRequired);
    return std::nullopt;
  }
  // Cleared first so that a failing call that leaves errno alone reports 0 and not the number of
  // some earlier failure.
  errno = 0;
  // O_DIRECTORY refuses a plain file and O_NOFOLLOW a symbolic link as the last path component.
  // The locality query and the folder creation then use this descriptor, so they keep to the
  // opened directory even if the path is renamed meanwhile.
  UniqueFd destinationFd(
      files.openAt(AT_FDCWD, destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
  if (!destinationFd) {
    fail(error, Code::Destination, "Choose an existing writable local folder.", errno);
    return std::nullopt;
  }
  errno = 0;
  const VolumeLocality locality = files.volumeLocality(destinationFd.get());
  if (locality != VolumeLocality::Local) {
    // errno has a meaning only when the query itself failed; a volume found not to be local is
    // reported with 0.
    fail(error, Code::Destination, "Choose a local filesystem destination.",
         locality == VolumeLocality::QueryFailed ? errno : 0);
    return std::nullopt;
  }

  GrayImageOptions options;
  options.writeOrientation = true;
  options.tiffImageDescription =
      "Experimental " + jsonString(snapshot->provenance(), "sensorSerial").value_or("") +
      " calibrated unenhanced uint16 pixels. Sensor-native orientation; no display filters. Not clinically "
      "validated. See provenance.json.";
  options.byteLimit = kEncodedImageByteLimit - 1;  // fewer than 16 MiB
  const auto tiff =
      encodeGrayImage(snapshot->calibratedPixels(), kWidth, kHeight, 16, OstrelGrayImageType::TIFF, options);
  if (!tiff) {
    fail(error, Code::Encoding, "The calibrated image could not be encoded.");
    return std::nullopt;
  }
  // Works on a copy, so the shared snapshot stays unchanged and can be written again. The hash
  // added under "output" covers the whole TIFF file, whereas "calibratedRasterSha256" covers the
  // pixels alone.
  Json provenance = snapshot->provenance();
  provenance["output"] = {{"filename", kTIFFFileName}, {"sha256", lowercaseSHA256Hex(*tiff)}, {"bytes", tiff->size()}};
  const auto provenanceText = serializePrettyJSON(provenance, nullptr);
  if (!provenanceText || provenanceText->size() > kProvenanceByteLimit) {
    fail(error, Code::Encoding, "The calibrated image could not be encoded.");
    return std::nullopt;
  }

  // Each call gets a fresh name, so repeated exports to one destination make separate folders.
  const std::string folderName = std::string(kFolderPrefix) + newLowercaseUUID();
  errno = 0;
  if (files.mkdirAt(destinationFd.get(), folderName.c_str(), kPrivateFolderMode) != 0) {
    fail(error, Code::Writing, "A new export folder could not be created.", errno);
    return std::nullopt;
  }
  const std::filesystem::path folderPath = destination / folderName;
  // For failures once the folder exists: it also hands the folder's path to the caller, which the
  // earlier returns must not do because there is no folder yet.
  auto unfinished = [&](int number) {
    fail(error, Code::Writing, kNotFinished, number);
    if (partialPath != nullptr) *partialPath = folderPath;
    return std::nullopt;
  };
  const PrivateFileContent contents[] = {{kTIFFFileName, *tiff}, {kProvenanceFileName, asBytes(*provenanceText)}};
  // Only the errno of the inner error survives; its own message gives way to kNotFinished.
  if (Error fileError; !fillNewPrivateFolder(destinationFd, folderName, contents, &fileError, files)) {
    return unfinished(fileError.systemErrno);
  }
  return folderPath;
}

}  // namespace ostrel
