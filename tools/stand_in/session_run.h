#pragma once

#include <filesystem>

namespace ostrel::stand_in {

// One studio session in the new folder `session`, with the receiver
// `receiver`: the identity query writes the session's identity document, then
// a continuous capture into the session's first cycle folder runs with a pipe
// as its standard input. Its progress lines pass through to standard error,
// and each cycle the controller accepts is acknowledged on that pipe. Prints
// the session folder on standard output at the end; the status is the
// identity query's when it failed, else the capture's.
[[nodiscard]] int runSession(const std::filesystem::path& receiver, const std::filesystem::path& session);

}  // namespace ostrel::stand_in
