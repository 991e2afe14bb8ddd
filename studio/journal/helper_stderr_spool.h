#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/file_operations.h"
#include "common/json.h"
#include "common/unique_fd.h"
#include "studio/runtime/studio_clock.h"
#include "studio/runtime/system_log.h"

namespace ostrel::studio {

// A spool file never holds less than this, so that a note always fits.
inline constexpr std::uint64_t kStderrSpoolMinimumBytes = 256;
// Synchronise after this many unsynchronised bytes, or this long since the last time.
inline constexpr std::uint64_t kStderrSpoolUnsyncedByteLimit = 65'535;
inline constexpr double kStderrSpoolSyncIntervalSeconds = 1.0;

// The lines that end a spool file once bytes had to be refused.
inline constexpr std::string_view kStderrByteLimitNote =
    "\n[OSTREL STDERR TRUNCATED: byte limit reached; remainder not retained]\n";
inline constexpr std::string_view kStderrQueueLimitNote =
    "\n[OSTREL STDERR TRUNCATED: asynchronous queue capacity exceeded; later bytes not retained]\n";

// The steps whose failure a spool reports.
namespace stderr_spool_stage {
inline constexpr std::string_view kOpenParent = "open_stderr_parent";
inline constexpr std::string_view kCreate = "create_stderr";
inline constexpr std::string_view kProtect = "protect_stderr";
inline constexpr std::string_view kWrite = "write_stderr";
inline constexpr std::string_view kWriteCap = "write_stderr_cap";
inline constexpr std::string_view kSync = "sync_stderr";
inline constexpr std::string_view kClose = "close_stderr";
}  // namespace stderr_spool_stage

// Where a spool file goes: `fileName` in the folder `folder` (relative) below
// the private storage base `base`. The folder must exist, belong to the user
// with mode 0700, and is reached from the base without symbolic links.
struct StderrSpoolLocation {
  std::filesystem::path base;
  std::filesystem::path folder;
  std::string fileName;
};

// The seams of a spool; empty members take the system's.
struct StderrSpoolEnvironment {
  FileOperations* files = nullptr;
  StudioClock* clock = nullptr;
  SystemLog* log = nullptr;
};

// The first failure of a spool file: {"domain", "code" (errno), "stage"}.
struct StderrSpoolFailure {
  std::string domain;
  int code = 0;
  std::string stage;

  Json toJson() const { return Json{{"domain", domain}, {"code", code}, {"stage", stage}}; }
};

// One capped log of a child's standard error, written synchronously on the
// thread that calls it (the asynchronous front's writer). The file holds a
// prefix of what it was given and, once bytes had to be refused, the
// byte-limit note as its last line; it never grows past its limit. The first
// failure is latched, logged once and ends writing; what was written stays.
class OstrelHelperStderrSpool {
  // Only create() makes a spool.
  struct CreationKey {};

 public:
  // Creates the file exclusively (mode 0600, no link followed). On failure
  // gives nothing, an error of the system domain and, when asked, the stage.
  [[nodiscard]] static std::unique_ptr<OstrelHelperStderrSpool> create(const StderrSpoolLocation& location,
                                                                       std::uint64_t maximumBytes,
                                                                       StderrSpoolEnvironment environment, Error* error,
                                                                       std::string* failedStage = nullptr);
  OstrelHelperStderrSpool(CreationKey key, UniqueFd fd, std::uint64_t maximumBytes, StderrSpoolEnvironment environment);
  ~OstrelHelperStderrSpool();
  OstrelHelperStderrSpool(const OstrelHelperStderrSpool&) = delete;
  OstrelHelperStderrSpool& operator=(const OstrelHelperStderrSpool&) = delete;

  void appendData(std::string_view bytes);
  // Synchronises and closes the file; once only.
  void finish();
  // Latches a failure; only the first one counts.
  void fail(std::string_view stage, int code);

  std::uint64_t bytesWritten() const { return bytesWritten_; }
  bool truncated() const { return truncated_; }
  const std::optional<StderrSpoolFailure>& failureSummary() const { return failureSummary_; }

 private:
  void synchronise();

  UniqueFd fd_;
  const std::uint64_t maximumBytes_;
  FileOperations& files_;
  StudioClock& clock_;
  SystemLog& log_;
  std::uint64_t unsyncedBytes_ = 0;
  double lastSync_ = 0;
  bool finished_ = false;
  bool truncated_ = false;
  std::uint64_t bytesWritten_ = 0;
  std::optional<StderrSpoolFailure> failureSummary_;
};

}  // namespace ostrel::studio
