/*
 * Builds errors of the receiver's command domain; the enum forms pass only code and message, as
 * the code's type settles the domain, while the bare-number forms name it themselves.
 */
#include "receiver/errors/command_error.h"

namespace ostrel::receiver {

Error commandError(CommandErrorCode code, std::string message) { return makeError(code, std::move(message)); }

bool failCommand(Error* out, CommandErrorCode code, std::string message) { return fail(out, code, std::move(message)); }

Error commandError(int code, std::string message) {
  return Error{std::string(kCommandErrorDomain), code, std::move(message), 0, nullptr};
}

bool failCommand(Error* out, int code, std::string message) {
  return fail(out, kCommandErrorDomain, code, std::move(message));
}

}  // namespace ostrel::receiver
