/*
 * Checks the two stages of exporting a calibrated image: preparation, which ties a calibration
 * result to its raw pixels and payload, and writing, which puts the prepared snapshot into a new
 * folder. The tests start from one shared synthetic capture, made once per program, and change
 * copies of it so that one test cannot disturb another. Preparation yields a snapshot of pixels
 * and provenance; the writer takes that snapshot, stores a TIFF and completes the provenance with
 * the facts of the written file. Refusals are told apart by error code and message, which shows
 * how far the work had got.
 */
#include "imaging/delivery/experimental_export.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <limits>

#include "imaging/delivery/pretty_json.h"
#include "tests/imaging/delivery/delivery_test_support.h"
#include "tests/imaging/delivery/failing_file_operations.h"
#include "tests/support/file_reading.h"
#include "tests/support/temporary_folder.h"

namespace ostrel {
namespace {

using testing::calibratedCapture;
using testing::FailingFileOperations;
using testing::TemporaryFolder;

constexpr const char* kResultRequired = "A complete current serial-matched calibration result is required.";
// Given when the raster no longer matches the digest recorded with it, although the fields are
// well formed.
constexpr const char* kResultMismatch = "The calibration result does not match the current image.";
// Given when the result itself holds but the payload does not decode to the same temperature and
// raw pixels.
constexpr const char* kPayloadMismatch = "The saved payload does not match this calibrated image.";

// Passes the capture's own raw pixels each time, so a refusal comes from the result or the payload
// that the caller changed.
std::shared_ptr<const OstrelExperimentalExportSnapshot> prepare(const OstrelExperimentalCalibrationResult& result,
                                                                Bytes payload, Error* error) {
  return OstrelPrepareExperimentalExport(&result, calibratedCapture().raw, payload, error);
}

TEST(ExperimentalExport, PreparationRecordsTheProvenance) {
  const auto& capture = calibratedCapture();
  Error error;
  const auto snapshot = prepare(*capture.result, capture.payload, &error);
  ASSERT_NE(snapshot, nullptr) << error.debugString();
  const Json& provenance = snapshot->provenance();
  // The writer adds one more entry, "output", which is why the file on disk is later expected to
  // hold 30.
  EXPECT_EQ(provenance.size(), 29u);
  EXPECT_EQ(provenance["schema"], "ostrel-experimental-calibrated-export");
  EXPECT_EQ(provenance["sensorSerial"], capture.result->sensorSerial);
  EXPECT_EQ(provenance["sourceRawSha256"], lowercaseSHA256Hex(capture.raw));
  EXPECT_EQ(provenance["sourcePayloadSha256"], lowercaseSHA256Hex(capture.payload));
  EXPECT_EQ(provenance["calibratedRasterSha256"], capture.result->calibratedSHA256);
  // The capture was encoded with temperature code 100, which stands for 25.0 degrees.
  EXPECT_EQ(provenance["imageTemperatureC"], 25.0);
  EXPECT_EQ(provenance["qcfSha256"], capture.result->qcfSHA256);
  EXPECT_EQ(provenance["referenceVerification"], capture.result->referenceVerification);
  EXPECT_EQ(provenance["experimental"], true);
  EXPECT_EQ(provenance["originalPreserved"], true);
  EXPECT_EQ(snapshot->calibratedPixels(), capture.result->calibratedPixels);
}

// Each case spoils one thing in an otherwise valid pair of result and payload. The expected
// message tells which check has to catch it, so moving a check or changing the order of checks can
// break a case even though the export is still refused.
TEST(ExperimentalExport, PreparationRefusesResultsThatDoNotHold) {
  const auto& capture = calibratedCapture();
  struct Case {
    const char* name;
    // Gets private copies of the result and the payload to edit; the shared capture is const and
    // stays valid for the other tests.
    std::function<void(OstrelExperimentalCalibrationResult&, std::vector<std::uint8_t>&)> change;
    const char* message;
  };
  // Several cases sit right at a limit. A temperature of 40 passes the range check and 40.25 does
  // not, and the long payload is one byte above the 3,547,800 allowed. The raster loses a single
  // byte, or has a single bit flipped.
  const Case cases[] = {
      // 40 degrees passes the range; the payload (25 degrees) then disagrees.
      {"40 degrees", [](auto& r, auto&) { r.effectiveTemperatureC = 40.0; }, kPayloadMismatch},
      {"40.25 degrees", [](auto& r, auto&) { r.effectiveTemperatureC = 40.25; }, kResultRequired},
      {"NaN degrees", [](auto& r, auto&) { r.effectiveTemperatureC = std::nan(""); }, kResultRequired},
      {"infinite mean", [](auto& r, auto&) { r.preRepairMean = std::numeric_limits<double>::infinity(); },
       kResultRequired},
      {"other algorithm", [](auto& r, auto&) { r.algorithmIdentifier = "other"; }, kResultRequired},
      {"empty reference", [](auto& r, auto&) { r.referenceVerification = Json::object(); }, kResultRequired},
      {"upper-case digest",
       [](auto& r, auto&) {
         // The digest keeps its value and changes only its letter case, so the refusal is about
         // form: digests must be lower-case hex. The cast to unsigned char is needed because
         // toupper is undefined for negative values.
         for (char& c : r.calibratedSHA256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       },
       kResultRequired},
      {"other serial", [](auto& r, auto&) { r.sensorSerial = "S7654321"; }, kResultRequired},
      {"short raster", [](auto& r, auto&) { r.calibratedPixels.pop_back(); }, kResultRequired},
      {"raster altered after calibration", [](auto& r, auto&) { r.calibratedPixels[1000] ^= 1; }, kResultMismatch},
      {"payload of 11 bytes", [](auto&, auto& p) { p.resize(11); }, kResultRequired},
      {"payload above 3,547,800 bytes", [](auto&, auto& p) { p.resize(3'547'801); }, kResultRequired},
      {"trailing payload byte", [](auto&, auto& p) { p.push_back(0); }, kPayloadMismatch},
      {"row 700 at another temperature",
       [](auto&, auto& p) {
         // Rows vary in length, so row 700 can only be found by walking. Bytes 6 and 7 of a row
         // hold its whole length, low byte first, and adding it leads to the next row. After 700
         // steps, offset is at the row with index 700.
         std::size_t offset = 0;
         for (int row = 0; row < 700; ++row) offset += p[offset + 6] | (p[offset + 7] << 8);
         // Changes the code from 100 to 101 in this row alone, so a check that read only the first
         // row's temperature would miss it.
         p[offset + 2] = static_cast<std::uint8_t>(testing::kTemperatureCode + 1);
       },
       kPayloadMismatch},
      {"payload of another image",
       [](auto&, auto& p) {
         // Same rows and temperatures, another first pixel: decodes, but not to the raw raster.
         p[8] = static_cast<std::uint8_t>(p[8] ^ 1);
       },
       kPayloadMismatch},
  };
  for (const Case& c : cases) {
    // Copied anew for each case, so changes do not pile up.
    OstrelExperimentalCalibrationResult result = *capture.result;
    std::vector<std::uint8_t> payload = capture.payload;
    c.change(result, payload);
    Error error;
    EXPECT_EQ(prepare(result, payload, &error), nullptr) << c.name;
    EXPECT_EQ(error.domain, OstrelExperimentalExportErrorDomain) << c.name;
    EXPECT_EQ(error.code, 1) << c.name;
    EXPECT_EQ(error.message, c.message) << c.name;
  }
  // A missing result is refused without being read, and a null error pointer must be tolerated on
  // that path.
  EXPECT_EQ(OstrelPrepareExperimentalExport(nullptr, capture.raw, capture.payload, nullptr), nullptr);
}

// Two exports of the same snapshot into one destination must not collide; the first is then read
// back in full.
TEST(ExperimentalExport, WriterMakesANewPrivateFolderEachTime) {
  const auto& capture = calibratedCapture();
  const auto snapshot = prepare(*capture.result, capture.payload, nullptr);
  ASSERT_NE(snapshot, nullptr);
  TemporaryFolder destination;
  Error error;
  const auto first = OstrelWriteExperimentalExport(snapshot.get(), destination.path(), &error);
  ASSERT_TRUE(first) << error.debugString();
  const auto second = OstrelWriteExperimentalExport(snapshot.get(), destination.path(), &error);
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(first->filename().string().starts_with("ostrel-experimental-"));
  // The fixed prefix takes 20 characters. The other 36 are the part that differs between the two
  // folders.
  EXPECT_EQ(first->filename().string().size(), 20u + 36u);
  EXPECT_EQ(testing::modeOf(*first), 0700u);

  const auto tiffPath = *first / "calibrated-unenhanced-experimental.tif";
  EXPECT_EQ(testing::modeOf(tiffPath), 0600u);
  EXPECT_EQ(testing::modeOf(*first / "provenance.json"), 0600u);
  const auto tiffBytes = testing::readWholeBytes(tiffPath);
  const auto provenanceBytes = testing::readWholeBytes(*first / "provenance.json");
  const auto provenance = parseOwnJSON(std::string(provenanceBytes.begin(), provenanceBytes.end()));
  ASSERT_TRUE(provenance);
  // The 29 prepared entries and the added "output".
  EXPECT_EQ(provenance->size(), 30u);
  // This digest covers the finished TIFF file, headers included, unlike calibratedRasterSha256,
  // which covers the pixels alone. It can therefore be known only once the TIFF has been encoded.
  EXPECT_EQ((*provenance)["output"]["sha256"], lowercaseSHA256Hex(tiffBytes));
  EXPECT_EQ((*provenance)["output"]["bytes"], tiffBytes.size());
  EXPECT_EQ((*provenance)["output"]["filename"], "calibrated-unenhanced-experimental.tif");

  TIFF* tiff = TIFFOpen(tiffPath.c_str(), "r");
  ASSERT_NE(tiff, nullptr);
  char* description = nullptr;
  // Starting from zero, a tag that was not read cannot pass for one of the expected values below.
  std::uint16_t compression = 0, orientation = 0, bits = 0;
  ASSERT_TRUE(TIFFGetField(tiff, TIFFTAG_IMAGEDESCRIPTION, &description));
  // The text belongs to the open TIFF handle, so it has to be compared before TIFFClose.
  EXPECT_EQ(std::string(description), "Experimental " + capture.result->sensorSerial +
                                          " calibrated unenhanced uint16 pixels. Sensor-native orientation; no "
                                          "display filters. Not clinically validated. See provenance.json.");
  TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
  TIFFGetField(tiff, TIFFTAG_ORIENTATION, &orientation);
  TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  // In TIFF, compression 1 means none and orientation 1 puts the first row at the top and the
  // first column at the left.
  EXPECT_EQ(compression, 1);
  EXPECT_EQ(orientation, 1);
  EXPECT_EQ(bits, 16);
  std::vector<std::uint8_t> samples(capture.result->calibratedPixels.size());
  // A row is 950 samples of two bytes, 1900 bytes, so 1350 rows fill the buffer exactly. libtiff
  // hands back samples in the machine's byte order, so comparing them with the little-endian
  // raster assumes a little-endian host.
  for (std::uint32_t row = 0; row < 1350; ++row) TIFFReadScanline(tiff, samples.data() + row * 1900, row, 0);
  TIFFClose(tiff);
  EXPECT_EQ(samples, capture.result->calibratedPixels);
}

// Goes through the writer's refusals from the earliest to the latest: code 1 for the snapshot, 2
// for the destination, 4 once creating or writing has failed. One Error is reused throughout, so
// each refusal must overwrite what the last one left.
TEST(ExperimentalExport, WriterRefusals) {
  const auto& capture = calibratedCapture();
  const auto snapshot = prepare(*capture.result, capture.payload, nullptr);
  ASSERT_NE(snapshot, nullptr);
  TemporaryFolder destination;
  Error error;

  Json edited = snapshot->provenance();
  // Still 64 hex characters, but no longer the digest of the pixels. The writer has to compare the
  // two again and not rely on the snapshot having come from preparation.
  edited["calibratedRasterSha256"] = std::string(64, '0');
  const OstrelExperimentalExportSnapshot tampered(snapshot->calibratedPixels(), edited);
  EXPECT_FALSE(OstrelWriteExperimentalExport(&tampered, destination.path(), &error));
  EXPECT_EQ(error.code, 1);
  EXPECT_EQ(error.message, "A prepared calibrated export and local destination folder are required.");

  std::filesystem::create_directory(destination / "real");
  // The link leads to a folder that would be accepted by its real path, so the refusal is due to
  // the link itself.
  std::filesystem::create_directory_symlink(destination / "real", destination / "link");
  EXPECT_FALSE(OstrelWriteExperimentalExport(snapshot.get(), destination / "link", &error));
  EXPECT_EQ(error.code, 2);
  EXPECT_EQ(error.message, "Choose an existing writable local folder.");

  FailingFileOperations network;
  // Only the answer to the volume query is faked; the folder is the ordinary local one that the
  // link pointed to.
  network.setVolumeLocality(VolumeLocality::NotLocal);
  EXPECT_FALSE(OstrelWriteExperimentalExport(snapshot.get(), destination / "real", &error, nullptr, network));
  EXPECT_EQ(error.code, 2);
  EXPECT_EQ(error.message, "Choose a local filesystem destination.");
  // The volume is checked before a folder is made, so nothing needs clearing up.
  EXPECT_TRUE(std::filesystem::is_empty(destination / "real"));

  FailingFileOperations full;
  // The failure is tied to a file name and not to a count, so the TIFF is written normally however
  // many writes it takes.
  full.failWritesToName("provenance.json", ENOSPC);
  std::filesystem::path partial;
  EXPECT_FALSE(OstrelWriteExperimentalExport(snapshot.get(), destination / "real", &error, &partial, full));
  EXPECT_EQ(error.code, 4);
  EXPECT_EQ(error.message, "The export did not finish. Partial files and the original image are preserved.");
  EXPECT_EQ(error.systemErrno, ENOSPC);
  // The caller learns where the unfinished export lies: a folder directly inside the destination.
  ASSERT_EQ(partial.parent_path(), destination / "real");
  EXPECT_TRUE(std::filesystem::exists(partial / "calibrated-unenhanced-experimental.tif"));
  EXPECT_TRUE(std::filesystem::exists(partial / "provenance.json"));  // created, left as it is

  FailingFileOperations noFolder;
  noFolder.failAt(FailingFileOperations::Call::MkdirAt, 1, EDQUOT);
  EXPECT_FALSE(OstrelWriteExperimentalExport(snapshot.get(), destination / "real", &error, &partial, noFolder));
  EXPECT_EQ(error.code, 4);
  EXPECT_EQ(error.message, "A new export folder could not be created.");
  // partial still held the folder of the previous failure, so the writer must clear it when no
  // folder was made. Otherwise the caller would be pointed at an unrelated export.
  EXPECT_TRUE(partial.empty());
}

}  // namespace
}  // namespace ostrel
