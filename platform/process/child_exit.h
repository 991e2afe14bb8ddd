#pragma once

#include <string>

namespace ostrel::platform {

// How a child process ended: with an exit code, or killed by a signal.
class ChildExit {
 public:
  static constexpr ChildExit exitedWith(int code) { return ChildExit(false, code); }
  static constexpr ChildExit killedBy(int signalNumber) { return ChildExit(true, signalNumber); }

  bool signalled() const { return signalled_; }
  // The exit code (0-255), or 0 when killed.
  int code() const { return signalled_ ? 0 : value_; }
  // The signal that killed it, or 0 when it exited.
  int signal() const { return signalled_ ? value_ : 0; }
  // The shell's convention, which programs that relay a child's end use as
  // their own exit status: the code, or 128 + the signal.
  int status() const { return signalled_ ? kSignalStatusBase + value_ : value_; }

  // "exit 3" or "signal 2", for messages and test output.
  std::string describe() const { return (signalled_ ? "signal " : "exit ") + std::to_string(value_); }

  bool operator==(const ChildExit&) const = default;

 private:
  static constexpr int kSignalStatusBase = 128;

  constexpr ChildExit(bool signalled, int value) : signalled_(signalled), value_(value) {}

  bool signalled_;
  int value_;
};

}  // namespace ostrel::platform
