// The calibration file reader. Its geometry is fixed (a file is 42 MB), so
// the input does not hold a file: it holds patches to a valid synthetic file,
// applied in place and undone after each run. The digest handed to the reader
// is the patched file's own, so the fuzzer gets past the fingerprint to the
// trailer, the record layout, the descrambled records and the mask rules.
//   byte 0 flags: 1 WGAP form, 2 refresh length and trailer after patching,
//                 4 the table knows the sensor, 8 ask for another serial,
//                 16 cut the last byte, 32 hand in the unpatched file's digest
//   then patches: kind (bit 0: 0 raw file bytes, 1 decoded record bytes with
//                 the record in bits 1-2), offset (u32), count (1..16), bytes
#include <algorithm>
#include <cmath>
#include <vector>

#include "common/digest.h"
#include "fuzz/fuzz_support.h"
#include "imaging/calibration/calibration_profile.h"
#include "imaging/calibration/qcf_format.h"
#include "synthetic/calibration/calibration_file_writer.h"
#include "synthetic/calibration/calibration_generators.h"

using namespace ostrel;

namespace {

constexpr const char* kSerial = "S1234567";
constexpr const char* kOtherSerial = "S7654321";
const std::vector<std::uint32_t> kColumns = {2, 300, 301, 947};

struct Template {
  std::vector<std::uint8_t> file;
  std::string digest;
  OstrelKnownProfileTable knowing;
};

Template makeTemplate(bool withWGAP) {
  fixtures::MaskOptions mask;
  mask.correctionColumns = kColumns;
  mask.defects = {{400, 600}, {700, 300}, {10, 10}};
  fixtures::CalibrationFileContents contents = fixtures::developmentCalibration(kSerial, mask);
  if (withWGAP) contents.wgap = std::array<std::uint8_t, 6>{1, 2, 3, 4, 5, 6};
  Template made;
  made.file = fixtures::writeCalibrationFile(contents);
  made.digest = lowercaseSHA256Hex(made.file);
  made.knowing.pinnedColumns = kColumns;
  made.knowing.rows.push_back(fixtures::knownProfileRowFor(contents, made.file, true));
  return made;
}

Template& templateFor(bool withWGAP) {
  static Template plain = makeTemplate(false);
  static Template wgap = makeTemplate(true);
  return withWGAP ? wgap : plain;
}

// Byte ranges of the template changed by one run, with their old bytes.
class Undo {
 public:
  explicit Undo(std::vector<std::uint8_t>& file) : file_(file) {}
  ~Undo() {
    for (auto saved = saved_.rbegin(); saved != saved_.rend(); ++saved) {
      std::copy(saved->second.begin(), saved->second.end(), file_.begin() + static_cast<std::ptrdiff_t>(saved->first));
    }
  }
  Undo(const Undo&) = delete;
  Undo& operator=(const Undo&) = delete;
  void save(std::size_t offset, std::size_t count) {
    const auto first = file_.begin() + static_cast<std::ptrdiff_t>(offset);
    saved_.emplace_back(offset, std::vector<std::uint8_t>(first, first + static_cast<std::ptrdiff_t>(count)));
  }

 private:
  std::vector<std::uint8_t>& file_;
  std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> saved_;
};

void checkProfile(const OstrelCalibrationProfile& profile, std::string_view serial) {
  fuzz::require(profile.sensorSerial() == serial, "the profile is of the serial asked for");
  std::uint64_t total = 0;
  for (const auto& [code, count] : profile.maskCounts()) {
    fuzz::require(code <= qcf::kHighestClass, "mask classes are known");
    total += count;
  }
  fuzz::require(total == qcf::kPixelCount, "the mask counts cover every pixel");
  for (const std::uint32_t column : profile.interpolationColumns()) {
    fuzz::require(column >= qcf::kFirstCorrectionColumn && column <= qcf::kLastCorrectionColumn,
                  "correction columns leave room for the patches");
  }
  for (const float value : profile.darkCoefficients()) fuzz::require(std::isfinite(value), "dark is finite");
  for (const float value : profile.gainCoefficients()) fuzz::require(std::isfinite(value), "gain is finite");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader input(data, size);
  const std::uint8_t flags = input.byte();
  const bool withWGAP = (flags & 1) != 0;
  Template& base = templateFor(withWGAP);
  std::vector<std::uint8_t>& file = base.file;
  Undo undo(file);

  std::size_t patches = 0;
  while (!input.empty()) {
    const std::uint8_t kind = input.byte();
    const std::uint32_t offset = input.littleEndian32();
    const std::size_t count = input.byte() % 16 + 1;
    const auto bytes = input.bytes(count);
    if (bytes.empty()) break;
    ++patches;
    if ((kind & 1) == 0) {
      const std::size_t at = std::min<std::size_t>(offset % file.size(), file.size() - bytes.size());
      undo.save(at, bytes.size());
      std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
      continue;
    }
    const std::size_t record = (kind >> 1) & 3;
    const std::size_t payloadBytes = qcf::kRecords[record].payloadBytes;
    const std::size_t k = std::min<std::size_t>(offset % payloadBytes, payloadBytes - bytes.size());
    undo.save(fixtures::recordHeadOffset(withWGAP, record) + qcf::kRecordHeadBytes + k, bytes.size());
    fixtures::setDecodedRecordBytes(file, record, k, bytes);
  }
  if ((flags & 2) != 0) {
    undo.save(qcf::kLengthOffset, 4);
    undo.save(file.size() - qcf::kTrailerBytes, qcf::kTrailerBytes);
    fixtures::refreshLengthAndTrailer(file);
  }

  const Bytes judged(file.data(), (flags & 16) != 0 ? file.size() - 1 : file.size());
  const std::string digest = (flags & 32) != 0 ? base.digest : lowercaseSHA256Hex(judged);
  const std::string_view serial = (flags & 8) != 0 ? kOtherSerial : kSerial;
  static const OstrelKnownProfileTable unknowing{{}, kColumns};
  const OstrelKnownProfileTable& table = (flags & 4) != 0 ? base.knowing : unknowing;

  Error error;
  const auto profile = OstrelCalibrationProfile::profileWithData(judged, serial, digest, table, &error);
  if (!profile) {
    fuzz::require(error.domain == kOstrelCalibrationProfileErrorDomain && error.code != 0,
                  "a refusal is a calibration profile error");
    fuzz::require(patches != 0 || (flags & (8 | 16)) != 0, "the unpatched file is accepted");
    return 0;
  }
  fuzz::require((flags & (8 | 16)) == 0, "a wrong serial or length is refused");
  checkProfile(*profile, serial);
  return 0;
}
