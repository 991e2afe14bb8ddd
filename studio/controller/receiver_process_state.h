#pragma once

// The receiver run of the current session as the controller sees it: the
// session and capture folders, whether a capture runs, whether a stop was
// asked for and whether the run's end was a confirmed cancellation. This is
// the one writer of that state; the controller changes it only through the
// named steps below. The child process itself, its input, its logs and its
// launch generation are the ReceiverSupervisor's.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::studio {

class ProgressRecordTargets;

class ReceiverProcessState {
 public:
  // Standard-error bytes not yet ended by a newline.
  const std::string& progressPending() const { return progressPending_; }
  const std::optional<std::filesystem::path>& sessionURL() const { return sessionURL_; }
  const std::optional<std::filesystem::path>& liveCaptureURL() const { return liveCaptureURL_; }
  bool captureActive() const { return captureActive_; }
  bool stopRequested() const { return stopRequested_; }
  bool cancellationConfirmed() const { return cancellationConfirmed_; }

  // The run works in this session folder; nothing when none could be made.
  void beginSession(std::optional<std::filesystem::path> session);
  // The receiver's capture goes into this folder of the session.
  void captureInto(std::optional<std::filesystem::path> folder);
  void beginCapture();
  void endCapture();
  void requestStop();
  // A stop asked of an earlier run does not carry over to the next one.
  void forgetStopRequest();
  // A new single run: no stop asked, no cancellation known.
  void prepareSingleRun();
  // Whether the receiver's exit was the cancellation a stop asked for.
  void recordCancellationConfirmed(bool confirmed);
  // A new launch starts with an empty line buffer.
  void discardUnendedProgress();
  // Takes a chunk of the progress stream into the line buffer and hands each
  // finished line to `targets`, which may read or empty the buffer meanwhile.
  void consumeProgress(std::string_view chunk, ProgressRecordTargets& targets);

 private:
  std::string progressPending_;
  std::optional<std::filesystem::path> sessionURL_;
  std::optional<std::filesystem::path> liveCaptureURL_;
  bool captureActive_ = false;
  bool stopRequested_ = false;
  bool cancellationConfirmed_ = false;
};

}  // namespace ostrel::studio
