#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "common/error.h"
#include "common/private_storage.h"
#include "protocol/exit_status.h"
#include "receiver/records/progress.h"

namespace ostrel::receiver {

// One receiver per user touches the dock at a time: an exclusive flock on
// "receiver.lock" in the "Receiver" folder of the private storage base.
inline constexpr std::string_view OstrelReceiverLeaseErrorDomain = "OstrelReceiverLease";
inline constexpr std::string_view kReceiverLeaseFolderName = "Receiver";
inline constexpr std::string_view kReceiverLockFileName = "receiver.lock";

enum class ReceiverLeaseErrorCode : int {
  Busy = 1,    // another receiver holds the lease
  Failed = 2,  // the lease could not be established
};

}  // namespace ostrel::receiver

namespace ostrel {

template <>
struct ErrorDomainOf<receiver::ReceiverLeaseErrorCode> {
  static constexpr std::string_view name = receiver::OstrelReceiverLeaseErrorDomain;
};

}  // namespace ostrel

namespace ostrel::receiver {

inline constexpr int kReceiverBusyStatus = protocol::exitCode(protocol::ExitStatus::ReceiverBusy);
inline constexpr int kReceiverLeaseFailedStatus = protocol::exitCode(protocol::ExitStatus::LeaseNotEstablished);

class OstrelReceiverLease {
 public:
  // The lease in the "Receiver" folder of the private storage base found from
  // `environment` (the process environment by default).
  [[nodiscard]] static std::unique_ptr<OstrelReceiverLease> acquireDefaultLease(Error* error);
  [[nodiscard]] static std::unique_ptr<OstrelReceiverLease> acquireDefaultLease(
      const PrivateStorageEnvironment& environment, Error* error);
  // A lease on "receiver.lock" in `folder`, which is created (0700) when absent.
  [[nodiscard]] static std::unique_ptr<OstrelReceiverLease> acquireInDirectory(const std::filesystem::path& folder,
                                                                               Error* error);
  // Always nullptr; stores Busy or Failed.
  [[nodiscard]] static std::unique_ptr<OstrelReceiverLease> failure(Error* error, bool busy);

  ~OstrelReceiverLease();
  OstrelReceiverLease(const OstrelReceiverLease&) = delete;
  OstrelReceiverLease& operator=(const OstrelReceiverLease&) = delete;

  // Closes the lock file (ending the lock); safe to call repeatedly.
  void releaseLease();
  int descriptor() const;

 private:
  explicit OstrelReceiverLease(int descriptor) : descriptor_(descriptor) {}
  mutable std::mutex mutex_;
  int descriptor_ = -1;
};

// Takes the default lease, runs `command` and releases the lease, returning
// the command's status. When the lease is refused: its message on standard
// error, a failed "capture_finished" record to `progress`, and 75 (busy) or
// 73; the command does not run.
[[nodiscard]] int runWithReceiverLease(const std::function<int()>& command, const ProgressSink& progress);
[[nodiscard]] int runWithReceiverLease(const std::function<int()>& command, const ProgressSink& progress,
                                       const PrivateStorageEnvironment& environment);

}  // namespace ostrel::receiver
