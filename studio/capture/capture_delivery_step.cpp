#include "studio/capture/capture_delivery_step.h"

#include <fcntl.h>

#include <cerrno>

#include "common/digest.h"
#include "common/unique_fd.h"
#include "imaging/delivery/display_snapshot.h"
#include "imaging/delivery/presentation_recipe.h"
#include "imaging/delivery/single_image_publication.h"
#include "imaging/payload/decoded_image.h"
#include "studio/capture/capture_destination_paths.h"

namespace ostrel::studio {
namespace {

constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr JSONReadLimits kRecipeReadBackLimits{kRecipeMaximumJSONBytes * 2, 32, 65'536, true};

CaptureDeliveryOutcome failed(OstrelCaptureDeliveryErrorCode code, std::string_view message, int number = 0) {
  CaptureDeliveryOutcome outcome;
  outcome.error = makeError(code, std::string(message), number);
  return outcome;
}

CaptureDeliveryOutcome publish(const CaptureDeliveryJob& job, const OstrelDisplaySnapshot& snapshot,
                               FileOperations& files) {
  if (!job.captureFolder || !isSafeCaptureFolder(*job.captureFolder, job.applicationSupport)) {
    return failed(OstrelCaptureDeliveryErrorCode::Destination, kUnsafeCaptureFolderMessage);
  }
  PresentationRecipeInputs inputs = job.recipeInputs;
  if (inputs.payloadURL) inputs.captureManifest = readCaptureManifestBeside(*inputs.payloadURL);
  const std::optional<Json> recipe = recipeAsStored(buildPresentationRecipe(inputs));
  // A recipe that cannot be written as JSON is refused here, before any
  // folder is made, rather than stored with its values altered.
  if (!recipe) return failed(OstrelCaptureDeliveryErrorCode::InvalidInput, kRecipeNotJSONMessage);

  int failure = 0;
  if (job.defaultCaptureFolder && *job.captureFolder == *job.defaultCaptureFolder &&
      !createPrivateFolders(*job.captureFolder, &failure, files)) {
    return failed(OstrelCaptureDeliveryErrorCode::Destination, kCaptureFolderNotCreatedMessage, failure);
  }
  if (!job.archiveFolder || !createPrivateFolders(*job.archiveFolder, &failure, files)) {
    return failed(OstrelCaptureDeliveryErrorCode::Writing, kArchiveFolderNotCreatedMessage,
                  job.archiveFolder ? failure : EINVAL);
  }

  const Bytes raw = job.decoded ? job.decoded->pixelData() : Bytes();
  const Bytes payload = job.payload ? Bytes(*job.payload) : Bytes();
  Error error;
  std::optional<std::filesystem::path> published =
      OstrelDeliverSingleCalibratedImage(job.result.get(), raw, payload, snapshot, *recipe, *job.captureFolder,
                                         *job.archiveFolder, job.format, &error, nullptr, files);
  CaptureDeliveryOutcome outcome;
  if (published) {
    outcome.published = std::move(published);
  } else {
    outcome.error = std::move(error);
  }
  return outcome;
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

std::optional<Json> recipeAsStored(const Json& recipe) {
  // The recipe is the studio's own value: its refusal, and the delivery
  // error that names it, are the whole answer.
  const std::optional<std::string> text = serializeJSON(recipe, nullptr);
  if (!text) return std::nullopt;
  return parseStrictJSON(*text, kRecipeReadBackLimits, nullptr);
}

CaptureDeliveryOutcome runCaptureDeliveryStep(const CaptureDeliveryJob& job, FileOperations& files) {
  // The picture comes first and whatever follows: the canvas learns of a
  // failed render even when the folder refuses the delivery.
  std::shared_ptr<const OstrelDisplaySnapshot> snapshot;
  bool renderFailed = false;
  if (job.renderSnapshot) {
    std::optional<OstrelDisplaySnapshot> rendered = job.renderSnapshot();
    renderFailed = !rendered;
    if (rendered) snapshot = std::make_shared<const OstrelDisplaySnapshot>(std::move(*rendered));
  }
  static const OstrelDisplaySnapshot kNoSnapshot;
  CaptureDeliveryOutcome outcome = publish(job, snapshot ? *snapshot : kNoSnapshot, files);
  outcome.snapshot = std::move(snapshot);
  outcome.snapshotRenderFailed = renderFailed;
  return outcome;
}

}  // namespace ostrel::studio
