/*
 * Chooses the output stream by whether a report exists; a report that cannot be printed replaces
 * the outcome's status with 1.
 */
#include "receiver/diagnostics/diagnostic_outcome.h"

#include <cstdio>

#include "receiver/records/private_files.h"

namespace ostrel::receiver {

int printDiagnosticOutcome(const DiagnosticOutcome& outcome) {
  if (!outcome.report) {
    std::fprintf(stderr, "%s\n", outcome.message.c_str());
    std::fflush(stderr);
    return outcome.status;
  }
  return printJSONReport(*outcome.report) ? outcome.status : 1;
}

}  // namespace ostrel::receiver
