/*
 * Turns a saved payload file into a decode export by reading, decoding and exporting in turn,
 * where the first step that fails ends the run with its own exit status and no report.
 */
#include "receiver/diagnostics/payload_decode.h"

#include "imaging/delivery/decode_export.h"
#include "imaging/payload/image_decoder.h"
#include "protocol/exit_status.h"
#include "receiver/records/private_files.h"

namespace ostrel::receiver {
namespace {

using protocol::ExitStatus;

// The statuses of `decode`.
constexpr int kUnreadableStatus = protocol::exitCode(ExitStatus::SetupFailure);
constexpr int kDecodeFailedStatus = protocol::exitCode(ExitStatus::InvalidReply);
constexpr int kExportFailedStatus = protocol::exitCode(ExitStatus::EvidenceNotPersisted);

DiagnosticOutcome failed(int status, std::string message) { return {status, std::nullopt, std::move(message)}; }

}  // namespace

DiagnosticOutcome OstrelDecodeSavedPayload(const std::string& payloadPath, const std::string& exportDirectory) {
  Error error;
  // One `error` serves all three steps. Each failure returns at once, so the text added to the
  // message is that of the step that failed.
  const auto payload = readStableRegularFile(payloadPath, kDecodePayloadFileLimit, &error);
  if (!payload) return failed(kUnreadableStatus, "Unable to read image payload: " + error.description());

  const auto image = OstrelImageDecoder::decodePayload(*payload, &error);
  if (!image) return failed(kDecodeFailedStatus, "Native image decode failed: " + error.description());

  // The export takes the raw payload bytes as well as the decoded image, so `payload` has to
  // outlive the decode.
  auto report = OstrelExportDecodedImage(*image, *payload, exportDirectory, &error);
  if (!report) return failed(kExportFailedStatus, "Image export failed: " + error.description());
  return {protocol::exitCode(ExitStatus::Success), std::move(report), {}};
}

}  // namespace ostrel::receiver
