#pragma once

// A scripted stand-in for ostrelctl. The program `ostrel-fake-receiver`,
// copied into a test's folder (as "ostrelctl" beside a copy of the studio,
// or anywhere a spawner is pointed at), reads the script beside itself,
// "<its own path>.script.json", and then:
// - refuses (standard error, exit 64) unless its arguments are exactly the
//   script's;
// - runs the script's steps in order: writes chunks on standard error or
//   standard output (one write each), copies a file to standard error, creates files exclusively with mode
//   0600, reads an exact acknowledgement from standard input (exit 65 on
//   anything else), closes standard input, waits for SIGINT, or checks that
//   it holds no descriptor but 0, 1 and 2 (exit 71 otherwise);
// - ends with the script's exit status, or is killed by the script's signal.
// A SIGINT at any point runs the interrupt steps instead of what is left and
// exits with the interrupt status (130 unless the script says otherwise).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace ostrel::studio::testing {

inline constexpr int kFakeReceiverUnexpectedArgumentsStatus = 64;
inline constexpr int kFakeReceiverUnexpectedInputStatus = 65;
inline constexpr int kFakeReceiverFileFailureStatus = 70;
inline constexpr int kFakeReceiverExtraDescriptorStatus = 71;
inline constexpr int kFakeReceiverDefaultInterruptStatus = 130;
inline constexpr std::string_view kFakeReceiverScriptSuffix = ".script.json";

class FakeReceiverScript {
 public:
  // The exact arguments (without the program path) the fake accepts.
  explicit FakeReceiverScript(std::vector<std::string> arguments);

  FakeReceiverScript& standardError(std::string_view chunk);
  FakeReceiverScript& standardOutput(std::string_view chunk);
  // The bytes of `path` on standard error, `chunkBytes` per write.
  FakeReceiverScript& standardErrorFromFile(const std::filesystem::path& path, std::size_t chunkBytes);
  FakeReceiverScript& writeFile(const std::filesystem::path& path, std::string_view contents);
  FakeReceiverScript& expectInput(std::string_view bytes);
  // Closes standard input, so the studio's next write to it fails.
  FakeReceiverScript& closeStandardInput();
  FakeReceiverScript& waitForInterrupt();
  FakeReceiverScript& requireOnlyStandardDescriptors();
  FakeReceiverScript& exitWith(int status);
  FakeReceiverScript& killedBy(int signalNumber);
  // What happens on SIGINT: these steps (added with the same methods after
  // onInterrupt()), then `status`.
  FakeReceiverScript& onInterrupt(int status = kFakeReceiverDefaultInterruptStatus);

  Json toJson() const { return script_; }

  // Copies the fake program to `folder`/`name` and writes this script beside
  // it; returns the program's path.
  std::filesystem::path install(const std::filesystem::path& folder, const std::string& name = "ostrelctl") const;

 private:
  Json& steps();

  Json script_;
  bool addingInterruptSteps_ = false;
};

// Where the build put the fake program.
std::filesystem::path fakeReceiverProgram();

}  // namespace ostrel::studio::testing
