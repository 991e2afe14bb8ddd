#pragma once

// The receiver of a crash run, started the way the studio starts it (by the
// stand-in OstrelStudio beside it), whose own pid is reached through a pidfd
// so that SIGKILL hits exactly that receiver.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/unique_fd.h"
#include "platform/process/child_process.h"

namespace ostrel::crash {

// A started stand-in parent with the receiver as its child. Standard input,
// output and error are pipes held here.
class ReceiverProcess {
 public:
  // `arguments` follow the receiver's path; `environment` entries
  // ("NAME=value") win over the test's own.
  ReceiverProcess(const std::filesystem::path& studio, const std::filesystem::path& receiver,
                  const std::vector<std::string>& arguments, const std::vector<std::string>& environment);
  ~ReceiverProcess();
  ReceiverProcess(const ReceiverProcess&) = delete;
  ReceiverProcess& operator=(const ReceiverProcess&) = delete;

  bool started() const { return parent_.has_value(); }
  int standardOutput() const { return output_.get(); }
  int standardError() const { return errors_.get(); }
  void closeStandardOutput() { output_.reset(); }
  void closeStandardError() { errors_.reset(); }
  // Writes `text` to the receiver's standard input; false once it is gone.
  [[nodiscard]] bool writeInput(std::string_view text);

  // Finds the receiver (the parent's only child) and holds a pidfd on it.
  // Call once the receiver has shown any sign of life; false when it cannot
  // be found (it has already ended).
  [[nodiscard]] bool attachToReceiver();
  // SIGKILL through the pidfd, then waits until the receiver is gone.
  [[nodiscard]] bool killReceiver();
  // Waits for the stand-in; its status (128 + signal when the receiver was
  // killed), or -1 when it cannot be waited for.
  int wait();

 private:
  std::optional<platform::ChildProcess> parent_;
  UniqueFd output_;
  UniqueFd errors_;
  UniqueFd receiverPidfd_;
  std::optional<int> status_;
};

}  // namespace ostrel::crash
