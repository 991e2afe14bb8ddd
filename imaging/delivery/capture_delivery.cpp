/*
 * Archives one capture as a new private folder with a 16-bit TIFF, an 8-bit PNG preview and a JSON
 * record describing both. The two public functions meet in writePrivateCaptureDelivery: the
 * calibrated one passes a result and its provenance, the uncalibrated one passes null for both.
 * Checks and encoding run in memory first, so a failure there creates no folder. Once the folder
 * exists, a failure leaves it in place and reports its path.
 */
#include "imaging/delivery/capture_delivery.h"

#include <cerrno>

#include "common/unique_fd.h"
#include "imaging/delivery/experimental_export.h"
#include "imaging/delivery/gray_image_encoder.h"
#include "imaging/delivery/lowercase_uuid.h"
#include "imaging/delivery/presentation_recipe.h"
#include "imaging/delivery/pretty_json.h"
#include "imaging/delivery/private_files.h"
#include "protocol/device_protocol.h"

namespace ostrel {
namespace {

using Code = OstrelCaptureDeliveryErrorCode;

// The decoded format's long side and pixel count bound both sides and the area.
constexpr std::size_t kMaximumSide = protocol::kImageRows;
constexpr std::size_t kMaximumSamples = protocol::kImageColumns * protocol::kImageRows;
// 128 KiB for the serialized presentation record, enforced before the folder is created.
constexpr std::size_t kRecordByteLimit = 131'072;
// Bounds the retries after a name collision; another mkdir error ends the loop at once.
constexpr int kFolderAttempts = 4;

constexpr std::string_view kCalibratedTIFFName = "calibrated-unenhanced.tif";
constexpr std::string_view kUncalibratedTIFFName = "original-uncalibrated.tif";
constexpr std::string_view kPreviewName = "display-preview.png";
constexpr std::string_view kPresentationName = "presentation.json";

// The side limits come first: they keep the division from a zero height and the final product from
// overflowing. The area is tested by division, so at height 1350 the quotient is 1,282,500 / 1350
// = 950 and a width of 951 fails, while 1350 x 950 passes in either orientation.
bool rasterBounded(Bytes pixels, std::size_t width, std::size_t height) {
  return width >= 1 && width <= kMaximumSide && height >= 1 && height <= kMaximumSide &&
         width <= kMaximumSamples / height && !pixels.empty() && pixels.size() == width * height * 2;
}

bool samplesWithin12Bits(Bytes pixels) {
  // Looks only at the high byte of each little-endian sample, at the odd offsets. The bytes FF 0F
  // are 4095 and pass; 00 10 are 4096 and fail because the high byte is 16. The even length is
  // already established by rasterBounded.
  for (std::size_t i = 1; i < pixels.size(); i += 2) {
    if (pixels[i] >= 16) return false;
  }
  return true;
}

Json presentationRecord(Bytes rawPixels, std::size_t width, std::size_t height, const OstrelDisplaySnapshot& snapshot,
                        const Json& storedRecipe, const std::vector<std::uint8_t>& tiff,
                        const std::vector<std::uint8_t>& png, const Json* provenance) {
  // Provenance alone selects the record's variant, whereas the TIFF's pixels and file name follow
  // the result pointer. Both must be null or both set, or the record would describe a different
  // file from the one written.
  const bool calibrated = provenance != nullptr;
  Json record = {
      {"schema", "ostrel-capture-delivery"},
      {"schemaVersion", calibrated ? 2 : 1},
      {"calibrated", calibrated ? 1 : 0},
      {"displayOnly", true},
      {"sourceRawSha256", lowercaseSHA256Hex(rawPixels)},
      {"sourceWidth", width},
      {"sourceHeight", height},
      {"sourcePixelType", "uint16-little-endian"},
      {"sourceSensorBitDepth", 12},
      {"recipe", storedRecipe},
  };
  // These digests and sizes cover the encoded files, so they can be compared with the files on
  // disk; sourceRawSha256 above covers the bare input samples instead. The names come from the
  // same constants that name the written files.
  record["outputs"] = Json::array({
      {{"filename", calibrated ? kCalibratedTIFFName : kUncalibratedTIFFName},
       {"sha256", lowercaseSHA256Hex(tiff)},
       {"bytes", tiff.size()},
       {"width", width},
       {"height", height},
       {"bitsPerSample", 16},
       {"sensorBitDepth", 12},
       {"displayOnly", false},
       {"rawOrientation", "sensor-native"}},
      {{"filename", kPreviewName},
       {"sha256", lowercaseSHA256Hex(png)},
       {"bytes", png.size()},
       {"width", snapshot.width},
       {"height", snapshot.height},
       {"bitsPerSample", 8},
       {"displayOnly", true}},
  });
  // In this variant the TIFF holds calibrated pixels and the raw samples are represented only by
  // their digest, hence rawImageIncluded is false.
  if (calibrated) {
    record["calibration"] = *provenance;
    record["clinicalValidationEstablished"] = false;
    record["rawImageIncluded"] = false;
    record["tiffPixelStage"] = "calibrated-unenhanced";
    record["previewPixelStage"] = "calibrated-display";
  }
  return record;
}

// Checks inputs, opens the destination, encodes, creates the folder and fills it, in that order.
// rawPixels is validated and hashed even when result supplies the TIFF's pixels, and width and
// height describe both rasters.
[[nodiscard]] std::optional<std::filesystem::path> writePrivateCaptureDelivery(
    Bytes rawPixels, std::size_t width, std::size_t height, const OstrelDisplaySnapshot& snapshot, const Json& recipe,
    const std::filesystem::path& destination, const OstrelExperimentalCalibrationResult* result, const Json* provenance,
    Error* error, std::filesystem::path* partialPath, FileOperations& files) {
  // Inputs are judged completely before the destination is touched.
  if (!rasterBounded(rawPixels, width, height)) {
    fail(error, Code::InvalidInput, "Capture delivery requires a complete, bounded original raster.");
    return std::nullopt;
  }
  if (!samplesWithin12Bits(rawPixels)) {
    fail(error, Code::InvalidInput, "Capture delivery found an original sample outside the 12-bit range.");
    return std::nullopt;
  }
  if (!OstrelDisplaySnapshotIsAcceptable(snapshot, width, height)) {
    fail(error, Code::InvalidInput, "Capture delivery requires the complete current 8-bit grayscale display snapshot.");
    return std::nullopt;
  }
  std::size_t budget = kRecipeValueBudget;
  // The object test comes first, so a top-level array or scalar is refused without walking its
  // values.
  if (!recipe.is_object() || !presentationRecipeWithinBounds(recipe, 0, budget)) {
    fail(error, Code::InvalidInput, "Capture delivery presentation settings are invalid or exceed their bounds.");
    return std::nullopt;
  }
  const auto recipeText = serializeJSON(recipe, nullptr);
  std::optional<Json> storedRecipe;
  // The record keeps the recipe as it reads back from its own text, not the caller's object.
  // Failed serialization, text over the limit and failed parsing all leave storedRecipe empty and
  // share the error below.
  if (recipeText && recipeText->size() <= kRecipeMaximumJSONBytes) storedRecipe = parseOwnJSON(*recipeText);
  if (!storedRecipe) {
    fail(error, Code::InvalidInput, "Capture delivery presentation settings could not be saved as bounded JSON.");
    return std::nullopt;
  }
  if (destination.empty()) {
    fail(error, Code::Destination, "Choose an existing local folder for capture delivery.");
    return std::nullopt;
  }
  // Clearing errno keeps a stale value from an earlier call out of the reported error.
  errno = 0;
  // O_NOFOLLOW refuses a symlink only in the last path component; links in earlier components are
  // still followed. Later steps work relative to this descriptor, so they stay in the opened
  // folder even if its path is renamed meanwhile.
  UniqueFd destinationFd(
      files.openAt(AT_FDCWD, destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
  if (!destinationFd) {
    fail(error, Code::Destination,
         "The capture destination must be an existing accessible folder, not a file or symlink.", errno);
    return std::nullopt;
  }
  errno = 0;
  const VolumeLocality locality = files.volumeLocality(destinationFd.get());
  if (locality != VolumeLocality::Local) {
    // Only a failed query has a meaningful errno; a volume that was found not to be local reports
    // 0.
    fail(error, Code::Destination, "Capture delivery requires a local filesystem destination.",
         locality == VolumeLocality::QueryFailed ? errno : 0);
    return std::nullopt;
  }

  const std::vector<std::uint8_t> packed = packedSnapshotRows(snapshot);
  // The calibrated pixels replace the raw ones in the TIFF only; the record's source digest still
  // comes from rawPixels.
  const Bytes master = result != nullptr ? Bytes(result->calibratedPixels) : rawPixels;
  const auto tiff = encodeGrayImage(master, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 16,
                                    OstrelGrayImageType::TIFF);
  const auto png = encodeGrayImage(packed, static_cast<std::uint32_t>(snapshot.width),
                                   static_cast<std::uint32_t>(snapshot.height), 8, OstrelGrayImageType::PNG);
  if (!tiff || !png) {
    fail(error, Code::Encoding, "Capture delivery could not encode the lossless original and display preview.");
    return std::nullopt;
  }
  const Json record = presentationRecord(rawPixels, width, height, snapshot, *storedRecipe, *tiff, *png, provenance);
  const auto recordText = serializePrettyJSON(record, nullptr);
  if (!recordText || recordText->size() > kRecordByteLimit) {
    fail(error, Code::Encoding, "Capture delivery could not encode the bounded presentation record.");
    return std::nullopt;
  }

  std::string folderName;
  // Starting at EEXIST lets the loop run its first attempt. Success sets 0 and ends it, as does an
  // error other than a collision; four collisions leave EEXIST for the report below. A failure
  // that left errno at 0 becomes EIO, so it can't pass for success.
  int mkdirError = EEXIST;
  for (int attempt = 0; attempt < kFolderAttempts && mkdirError == EEXIST; ++attempt) {
    folderName = std::string(kDeliveryFolderPrefix) + newLowercaseUUID();
    errno = 0;
    mkdirError = files.mkdirAt(destinationFd.get(), folderName.c_str(), kPrivateFolderMode) == 0
                     ? 0
                     : (errno != 0 ? errno : EIO);
  }
  if (mkdirError != 0) {
    fail(error, Code::Writing, "Unable to create a new private capture-delivery folder. Existing files were preserved.",
         mkdirError);
    return std::nullopt;
  }

  const std::filesystem::path folderPath = destination / folderName;
  // Every failure from here on must go through this lambda, because the folder now exists and the
  // caller needs its path. It deletes nothing and keeps only the errno of the underlying error.
  auto unfinished = [&](int number) {
    fail(error, Code::Writing,
         "Capture delivery did not finish. Any partial output and the internal original were preserved.", number);
    if (partialPath != nullptr) *partialPath = folderPath;
    return std::nullopt;
  };
  const std::string_view tiffName = result != nullptr ? kCalibratedTIFFName : kUncalibratedTIFFName;
  const PrivateFileContent contents[] = {
      {tiffName, *tiff}, {kPreviewName, *png}, {kPresentationName, asBytes(*recordText)}};
  if (Error fileError; !fillNewPrivateFolder(destinationFd, folderName, contents, &fileError, files)) {
    return unfinished(fileError.systemErrno);
  }
  return folderPath;
}

}  // namespace

std::optional<std::filesystem::path> OstrelDeliverCalibratedCapture(
    const OstrelExperimentalCalibrationResult* result, Bytes rawPixels, Bytes payload,
    const OstrelDisplaySnapshot& snapshot, const Json& recipe, const std::filesystem::path& destination, Error* error,
    std::filesystem::path* partialPath, FileOperations& files) {
  clearError(error);
  // Cleared up front, so a path left from an earlier call isn't taken for a partial folder of this
  // one.
  if (partialPath != nullptr) partialPath->clear();
  // Preparation and archiving share these copies, so the bytes that were verified are the ones
  // hashed into the record even if the caller's buffers change in between.
  const std::vector<std::uint8_t> raw(rawPixels.begin(), rawPixels.end());
  const std::vector<std::uint8_t> savedPayload(payload.begin(), payload.end());
  const auto prepared = OstrelPrepareExperimentalExport(result, raw, savedPayload, error);
  if (!prepared) return std::nullopt;
  // The provenance pointer refers into prepared, which must outlive this call.
  return writePrivateCaptureDelivery(raw, result->width, result->height, snapshot, recipe, destination, result,
                                     &prepared->provenance(), error, partialPath, files);
}

std::optional<std::filesystem::path> OstrelDeliverCapture(const OstrelDecodedImage& image,
                                                          const OstrelDisplaySnapshot& snapshot, const Json& recipe,
                                                          const std::filesystem::path& destination, Error* error,
                                                          std::filesystem::path* partialPath, FileOperations& files) {
  clearError(error);
  if (partialPath != nullptr) partialPath->clear();
  // The two nulls select record version 1, the uncalibrated file name and the raw pixels as TIFF
  // content.
  return writePrivateCaptureDelivery(image.pixelData(), image.width(), image.height(), snapshot, recipe, destination,
                                     nullptr, nullptr, error, partialPath, files);
}

}  // namespace ostrel
