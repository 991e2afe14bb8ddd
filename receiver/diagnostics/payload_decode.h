#pragma once

#include <string>

#include "receiver/diagnostics/diagnostic_outcome.h"

namespace ostrel::receiver {

// Largest payload file `decode` reads.
inline constexpr std::size_t kDecodePayloadFileLimit = 16'777'216;

// `decode P E`: reads the saved image payload P, decodes it and writes the
// decode export into the new folder E. The report is the export's result.
// Status 2 unreadable payload, 4 decode failure, 5 export failure.
[[nodiscard]] DiagnosticOutcome OstrelDecodeSavedPayload(const std::string& payloadPath,
                                                         const std::string& exportDirectory);

}  // namespace ostrel::receiver
