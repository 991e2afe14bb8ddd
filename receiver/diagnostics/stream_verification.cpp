/*
 * Replays a saved stream through the frame assembler in small uneven pieces, then judges the
 * payload that comes out. Checks run in a fixed order: feeding, payload structure, the way the
 * stream ended, and last the optional byte comparison. The first check that fails returns its
 * status and a message without a report. A stream that lacks only its terminal still passes, under
 * an outcome of its own.
 */
#include "receiver/diagnostics/stream_verification.h"

#include <algorithm>
#include <vector>

#include "imaging/payload/payload_validation.h"
#include "protocol/device_protocol.h"
#include "protocol/exit_status.h"
#include "protocol/operations.h"
#include "protocol/outcomes.h"
#include "receiver/device/image_stream_assembler.h"
#include "receiver/records/private_files.h"

namespace ostrel::receiver {
namespace {

using protocol::ExitStatus;

// The statuses of `verify-stream`.
constexpr int kUnreadableStatus = protocol::exitCode(ExitStatus::SetupFailure);
constexpr int kInvalidStatus = protocol::exitCode(ExitStatus::RequestFailure);
constexpr int kMismatchStatus = protocol::exitCode(ExitStatus::InvalidReply);

DiagnosticOutcome failed(int status, std::string message) { return {status, std::nullopt, std::move(message)}; }

}  // namespace

DiagnosticOutcome OstrelVerifySavedStream(const std::string& streamPath,
                                          const std::optional<std::string>& expectedPayloadPath) {
  Error error;
  const auto stream = readStableRegularFile(streamPath, protocol::kMaximumImageStreamBytes, &error);
  if (!stream) return failed(kUnreadableStatus, "Unable to read image stream: " + error.message);

  OstrelImageStreamAssembler assembler(protocol::kImageFramePayloadLimit);
  std::size_t offset = 0;
  // The sizes repeat every 492 bytes, and the last chunk is cut to what is left: a 10-byte stream
  // is fed as 1, 2, 3 and 4 bytes. An empty stream skips the loop and is judged by the checks
  // after it.
  for (std::size_t chunk = 0; offset < stream->size(); ++chunk) {
    const std::size_t length =
        std::min(kVerifyStreamChunkSizes[chunk % kVerifyStreamChunkSizes.size()], stream->size() - offset);
    Error chunkError;
    if (!assembler.consumeBytes(stream->data() + offset, length, &chunkError)) {
      // The offset is where the rejected chunk starts, not the exact bad byte: a failure in the
      // fourth chunk reports byte 6 for any fault within bytes 6 to 12.
      return failed(kInvalidStatus,
                    "Image stream validation failed at byte " + std::to_string(offset) + ": " + chunkError.message);
    }
    offset += length;
  }

  // A failed finish isn't reported yet. The payload is validated first, because its verdict
  // decides whether a missing terminal can be tolerated.
  Error finishError;
  const bool finished = assembler.finishWithError(&finishError);
  const SharedBytes payload = assembler.payload();
  Error validationError;
  const int validation = OstrelValidateImagePayloadSnapshot(payload.bytes(), &validationError);
  if (validation != kImagePayloadComplete) {
    // An incomplete payload has no error of its own; the stream's end may say why.
    const std::string reason = validation == kImagePayloadInvalid ? validationError.message
                               : !finished                        ? finishError.message
                                                                  : std::string("image payload is incomplete");
    return failed(kInvalidStatus, "Image payload validation failed at end of input: " + reason);
  }
  // Reached only with a complete payload, so a missing terminal has cost no image data and is
  // accepted. Any other finish error still fails the run.
  const bool missingTerminalOnly = !finished && finishError.is(ImageStreamErrorCode::NoTerminal);
  if (!finished && !missingTerminalOnly) {
    return failed(kInvalidStatus, "Image stream ended in an invalid transport state: " + finishError.message);
  }

  bool matched = false;
  if (expectedPayloadPath) {
    const auto expected = readStableRegularFile(*expectedPayloadPath, kExpectedPayloadFileLimit, &error);
    if (!expected) return failed(kUnreadableStatus, "Unable to read expected image payload: " + error.message);
    // Differing lengths count as unequal too, so an expected file that is merely a prefix of the
    // payload is a mismatch.
    if (!std::ranges::equal(payload.bytes(), *expected)) {
      return failed(kMismatchStatus, "Reassembled payload does not match the expected payload.");
    }
    matched = true;
  }

  // A mismatch has already returned without a report, so here "expectedPayloadMatched" is true
  // exactly when "expectedPayloadCompared" is.
  Json report = {
      {"schemaVersion", 1},
      {"operation", protocol::operation::kStreamValidation},
      {"outcome",
       assembler.terminalSeen() ? protocol::outcome::kComplete : protocol::outcome::kCompleteMissingTerminal},
      {"inputBytes", stream->size()},
      {"dataFrameCount", assembler.frameCount()},
      {"payloadBytes", assembler.payloadLength()},
      {"payloadStructureComplete", true},
      {"terminalSeen", assembler.terminalSeen()},
      {"expectedPayloadCompared", expectedPayloadPath.has_value()},
      // Nothing compared is no match: a caller must not read a bare stream
      // check as proof that it carried a particular payload.
      {"expectedPayloadMatched", matched},
  };
  return {protocol::exitCode(ExitStatus::Success), std::move(report), {}};
}

}  // namespace ostrel::receiver
