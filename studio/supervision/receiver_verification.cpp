/*
 * Finds the receiver program in the directory of the running studio executable and runs it once as
 * a child process to check it. The path read from the kernel can be handed to the two lookups, and
 * verifyReceiver takes the receiver path they produce. Every outcome of the check becomes one
 * integer, so failures to start or to wait share a single status with a missing file.
 */
#include "studio/supervision/receiver_verification.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "common/small_file.h"
#include "platform/process/child_process.h"
#include "protocol/receiver_command_line.h"

namespace ostrel::studio {
namespace {

bool isExecutableFile(const std::filesystem::path& path) {
  struct stat status {};
  // stat follows symbolic links, so a link to a regular file passes. The S_ISREG test is needed
  // because access with X_OK also succeeds on a directory that may be searched.
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Tells why the receiver did not start; a failure to say so changes nothing.
int failVerification(const Error& error, int errorFd) {
  std::string text = error.description();
  if (error.systemErrno != 0) text += " " + std::string(std::strerror(error.systemErrno)) + ".";
  text += "\n";
  // A failed write reports into its own Error, and the status returned stays the same.
  Error ignored;
  const bool told = writeFully(errorFd, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), &ignored);
  static_cast<void>(told);
  return kReceiverVerificationFailureStatus;
}

}  // namespace

std::optional<std::filesystem::path> studioExecutablePath() {
  std::error_code failed;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", failed);
  if (failed) return std::nullopt;
  return executable;
}

std::filesystem::path receiverBeside(const std::filesystem::path& executable) {
  return executable.parent_path() / protocol::kReceiverProgramName;
}

std::optional<std::filesystem::path> executableReceiverBeside(const std::filesystem::path& executable) {
  std::filesystem::path receiver = receiverBeside(executable);
  if (!isExecutableFile(receiver)) return std::nullopt;
  return receiver;
}

int verifyReceiver(const std::filesystem::path& receiver, int errorFd) {
  if (!isExecutableFile(receiver)) return kReceiverVerificationFailureStatus;
  platform::SpawnOptions options;
  // The receiver's path comes first, as argument zero, and the verification arguments follow it.
  options.arguments.push_back(receiver.string());
  for (std::string& argument : protocol::verifyStudioParentCommandLine())
    options.arguments.push_back(std::move(argument));
  Error error;
  std::optional<platform::ChildProcess> child = platform::ChildProcess::spawn(options, &error);
  if (!child) return failVerification(error, errorFd);
  const std::optional<platform::ChildExit> exit = child->wait(&error);
  // A failed wait is reported like a failed start. A receiver that itself exits with 1 gives the
  // same number, so the status alone does not tell the cases apart.
  if (!exit) return failVerification(error, errorFd);
  return exit->status();
}

}  // namespace ostrel::studio
