#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "receiver/diagnostics/diagnostic_outcome.h"

namespace ostrel::receiver {

// Largest expected-payload file `verify-stream` reads (the stream itself is
// bounded by the assembler's stream budget).
inline constexpr std::size_t kExpectedPayloadFileLimit = 16'777'216;

// The stream is fed in chunks of these sizes, repeating, so that frame
// headers and payloads are cut at many different places.
inline constexpr std::array<std::size_t, 8> kVerifyStreamChunkSizes{1, 2, 3, 7, 31, 64, 127, 257};

// `verify-stream S [X]`: re-assembles the saved image-endpoint stream S, checks
// the payload it yields and, with X, compares it with X byte for byte.
// Status 2 unreadable file, 3 invalid stream or payload, 4 mismatch.
// "expectedPayloadMatched" is true only after a comparison that matched.
[[nodiscard]] DiagnosticOutcome OstrelVerifySavedStream(const std::string& streamPath,
                                                        const std::optional<std::string>& expectedPayloadPath);

}  // namespace ostrel::receiver
