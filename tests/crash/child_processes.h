#pragma once

// The processes a crash run needs: the simulator daemon serving one private
// bus folder, and one receiver started the way the studio starts it (by the
// stand-in OstrelStudio beside it), whose own pid is reached through a pidfd
// so that SIGKILL hits exactly that receiver.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "common/unique_fd.h"

namespace ostrel::crash {

// ostrel-devsim in `folder` playing `scenario`; ended (SIGTERM, waited for)
// on destruction.
class SimulatorDaemon {
 public:
  SimulatorDaemon(const std::filesystem::path& program, const std::filesystem::path& folder,
                  const std::filesystem::path& scenario);
  ~SimulatorDaemon();
  SimulatorDaemon(const SimulatorDaemon&) = delete;
  SimulatorDaemon& operator=(const SimulatorDaemon&) = delete;

  bool ready() const { return ready_; }
  // One script command ({"action": ...}) through the daemon's socket; false
  // with the daemon's refusal in `error`.
  bool send(const Json& command, Error* error);

 private:
  std::filesystem::path folder_;
  pid_t pid_ = -1;
  bool ready_ = false;
  UniqueFd errors_;
};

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

  bool started() const { return parent_ > 0; }
  int standardOutput() const { return out_.get(); }
  int standardError() const { return err_.get(); }
  void closeStandardOutput() { out_.reset(); }
  void closeStandardError() { err_.reset(); }
  // Writes `text` to the receiver's standard input; false once it is gone.
  bool writeInput(std::string_view text);

  // Finds the receiver (the parent's only child) and holds a pidfd on it.
  // Call once the receiver has shown any sign of life; false when it cannot
  // be found (it has already ended).
  bool attachToReceiver();
  // SIGKILL through the pidfd, then waits until the receiver is gone.
  bool killReceiver();
  // Waits for the stand-in; its status (128 + signal when the receiver was
  // killed).
  int wait();

 private:
  pid_t parent_ = -1;
  UniqueFd in_;
  UniqueFd out_;
  UniqueFd err_;
  UniqueFd receiverPidfd_;
  std::optional<int> status_;
};

}  // namespace ostrel::crash
