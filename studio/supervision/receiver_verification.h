#pragma once

#include <unistd.h>

#include <filesystem>
#include <optional>

namespace ostrel::studio {

// The status of a verification that could not run the receiver.
inline constexpr int kReceiverVerificationFailureStatus = 1;

// The studio's own executable, as the kernel knows it (/proc/self/exe), so
// that a symbolic link used to start the studio does not move the receiver.
[[nodiscard]] std::optional<std::filesystem::path> studioExecutablePath();

// Where the studio expects its receiver: "ostrelctl" beside `executable`.
[[nodiscard]] std::filesystem::path receiverBeside(const std::filesystem::path& executable);

// The receiver beside `executable` when it is a regular file the user may
// execute; nothing otherwise.
[[nodiscard]] std::optional<std::filesystem::path> executableReceiverBeside(const std::filesystem::path& executable);

// Receiver verification: runs `receiver verify-studio-parent` as a direct
// child that inherits the standard streams, waits for it and returns its exit
// status, or 128 plus the signal number when a signal ended it (the shell's
// convention). A receiver that is missing or not an executable regular file
// gives 1 without a message; one that cannot be started gives 1 after the
// start error's description and a newline on `errorFd`.
[[nodiscard]] int verifyReceiver(const std::filesystem::path& receiver, int errorFd = STDERR_FILENO);

}  // namespace ostrel::studio
