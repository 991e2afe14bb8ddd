// write-calibration <serial> <qcf-out> [--columns c1,c2,...]: a synthetic
// calibration file (the development dark, gain and defect pattern, with the
// given correction columns) and, on standard output, the known-profile row
// that describes it (JSON, plus the row in the build setting's form).

#include <cstdio>
#include <string>
#include <vector>

#include "common/json.h"
#include "imaging/calibration/calibration_profile.h"
#include "protocol/device_protocol.h"
#include "synthetic/calibration/calibration_generators.h"
#include "synthetic/calibration/development_calibration.h"
#include "tools/devtool/commands.h"
#include "tools/devtool/new_output_file.h"

namespace ostrel::devtool {
namespace {

// Gives bad arguments the status 64, which the serial check also returns, while failures after the
// arguments are accepted return 1.
int usage() {
  std::fputs("usage: ostrel-devtool write-calibration <serial> <qcf-out> [--columns c1,c2,...]\n", stderr);
  return 64;
}

// "211,212,517" -> {211, 212, 517}; nullopt for anything else. The reader
// decides whether the columns are acceptable.
[[nodiscard]] std::optional<std::vector<std::uint32_t>> parseColumns(const std::string& text) {
  std::vector<std::uint32_t> columns;
  std::size_t start = 0;
  // The comparison includes the end of the text so that a trailing comma is caught: "211," leaves
  // start at 4, equal to the size, and the empty item found there is refused. An empty text is
  // refused the same way.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(',', start), text.size());
    const std::string item = text.substr(start, end - start);
    // These checks must come before std::stoul, which would accept a sign or leading spaces and
    // throws on an empty or too large number.
    if (item.empty() || item.size() > 3 || item.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    const unsigned long column = std::stoul(item);
    // Columns count from zero, so kImageColumns itself is already out of range. Order and
    // duplicates are kept as given.
    if (column >= protocol::kImageColumns) return std::nullopt;
    columns.push_back(static_cast<std::uint32_t>(column));
    start = end + 1;
  }
  return columns;
}

}  // namespace

int writeCalibrationCommand(CommandArguments arguments) {
  // Three arguments are refused too, as --columns needs its list.
  if (arguments.size() != 2 && arguments.size() != 4) return usage();
  const std::string& serial = arguments[0];
  if (!isCalibrationSensorSerial(serial)) {
    std::fputs("The sensor serial must be \"S\" and seven digits.\n", stderr);
    return 64;
  }
  std::vector<std::uint32_t> columns;
  if (arguments.size() == 4) {
    if (arguments[2] != "--columns") return usage();
    const auto parsed = parseColumns(arguments[3]);
    if (!parsed) return usage();
    columns = *parsed;
  }
  fixtures::MaskOptions mask = fixtures::developmentMaskOptions(false, {});
  // Replaces the mask's own column list, with an empty one when --columns is absent.
  mask.correctionColumns = columns;
  const fixtures::CalibrationFileContents contents = fixtures::developmentCalibration(serial, mask);
  const std::vector<std::uint8_t> file = fixtures::writeCalibrationFile(contents);
  // The row is made from both the contents and the encoded bytes, so the file has to be encoded
  // first.
  const OstrelKnownProfileRow row = fixtures::knownProfileRowFor(contents, file, !columns.empty());

  Error error;
  // The file is written before the report is built, so a row is printed only for a file that was
  // written.
  if (!writeNewFile(arguments[1], file, &error)) {
    std::fprintf(stderr, "%s\n", error.debugString().c_str());
    return 1;
  }
  Json report = {{"sensorSerial", row.sensorSerial},
                 {"fileSHA256", row.fileSHA256},
                 {"recordSHA256", row.recordSHA256},
                 {"classCounts", row.classCounts},
                 {"correctionColumns", columns},
                 {"repairTargetCount", row.repairTargetCount},
                 {"knownProfileSetting", fixtures::knownProfileSettingText(row)}};
  const std::optional<std::string> text = serializeJSON(report, &error);
  if (!text) {
    std::fprintf(stderr, "%s\n", error.description().c_str());
    return 1;
  }
  std::fprintf(stdout, "%s\n", text->c_str());
  return 0;
}

}  // namespace ostrel::devtool
