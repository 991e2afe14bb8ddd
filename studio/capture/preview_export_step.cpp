/*
 * Encodes a display snapshot as an 8-bit grey PNG and puts it at a chosen path: open the folder,
 * write a temporary file, rename it, synchronise the folder. Encoding comes first, so a picture
 * that cannot be encoded leaves the disk untouched. The later steps go through one folder
 * descriptor and so stay in the same folder even if its path changes meanwhile.
 */
#include "studio/capture/preview_export_step.h"

#include <fcntl.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "common/private_file.h"
#include "common/system_error.h"
#include "common/unique_fd.h"
#include "imaging/delivery/gray_image_encoder.h"
#include "imaging/delivery/lowercase_uuid.h"

namespace ostrel::studio {
namespace {

constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr std::string_view kTemporaryPrefix = ".ostrel-preview-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr const char* kNotEncoded = "The preview could not be encoded.";
constexpr const char* kNoFolder = "The preview's folder could not be opened.";
constexpr const char* kBadName = "The preview needs a file name in an absolute folder.";
constexpr const char* kNotSynchronised = "The preview's folder could not be synchronised.";

}  // namespace

bool writePreviewExportStep(const OstrelDisplaySnapshot& snapshot, const std::filesystem::path& file, Error* error,
                            FileOperations& files) {
  const std::string name = file.filename().string();
  // A path ending in a separator has an empty file name and is refused here too.
  if (!file.is_absolute() || name.empty() || name == "." || name == "..") return failSystem(error, EINVAL, kBadName);
  // Only the picture's own pixels: no orientation or other property.
  const std::optional<std::vector<std::uint8_t>> png =
      OstrelDisplaySnapshotIsAcceptable(snapshot, snapshot.width, snapshot.height)
          ? encodeGrayImage(packedSnapshotRows(snapshot), static_cast<std::uint32_t>(snapshot.width),
                            static_cast<std::uint32_t>(snapshot.height), 8, OstrelGrayImageType::PNG)
          : std::nullopt;
  if (!png) return failSystem(error, EINVAL, kNotEncoded);

  // Cleared so that a failure which sets no errno is reported as EIO and not as some earlier
  // call's code.
  errno = 0;
  const UniqueFd folder(files.openAt(AT_FDCWD, file.parent_path().c_str(), kFolderOpenFlags, 0));
  if (!folder) return failSystem(error, errno != 0 ? errno : EIO, kNoFolder);
  const std::string temporary = std::string(kTemporaryPrefix) + newLowercaseUUID() + std::string(kTemporarySuffix);
  if (!writeNewPrivateFile(folder.get(), temporary, *png, FileSync::fileOnly, error, files)) {
    // The result is ignored so that the write's own error stays the one reported.
    static_cast<void>(files.unlinkAt(folder.get(), temporary.c_str(), 0));
    return false;
  }
  if (!renameExclusively(folder.get(), temporary, folder.get(), name, error, files)) {
    static_cast<void>(files.unlinkAt(folder.get(), temporary.c_str(), 0));
    return false;
  }
  errno = 0;
  // The rename changes the folder, which synchronising the file does not cover. The file already
  // has its final name here, and a failure does not take it back.
  if (files.fsync(folder.get()) != 0) return failSystem(error, errno != 0 ? errno : EIO, kNotSynchronised);
  return true;
}

}  // namespace ostrel::studio
