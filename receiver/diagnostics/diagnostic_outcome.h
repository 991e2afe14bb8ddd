#pragma once

#include <optional>
#include <string>

#include "common/json.h"

namespace ostrel::receiver {

// What a diagnostic command came to, kept apart from printing so that tests
// can read it: either a report for standard output (status 0 until printing
// fails) or an operator message for standard error with the failing status.
struct DiagnosticOutcome {
  int status = 0;
  std::optional<Json> report;
  std::string message;  // without its newline; empty when there is a report
};

// Prints the outcome: the message and a newline on standard error, or the
// report on standard output. Returns the command's exit status (1 when the
// report cannot be encoded).
[[nodiscard]] int printDiagnosticOutcome(const DiagnosticOutcome& outcome);

}  // namespace ostrel::receiver
