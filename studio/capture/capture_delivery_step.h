#pragma once

// The background half of a capture's delivery: checks and prepares the
// folders, then archives the capture privately and publishes its one image
// into the capture folder. It works only on the values gathered for it on
// the main thread and touches no controller state.

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "common/error.h"
#include "common/file_operations.h"
#include "common/json.h"
#include "imaging/calibration/experimental_calibration.h"
#include "imaging/delivery/display_snapshot.h"
#include "imaging/payload/decoded_image.h"

namespace ostrel::studio {

inline constexpr std::string_view kUnsafeCaptureFolderMessage =
    "Choose a dedicated image destination outside Studio’s private capture, diagnostics and archive folders.";
inline constexpr std::string_view kCaptureFolderNotCreatedMessage = "The default capture folder could not be created.";
inline constexpr std::string_view kArchiveFolderNotCreatedMessage =
    "The private delivery archive folder could not be created.";
inline constexpr std::string_view kRecipeNotJSONMessage =
    "Capture delivery presentation settings could not be saved as bounded JSON.";

struct CaptureDeliveryJob {
  // The capture folder frozen for this capture, and whether it passed the
  // safety rule when the delivery started.
  std::optional<std::filesystem::path> captureFolder;
  bool captureFolderSafe = false;
  // The default capture folder (created when it is the capture folder) and
  // the private delivery archive (always created).
  std::optional<std::filesystem::path> defaultCaptureFolder;
  std::optional<std::filesystem::path> archiveFolder;
  int format = 0;
  std::shared_ptr<const OstrelExperimentalCalibrationResult> result;
  // Holds the raw pixels.
  std::shared_ptr<const OstrelDecodedImage> decoded;
  // The payload file as read again for the delivery; empty when it could not be.
  std::vector<std::uint8_t> payload;
  std::shared_ptr<const OstrelDisplaySnapshot> snapshot;
  // The recipe as written to JSON and read back; nothing when it could not
  // be written (a number that is not finite, text that is not UTF-8).
  std::optional<Json> recipe;
};

struct CaptureDeliveryOutcome {
  std::optional<std::filesystem::path> published;
  std::optional<Error> error;  // set exactly when nothing was published
};

// Every refusal before the imaging library is called is an error of the
// capture delivery domain: code 2 for the capture folder, code 1 for a
// recipe that is not JSON, code 4 for an archive that cannot be made.
[[nodiscard]] CaptureDeliveryOutcome runCaptureDeliveryStep(const CaptureDeliveryJob& job,
                                                            FileOperations& files = systemFileOperations());

// Opens `folder`, making it and any missing parents with mode 0700; folders
// that exist are left as they are. False with the errno of the failing call.
[[nodiscard]] bool createPrivateFolders(const std::filesystem::path& folder, int* failure,
                                        FileOperations& files = systemFileOperations());

}  // namespace ostrel::studio
