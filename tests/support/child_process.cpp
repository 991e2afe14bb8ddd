/*
 * Runs a program to its end and plants copies of executables, turning every failure on the way
 * into an exception. runChild() fills one set of spawn options, passes it to the platform helper
 * and moves the exit status and the captured text into the tests' own result type, so a caller
 * gets a complete result or none.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/error.h"
#include "common/unique_fd.h"
#include "platform/process/child_process.h"

namespace ostrel::testing {
namespace {

// The writing end of a pipe whose reading end is already closed.
UniqueFd pipeWithoutReader() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed: errno " + std::to_string(errno));
  ::close(ends[0]);
  return UniqueFd(ends[1]);
}

}  // namespace

ChildResult runChild(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                     bool brokenStandardError) {
  platform::SpawnOptions options;
  options.arguments = arguments;
  options.standardInput = platform::ChildStream::nullDevice();
  options.standardOutput = platform::ChildStream::pipe();
  options.standardError = platform::ChildStream::pipe();
  options.environmentAdditions = environment;
  const UniqueFd brokenPipe = brokenStandardError ? pipeWithoutReader() : UniqueFd();
  // Replaces the capturing pipe set above. brokenPipe keeps the descriptor open until this
  // function returns, so it is still valid while the child is started from it.
  if (brokenPipe) options.standardError = platform::ChildStream::descriptor(brokenPipe.get());
  Error error;
  std::optional<platform::ChildResult> result = platform::runChildToEnd(options, {}, &error);
  if (!result) throw std::runtime_error(error.debugString());
  return ChildResult{result->exit.status(), std::move(result->output.standardOutput),
                     std::move(result->output.standardError)};
}

std::filesystem::path copyExecutable(const std::filesystem::path& source, const std::filesystem::path& folder,
                                     const std::string& name) {
  const auto target = folder / name;
  // Without copy options this throws when the target exists, so a second copy under the same name
  // fails instead of replacing the first.
  std::filesystem::copy_file(source, target);
  std::filesystem::permissions(target, static_cast<std::filesystem::perms>(0755));
  return target;
}

}  // namespace ostrel::testing
