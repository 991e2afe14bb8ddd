#pragma once

// The background half of committing a continuous run's next cycle: the
// capture target record frozen on the main thread is written into the cycle
// folder the receiver made and synchronised to storage, so that it is
// durable before the cycle is acknowledged. Touches no controller state.

#include <filesystem>
#include <string>

#include "common/error.h"
#include "common/file_operations.h"
#include "common/json.h"

namespace ostrel::studio {

struct CaptureTargetRecordJob {
  // The private storage base, the session folder below it and the cycle
  // folder's name inside the session.
  std::filesystem::path privateStorageBase;
  std::filesystem::path sessionBelowBase;
  std::filesystem::path cycleName;
  // The orientation and capture target record frozen for the cycle.
  Json record;
};

// The cycle folder is reached from the private base and opened without
// following a symbolic link, so a link planted in its place is refused
// rather than written through; the record is then created, written and
// synchronised (see writeOrientationSettingsFile). False with the error when
// any step fails.
[[nodiscard]] bool saveCaptureTargetRecord(const CaptureTargetRecordJob& job, Error* error,
                                           FileOperations& files = systemFileOperations());

}  // namespace ostrel::studio
