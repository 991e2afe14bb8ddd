#include "studio/capture/capture_delivery_step.h"

#include <fcntl.h>

#include <cerrno>

#include "common/digest.h"
#include "common/unique_fd.h"
#include "imaging/delivery/display_snapshot.h"
#include "imaging/delivery/single_image_publication.h"
#include "imaging/payload/decoded_image.h"

namespace ostrel::studio {
namespace {

constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

CaptureDeliveryOutcome failed(OstrelCaptureDeliveryErrorCode code, std::string_view message, int number = 0) {
  return CaptureDeliveryOutcome{std::nullopt, makeError(code, std::string(message), number)};
}

// Opens `name` in `parent`, creating it (0700) when it is missing.
UniqueFd openOrCreateFolder(int parent, const std::string& name, int* failure, FileOperations& files) {
  UniqueFd folder(files.openAt(parent, name.c_str(), kFolderOpenFlags, 0));
  if (folder) return folder;
  if (errno != ENOENT) {
    *failure = errno;
    return {};
  }
  if (files.mkdirAt(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
    *failure = errno;
    return {};
  }
  // The new folder is opened without following a link and given its mode
  // through the descriptor, whatever the umask.
  folder.reset(files.openAt(parent, name.c_str(), kFolderOpenFlags | O_NOFOLLOW, 0));
  if (!folder || files.fchmod(folder.get(), 0700) != 0) {
    *failure = errno;
    return {};
  }
  return folder;
}

}  // namespace

bool createPrivateFolders(const std::filesystem::path& folder, int* failure, FileOperations& files) {
  if (!folder.is_absolute()) {
    *failure = EINVAL;
    return false;
  }
  UniqueFd current(files.openAt(AT_FDCWD, "/", kFolderOpenFlags, 0));
  if (!current) {
    *failure = errno;
    return false;
  }
  for (const auto& component : folder.relative_path().lexically_normal()) {
    if (component.empty() || component == ".") continue;
    UniqueFd next = openOrCreateFolder(current.get(), component.string(), failure, files);
    if (!next) return false;
    current = std::move(next);
  }
  return true;
}

CaptureDeliveryOutcome runCaptureDeliveryStep(const CaptureDeliveryJob& job, FileOperations& files) {
  if (!job.captureFolderSafe || !job.captureFolder) {
    return failed(OstrelCaptureDeliveryErrorCode::Destination, kUnsafeCaptureFolderMessage);
  }
  // A recipe that cannot be written as JSON is refused here, before any
  // folder is made, rather than stored with its values altered.
  if (!job.recipe) return failed(OstrelCaptureDeliveryErrorCode::InvalidInput, kRecipeNotJSONMessage);

  int failure = 0;
  if (job.defaultCaptureFolder && *job.captureFolder == *job.defaultCaptureFolder &&
      !createPrivateFolders(*job.captureFolder, &failure, files)) {
    return failed(OstrelCaptureDeliveryErrorCode::Destination, kCaptureFolderNotCreatedMessage, failure);
  }
  if (!job.archiveFolder || !createPrivateFolders(*job.archiveFolder, &failure, files)) {
    return failed(OstrelCaptureDeliveryErrorCode::Writing, kArchiveFolderNotCreatedMessage,
                  job.archiveFolder ? failure : EINVAL);
  }

  static const OstrelDisplaySnapshot kNoSnapshot;
  const Bytes raw = job.decoded ? job.decoded->pixelData() : Bytes();
  Error error;
  std::optional<std::filesystem::path> published = OstrelDeliverSingleCalibratedImage(
      job.result.get(), raw, job.payload, job.snapshot ? *job.snapshot : kNoSnapshot, *job.recipe, *job.captureFolder,
      *job.archiveFolder, job.format, &error, nullptr, files);
  if (!published) return CaptureDeliveryOutcome{std::nullopt, std::move(error)};
  return CaptureDeliveryOutcome{std::move(published), std::nullopt};
}

}  // namespace ostrel::studio
