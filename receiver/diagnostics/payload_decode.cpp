#include "receiver/diagnostics/payload_decode.h"

#include "imaging/delivery/decode_export.h"
#include "imaging/payload/image_decoder.h"
#include "receiver/records/private_files.h"

namespace ostrel::receiver {
namespace {

DiagnosticOutcome failed(int status, std::string message) { return {status, std::nullopt, std::move(message)}; }

}  // namespace

DiagnosticOutcome OstrelDecodeSavedPayload(const std::string& payloadPath, const std::string& exportDirectory) {
  Error error;
  const auto payload = readStableRegularFile(payloadPath, kDecodePayloadFileLimit, &error);
  if (!payload) return failed(2, "Unable to read image payload: " + error.description());

  const auto image = OstrelImageDecoder::decodePayload(*payload, &error);
  if (!image) return failed(4, "Native image decode failed: " + error.description());

  auto report = OstrelExportDecodedImage(*image, *payload, exportDirectory, &error);
  if (!report) return failed(5, "Image export failed: " + error.description());
  return {0, std::move(report), {}};
}

}  // namespace ostrel::receiver
