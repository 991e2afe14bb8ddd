// The calibration file reader's checks on a 16 x 12 image, where a whole file
// is about 6 kB: the input is a file, so the fuzzer mutates every field the
// checks read and gets past the first checks to the records and the mask
// rules. The digest handed in is the judged file's own.
//   byte 0 flags: 1 rewrite length and trailer before judging, 2 the table
//                 knows the sensor (the row of the small sample file with this
//                 file's digest), 4 flip the row's pinned-column flag, 8 one
//                 more repair target in the row, 16 one more class-0 pixel in
//                 the row, 32 ask for another serial, 64 hand in the digest in
//                 upper case
//   then the file.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/digest.h"
#include "fuzz/fuzz_support.h"
#include "imaging/calibration/calibration_file_check.h"
#include "imaging/calibration/calibration_profile.h"
#include "imaging/calibration/qcf_format.h"
#include "synthetic/calibration/calibration_file_writer.h"

using namespace ostrel;

namespace {

constexpr const char* kSerial = "S1234567";
constexpr const char* kOtherSerial = "S7654321";
constexpr const qcf::CalibrationGeometry& kGeometry = fixtures::kSmallCalibrationGeometry;

const OstrelKnownProfileRow& sampleRow() {
  static const OstrelKnownProfileRow row = [] {
    const fixtures::CalibrationFileContents contents = fixtures::smallCalibrationContents(kSerial);
    return fixtures::knownProfileRowFor(contents, fixtures::writeCalibrationFile(contents, kGeometry), true, kGeometry);
  }();
  return row;
}

// An accepted file is exactly what the writer makes of its decoded contents.
void checkAccepted(const CheckedCalibrationFile& checked, const std::vector<std::uint8_t>& file) {
  std::uint64_t total = 0;
  for (const auto& [code, count] : checked.maskCounts) {
    fuzz::require(code <= qcf::kHighestClass, "mask classes are known");
    total += count;
  }
  fuzz::require(total == kGeometry.pixelCount(), "the mask counts cover every pixel");
  fuzz::require(std::is_sorted(checked.interpolationColumns.begin(), checked.interpolationColumns.end()),
                "correction columns ascend");
  for (const std::uint32_t column : checked.interpolationColumns) {
    fuzz::require(column >= kGeometry.firstCorrectionColumn() && column <= kGeometry.lastCorrectionColumn(),
                  "correction columns leave room for the patches");
  }
  fuzz::require(checked.repairTargetCount >= kGeometry.excludedCornerPixelCount() &&
                    checked.repairTargetCount <= kGeometry.pixelCount(),
                "the repair targets include the corner zone");

  fixtures::CalibrationFileContents contents;
  contents.sensorSerial.assign(reinterpret_cast<const char*>(checked.decodedMeta.data()), qcf::kSerialBytes);
  fuzz::require(contents.sensorSerial == kSerial && checked.decodedMeta[qcf::kSerialBytes] == 0,
                "the embedded serial is the one asked for");
  std::copy(checked.decodedMeta.begin() + qcf::kSerialBytes + 1, checked.decodedMeta.end(), contents.metaTail.begin());
  contents.mask.assign(checked.decodedMaskCodes.get(), checked.decodedMaskCodes.get() + kGeometry.maskPayloadBytes());
  contents.dark.assign(checked.decodedDarkCoefficients.get(),
                       checked.decodedDarkCoefficients.get() + kGeometry.coefficientCount());
  contents.gain.assign(checked.decodedGainCoefficients.get(),
                       checked.decodedGainCoefficients.get() + kGeometry.coefficientCount());
  for (const float value : contents.dark) fuzz::require(std::isfinite(value), "dark is finite");
  for (const float value : contents.gain) fuzz::require(std::isfinite(value), "gain is finite");
  if (!checked.opaqueWGAPPayload.empty()) {
    fuzz::require(checked.opaqueWGAPPayload.size() == qcf::kWGAPPayloadBytes, "WGAP keeps six bytes");
    contents.wgap.emplace();
    std::copy(checked.opaqueWGAPPayload.begin(), checked.opaqueWGAPPayload.end(), contents.wgap->begin());
  }
  fuzz::require(fixtures::writeCalibrationFile(contents, kGeometry) == file, "the writer reproduces an accepted file");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader input(data, size);
  const std::uint8_t flags = input.byte();
  const auto rest = input.rest();
  std::vector<std::uint8_t> file(rest.begin(), rest.end());
  if ((flags & 1) != 0 && file.size() >= qcf::kLengthOffset + 4 + qcf::kTrailerBytes) {
    fixtures::refreshLengthAndTrailer(file);
  }

  std::string digest = lowercaseSHA256Hex(file);
  OstrelKnownProfileTable table{{}, fixtures::kSmallCalibrationColumns};
  if ((flags & 2) != 0) {
    OstrelKnownProfileRow row = sampleRow();
    row.fileSHA256 = digest;
    if ((flags & 4) != 0) row.usesPinnedColumns = !row.usesPinnedColumns;
    if ((flags & 8) != 0) ++row.repairTargetCount;
    if ((flags & 16) != 0) ++row.classCounts[0];
    table.rows.push_back(std::move(row));
  }
  if ((flags & 64) != 0) {
    std::transform(digest.begin(), digest.end(), digest.begin(),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
  }
  const std::string_view serial = (flags & 32) != 0 ? kOtherSerial : kSerial;

  Error error;
  const auto checked = checkCalibrationFile(file, serial, digest, table, kGeometry, &error);
  if (!checked) {
    fuzz::require(error.domain == kOstrelCalibrationProfileErrorDomain && error.code >= 2 && error.code <= 5,
                  "a refusal is a calibration profile error of the file");
    return 0;
  }
  fuzz::require((flags & (32 | 64)) == 0, "a wrong serial or an upper-case digest is refused");
  fuzz::require((flags & 2) == 0 || (flags & (4 | 8 | 16)) == 0, "a row that disagrees with the file refuses it");
  checkAccepted(*checked, file);
  return 0;
}
