#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "common/unique_fd.h"
#include "platform/process/child_exit.h"
#include "platform/process/child_process.h"
#include "studio/journal/helper_stderr_spool.h"
#include "studio/runtime/background_threads.h"
#include "studio/runtime/main_executor.h"
#include "studio/runtime/studio_clock.h"
#include "studio/runtime/task_group.h"
#include "studio/supervision/receiver_stderr_reader.h"

namespace ostrel::studio {

class OstrelApplicationJournal;

// The completion status of a launch that did not end with an exit status.
inline constexpr int kReceiverLaunchFailedStatus = -1;

// Where the supervisor reports what a launch's reader saw. Every call runs on
// the main thread, posted there by the reader as its own task in the order
// read, and only while the launch that produced it is still the current one.
class ReceiverSupervisorListener {
 public:
  // A chunk of a progress launch's standard error, as the reader read it.
  virtual void receiverProgressBytes(std::string_view bytes, std::uint64_t generation) = 0;
  // The launch's progress cannot be trusted (a failed read, or a main thread
  // that fell too far behind), or its last line never ended.
  virtual void receiverProgressUntrusted() = 0;
  // Asked when a progress launch's exit arrives: bytes after the last line
  // feed are still waiting for a line's end that can no longer come.
  [[nodiscard]] virtual bool receiverProgressLineUnended() const = 0;

 protected:
  ~ReceiverSupervisorListener() = default;
};

// In place of the listener's progress entries (tests and the development run
// watch the bytes here); each may be empty. Called only for the current launch.
struct ReceiverProgressHooks {
  std::function<void(std::string_view bytes, std::uint64_t generation)> consumeProgressData;
  std::function<void()> revokeMalformedProgress;
};

// What the launches' readers use in place of the system's.
struct ReceiverReaderOptions {
  // The private storage base; a session folder below it is reached from it
  // without symbolic links. Empty: from the session folder's parent.
  std::optional<std::filesystem::path> privateStorageBase;
  StderrSpoolEnvironment spool;
  std::function<ssize_t(int fd, void* buffer, std::size_t length)> read;  // empty: read(2)
  std::size_t progressBytesInFlightLimit = kProgressBytesInFlightLimit;
};

// One launch, as the controller has decided it.
struct ReceiverLaunchRequest {
  std::filesystem::path executable;
  std::vector<std::string> arguments;  // the first is the subcommand
  bool progress = false;               // its standard error goes to the listener too
  bool pipedInput = false;             // standard input is a pipe for writeInput(); else the null device
  // The session folder its standard-error log goes into; none: no log.
  std::optional<std::filesystem::path> sessionFolder;
  std::shared_ptr<OstrelApplicationJournal> journal;  // may be empty
  Json context;                                       // the diagnostic context, taken after beginLaunch()
};

// How the child of the launch whose completion is running ended, and whether
// the studio had sent it SIGINT (the completion's status is -1 for every death
// by a signal and for a launch that never ran).
struct DeliveredReceiverExit {
  platform::ChildExit exit;
  bool interrupted = false;
};

// The receiver as a child process: its launch (streams, journal records,
// standard-error reader and log), the generation that fences off earlier
// launches, its SIGINT and its standard input. Lives on the main thread;
// only the readers run elsewhere, and they hold the supervisor weakly.
class ReceiverSupervisor : public std::enable_shared_from_this<ReceiverSupervisor> {
 public:
  // `listener` must outlive the supervisor; so must the executor and clock.
  ReceiverSupervisor(MainExecutor& executor, StudioClock& clock, ReceiverSupervisorListener& listener);
  ReceiverSupervisor(const ReceiverSupervisor&) = delete;
  ReceiverSupervisor& operator=(const ReceiverSupervisor&) = delete;

  void setProgressHooks(ReceiverProgressHooks hooks) { hooks_ = std::move(hooks); }
  void setReaderOptions(ReceiverReaderOptions options) { readerOptions_ = std::move(options); }

  // The first half of a launch: the generation advances, so from here on
  // nothing of an earlier launch reaches the listener or its completion.
  // Returns the new launch's generation.
  std::uint64_t beginLaunch() { return ++generation_; }
  // The second half: journals "helper_launch_requested" and starts the
  // child. `completion` runs once on the main thread with the exit status,
  // or -1 after a signal or a failed start; never once a later launch began.
  void launch(const ReceiverLaunchRequest& request, std::function<void(int status)> completion);

  [[nodiscard]] std::uint64_t generation() const { return generation_; }
  [[nodiscard]] bool isCurrent(std::uint64_t generation) const { return generation == generation_; }

  // The child of the current launch from its start until its exit has been
  // delivered; empty when none.
  [[nodiscard]] const std::shared_ptr<platform::ChildProcess>& child() const { return child_; }
  [[nodiscard]] bool running() const { return static_cast<bool>(child_); }
  // SIGINT to the current child through its pidfd, once per child (a second
  // request finds it asked and sends nothing); false when none runs.
  [[nodiscard]] bool interrupt(Error* error);

  // Writes to the continuous receiver's standard input; a receiver that has
  // gone makes this an error (EPIPE), never a signal.
  [[nodiscard]] bool writeInput(std::string_view bytes, Error* error);
  [[nodiscard]] bool hasInput() const { return static_cast<bool>(input_); }
  // The automatic run owns the input's life: it closes it when the run ends.
  void closeInput() { input_.reset(); }

  // Set only while a completion runs.
  [[nodiscard]] const std::optional<DeliveredReceiverExit>& deliveredExit() const { return deliveredExit_; }

  // Launches whose standard-error log has not yet reported; made at the first
  // launch that starts, empty before.
  [[nodiscard]] const std::shared_ptr<TaskGroup>& stderrWrites() const { return stderrWrites_; }

 private:
  [[nodiscard]] std::optional<StderrSpoolLocation> spoolLocationFor(const ReceiverLaunchRequest& request,
                                                                    std::string_view fileName) const;
  void reportProgressBytes(std::string_view bytes, std::uint64_t generation);
  void reportProgressUntrusted();
  void deliverExit(bool progress, const platform::ChildExit& exit, const std::function<void(int)>& completion);

  MainExecutor& executor_;
  StudioClock& clock_;
  ReceiverSupervisorListener& listener_;
  ReceiverProgressHooks hooks_;
  ReceiverReaderOptions readerOptions_;
  std::uint64_t generation_ = 0;                   // raised at every launch that passes the controller's gate
  std::shared_ptr<platform::ChildProcess> child_;  // its reader holds it too
  // SIGINT has been sent to the current child. A stop asks once: the receiver
  // ends its work in order on the first, and a second may kill it outright.
  bool interrupted_ = false;
  UniqueFd input_;  // the continuous receiver's standard input
  std::optional<DeliveredReceiverExit> deliveredExit_;
  std::shared_ptr<TaskGroup> stderrWrites_;
  // Last: joined first, while everything the readers use is alive.
  BackgroundThreads readers_{"stderr"};
};

}  // namespace ostrel::studio
