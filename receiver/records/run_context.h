#pragma once

#include "common/file_operations.h"
#include "platform/signals/cancellation_signal.h"
#include "receiver/records/progress.h"

namespace ostrel::receiver {

// What one ostrelctl command runs with. The entry point builds it once
// (receiver_dispatch.cpp) from the command line and hands it down by
// reference; nothing in it is process-wide state of its own.
//
// Tests build their own: fault-injecting file operations, a sink on a pipe
// or none, a cancellation record of their own, the trial approved or not.
struct ReceiverRunContext {
  // The system calls behind the receiver's private files and event journals
  // (systemFileOperations() in ostrelctl).
  FileOperations& files;
  // Where progress lines go: standard error when the command line asked for
  // them (--progress-json), nowhere otherwise.
  const ProgressSink& progress;
  // The record of a SIGINT or SIGTERM that cancels the run. In ostrelctl it
  // is platform::CancellationSignal::process(), which the handlers of
  // platform::ScopedCancellationSignals write; the run begins, settles and
  // ends it.
  platform::CancellationSignal& cancellation;
  // The command line approved the final-tail completion trial
  // (--approved-tail-completion-trial of the continuous capture).
  bool tailCompletionTrialApproved = false;
};

}  // namespace ostrel::receiver
