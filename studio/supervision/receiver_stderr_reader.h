#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/unique_fd.h"
#include "platform/process/child_exit.h"
#include "platform/process/child_process.h"
#include "studio/journal/helper_stderr_spool.h"
#include "studio/runtime/main_executor.h"
#include "studio/runtime/studio_clock.h"
#include "studio/runtime/task_group.h"

namespace ostrel::studio {

class OstrelApplicationJournal;

// Each launch's log holds at most this much of the receiver's standard error.
inline constexpr std::uint64_t kReceiverStderrLogLimitBytes = 8'388'608;
// Standard-error bytes handed to the main thread and not yet taken there. A
// main thread that falls this far behind makes the run's progress malformed:
// a parser that missed bytes could only misread what follows.
inline constexpr std::size_t kProgressBytesInFlightLimit = 1'048'576;
inline constexpr std::size_t kStderrReadChunkBytes = 65'536;

namespace helper_event {
inline constexpr std::string_view kLaunchRequested = "helper_launch_requested";
inline constexpr std::string_view kLaunchFailed = "helper_launch_failed";
inline constexpr std::string_view kPipeReadFailed = "helper_pipe_read_failed";
inline constexpr std::string_view kExited = "helper_exited";
inline constexpr std::string_view kStderrFinished = "helper_stderr_finished";
inline constexpr std::string_view kStderrUnavailable = "helper_stderr_unavailable";
}  // namespace helper_event

// One launch as its reader sees it, copied at the launch.
struct ReceiverReaderLaunch {
  std::shared_ptr<platform::ChildProcess> child;
  UniqueFd standardError;
  std::optional<StderrSpoolLocation> spool;           // none without a session folder
  std::shared_ptr<OstrelApplicationJournal> journal;  // may be empty
  Json context;                                       // the launch's diagnostic context
  std::string kind;
  double launchUptime = 0;
  bool handsProgress = false;        // the launch prints progress lines for the parser
  std::shared_ptr<TaskGroup> group;  // entered once for this launch; left after the log's record
};

// What the reader asks of the main thread, each run there as its own task in
// the order the reader posted it. The controller's versions check that the
// launch is still current before they do anything. Progress is revoked when
// the main thread falls too far behind a progress launch, and after a failed
// read of any launch.
struct ReceiverReaderCallbacks {
  std::function<void(const std::string& bytes)> progressBytes;
  std::function<void()> revokeMalformedProgress;
  std::function<void(platform::ChildExit exit)> exited;
};

// The system calls the reader makes that tests replace.
struct ReceiverReaderEnvironment {
  MainExecutor& executor;
  StudioClock& clock;
  StderrSpoolEnvironment spool;
  std::function<ssize_t(int fd, void* buffer, std::size_t length)> read;  // empty: read(2)
  std::size_t progressBytesInFlightLimit = kProgressBytesInFlightLimit;
};

// The reader of one launch, on its own thread: spools every byte of the
// child's standard error, hands the bytes of a progress launch to the main
// thread, and once the stream ends waits for the child and reports its exit.
//
// It never leaves a child blocked on a full pipe: interrupted reads are
// retried; once it stops handing bytes on (the main thread fell behind) it
// goes on reading and spooling to the end; after a failed read it drains the
// rest and discards it; and when reading fails again it closes the pipe, so
// the child's later writes fail instead of waiting.
void runReceiverStderrReader(ReceiverReaderLaunch launch, ReceiverReaderCallbacks callbacks,
                             ReceiverReaderEnvironment environment);

}  // namespace ostrel::studio
