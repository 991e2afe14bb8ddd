#include "receiver/diagnostics/stream_verification.h"

#include <algorithm>
#include <vector>

#include "imaging/payload/payload_validation.h"
#include "receiver/device/image_stream_assembler.h"
#include "receiver/records/private_files.h"

namespace ostrel::receiver {
namespace {

// The assembler's code for a stream that ended without its terminal frame.
constexpr int kStreamEndedWithoutTerminal = 8;

DiagnosticOutcome failed(int status, std::string message) { return {status, std::nullopt, std::move(message)}; }

std::string messageOr(const Error& error, const char* fallback) {
  return error.message.empty() ? std::string(fallback) : error.message;
}

}  // namespace

DiagnosticOutcome OstrelVerifySavedStream(const std::string& streamPath,
                                          const std::optional<std::string>& expectedPayloadPath) {
  Error error;
  const auto stream = readStableRegularFile(streamPath, OstrelImageMaximumStreamBytes, &error);
  if (!stream) return failed(2, "Unable to read image stream: " + messageOr(error, "unknown file error"));

  OstrelImageStreamAssembler assembler(OstrelImageFramePayloadLimit);
  std::size_t offset = 0;
  for (std::size_t chunk = 0; offset < stream->size(); ++chunk) {
    const std::size_t length =
        std::min(kVerifyStreamChunkSizes[chunk % kVerifyStreamChunkSizes.size()], stream->size() - offset);
    Error chunkError;
    if (!assembler.consumeBytes(stream->data() + offset, length, &chunkError)) {
      return failed(3, "Image stream validation failed at byte " + std::to_string(offset) + ": " +
                           messageOr(chunkError, "unknown parser error"));
    }
    offset += length;
  }

  Error finishError;
  const bool finished = assembler.finishWithError(&finishError);
  const SharedBytes payload = assembler.payload();
  Error validationError;
  if (OstrelValidateImagePayloadSnapshot(payload.bytes(), &validationError) != kImagePayloadComplete) {
    std::string reason = !validationError.message.empty() ? validationError.message
                         : !finished && !finishError.message.empty() ? finishError.message
                                                                      : std::string("image payload is incomplete");
    return failed(3, "Image payload validation failed at end of input: " + reason);
  }
  const bool missingTerminalOnly = finishError.domain == OstrelImageStreamErrorDomain &&
                                   finishError.code == kStreamEndedWithoutTerminal;
  if (!finished && !missingTerminalOnly) {
    return failed(3, "Image stream ended in an invalid transport state: " +
                         messageOr(finishError, "unknown parser error"));
  }

  bool matched = false;
  if (expectedPayloadPath) {
    const auto expected = readStableRegularFile(*expectedPayloadPath, kExpectedPayloadFileLimit, &error);
    if (!expected) {
      return failed(2, "Unable to read expected image payload: " + messageOr(error, "unknown file error"));
    }
    if (!std::ranges::equal(payload.bytes(), *expected)) {
      return failed(4, "Reassembled payload does not match the expected payload.");
    }
    matched = true;
  }

  Json report = {
      {"schemaVersion", 1},
      {"operation", "device-free-image-stream-validation"},
      {"outcome", assembler.terminalSeen() ? "complete" : "complete_payload_missing_transport_terminal"},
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
  return {0, std::move(report), {}};
}

}  // namespace ostrel::receiver
