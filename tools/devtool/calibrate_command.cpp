// calibrate <payload-in> <qcf-in> <serial> <raw-u16le-out> [--sha256 <digest>]:
// decodes the payload, calibrates it with the sensor's calibration file
// (authorised by the given digest, else by the compiled-in known-profile
// table) and writes the calibrated 16-bit raster; prints the result's digests
// and counts as JSON.

#include <cstdio>
#include <string>

#include "common/json.h"
#include "imaging/calibration/experimental_calibration.h"
#include "tools/devtool/commands.h"
#include "tools/devtool/new_output_file.h"
#include "tools/devtool/payload_input.h"

namespace ostrel::devtool {
namespace {

// Collects the figures and digests of a calibration for printing. The calibrated pixels are left
// out because calibrateCommand writes them to the output file.
Json resultReport(const OstrelExperimentalCalibrationResult& result) {
  return {{"sensorSerial", result.sensorSerial},
          {"algorithmIdentifier", result.algorithmIdentifier},
          {"referenceVerification", result.referenceVerification},
          {"interpolationColumnCount", result.interpolationColumnCount},
          {"width", result.width},
          {"height", result.height},
          {"effectiveTemperatureC", result.effectiveTemperatureC},
          {"preRepairMean", result.preRepairMean},
          {"preRepairMedian", result.preRepairMedian},
          {"qcfSHA256", result.qcfSHA256},
          {"sourceRawSHA256", result.sourceRawSHA256},
          {"preRepairSHA256", result.preRepairSHA256},
          {"repairedSHA256", result.repairedSHA256},
          {"calibratedSHA256", result.calibratedSHA256},
          {"experimentalRepairTargetCount", result.experimentalRepairTargetCount},
          {"excludedCornerPixelCount", result.excludedCornerPixelCount},
          {"experimentalStatus", result.experimentalStatus},
          {"matchesSourceProfile", result.matchesSourceProfile()}};
}

}  // namespace

// Works in one pass: decode the payload, load the profile, calibrate, write the raster, then print
// the report. The first step to fail ends the command with status 1, while a wrong argument count
// or a sixth-argument form without --sha256 gives 64.
int calibrateCommand(CommandArguments arguments) {
  if (!(arguments.size() == 4 || (arguments.size() == 6 && arguments[4] == "--sha256"))) {
    std::fputs("usage: ostrel-devtool calibrate <payload-in> <qcf-in> <serial> <raw-u16le-out> [--sha256 <digest>]\n",
               stderr);
    return 64;
  }
  Error error;
  const std::optional<DecodedPayloadFile> decoded = readAndDecodePayloadFile(arguments[0], &error);
  if (!decoded) return reportFailure(error);
  // The two overloads differ in what authorises the calibration file: with six arguments the
  // digest in arguments[5] is passed along, with four there is none to pass.
  const OstrelCalibrationProfile::Pointer profile =
      arguments.size() == 6 ? OstrelCalibrationProfile::profileAtURL(arguments[1], arguments[2], arguments[5], &error)
                            : OstrelCalibrationProfile::profileAtURL(arguments[1], arguments[2], &error);
  if (!profile) return reportFailure(error);
  // Takes the decoded pixels as well as the payload bytes they came from, which is why the decoded
  // file keeps both.
  const auto result = OstrelExperimentalCalibration::resultForRawPixels(decoded->image->pixelData(), decoded->payload,
                                                                        *profile, &error);
  if (!result) return reportFailure(error);
  // The raster is written before the report is made, so standard output stays empty if the file
  // cannot be created. If only the report fails, the raster is already on disk, and a second run
  // needs another output path because existing files are refused.
  if (!writeNewFile(arguments[3], result->calibratedPixels, &error)) return reportFailure(error);
  const std::optional<std::string> text = serializeJSON(resultReport(*result), &error);
  if (!text) return reportFailure(error);
  std::fprintf(stdout, "%s\n", text->c_str());
  return 0;
}

}  // namespace ostrel::devtool
