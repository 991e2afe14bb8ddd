#pragma once

#include <string>
#include <vector>

namespace ostrel::platform {

// What one standard stream of a child is connected to.
class ChildStream {
 public:
  enum class Kind { Inherit, NullDevice, Pipe, Descriptor };

  // The parent's own stream.
  static ChildStream inherit() { return ChildStream(Kind::Inherit, -1); }
  // /dev/null, opened for reading (standard input) or writing.
  static ChildStream nullDevice() { return ChildStream(Kind::NullDevice, -1); }
  // A new close-on-exec pipe; the parent's end is held by the ChildProcess.
  static ChildStream pipe() { return ChildStream(Kind::Pipe, -1); }
  // A copy of `fd`, which the caller keeps open until spawn() returns.
  static ChildStream descriptor(int fd) { return ChildStream(Kind::Descriptor, fd); }

  Kind kind() const { return kind_; }
  int fd() const { return fd_; }

 private:
  ChildStream(Kind kind, int fd) : kind_(kind), fd_(fd) {}

  Kind kind_;
  int fd_;
};

struct SpawnOptions {
  // The program's path (used as given, never searched for in PATH), then its
  // arguments; arguments[0] is also the child's argv[0].
  std::vector<std::string> arguments;

  ChildStream standardInput = ChildStream::inherit();
  ChildStream standardOutput = ChildStream::inherit();
  ChildStream standardError = ChildStream::inherit();

  // The child's environment is the parent's, without the variables named in
  // `environmentRemovals`, plus `environmentAdditions` ("NAME=value"), which
  // win over the parent's variables of the same name.
  std::vector<std::string> environmentAdditions;
  std::vector<std::string> environmentRemovals;
};

}  // namespace ostrel::platform
