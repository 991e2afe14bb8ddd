/*
 * Opens the session folder below the private base, the cycle folder relative to that descriptor,
 * and writes the record through the cycle's own descriptor, so the writer gets the folder opened
 * here and not a path.
 */
#include "studio/capture/capture_target_record_step.h"

#include <fcntl.h>

#include <cerrno>

#include "common/system_error.h"
#include "common/unique_fd.h"
#include "studio/capture/orientation_settings.h"
#include "studio/shell/owner_only_files.h"

namespace ostrel::studio {

bool saveCaptureTargetRecord(const CaptureTargetRecordJob& job, Error* error, FileOperations& files) {
  const UniqueFd sessionFolder =
      openOwnerOnlyDirectory(job.privateStorageBase, job.sessionBelowBase, false, error, files);
  if (!sessionFolder) return false;
  // O_NOFOLLOW covers just the last component, so cycleName must be a single name.
  const UniqueFd cycleFolder(
      files.openAt(sessionFolder.get(), job.cycleName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
  if (!cycleFolder) return failSystem(error, errno, "The cycle folder could not be opened.");
  return writeOrientationSettingsFile(cycleFolder.get(), job.record, error, files);
}

}  // namespace ostrel::studio
