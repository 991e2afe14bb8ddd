#pragma once

// The background half of a capture's delivery: renders the display picture,
// reads the capture's manifest into the recipe, checks and prepares the
// folders, then archives the capture privately and publishes its one image
// into the capture folder. It works only on the values gathered for it on
// the main thread and touches no controller state, so the main thread never
// reads, renders or synchronises for a delivery.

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
#include "studio/capture/presentation_recipe_builder.h"
#include "studio/ports/workspace_canvas.h"

namespace ostrel::studio {

inline constexpr std::string_view kUnsafeCaptureFolderMessage =
    "Choose a dedicated image destination outside Studio’s private capture, diagnostics and archive folders.";
inline constexpr std::string_view kCaptureFolderNotCreatedMessage = "The default capture folder could not be created.";
inline constexpr std::string_view kArchiveFolderNotCreatedMessage =
    "The private delivery archive folder could not be created.";
inline constexpr std::string_view kRecipeNotJSONMessage =
    "Capture delivery presentation settings could not be saved as bounded JSON.";

struct CaptureDeliveryJob {
  // The capture folder frozen for this capture, judged against the private
  // folders below `applicationSupport` by the safety rule.
  std::optional<std::filesystem::path> captureFolder;
  std::optional<std::filesystem::path> applicationSupport;
  // The default capture folder (created when it is the capture folder) and
  // the private delivery archive (always created).
  std::optional<std::filesystem::path> defaultCaptureFolder;
  std::optional<std::filesystem::path> archiveFolder;
  int format = 0;
  std::shared_ptr<const OstrelExperimentalCalibrationResult> result;
  // Holds the raw pixels.
  std::shared_ptr<const OstrelDecodedImage> decoded;
  // The payload bytes the decode read and the calibration used; null
  // when there are none.
  SharedBytes payload;
  // Renders the canvas's display picture as it stood at the start; empty
  // without one.
  CalibratedDisplayRender renderSnapshot;
  // The recipe's values as the canvas and controller held them at the start;
  // the manifest beside the payload is read here.
  PresentationRecipeInputs recipeInputs;
};

struct CaptureDeliveryOutcome {
  std::optional<std::filesystem::path> published;
  std::optional<Error> error;  // set exactly when nothing was published
  // The display picture delivered (null without one), and whether its render
  // failed, which the canvas is told on the main thread.
  std::shared_ptr<const OstrelDisplaySnapshot> snapshot;
  bool snapshotRenderFailed = false;
};

// Every refusal before the imaging library is called is an error of the
// capture delivery domain: code 2 for the capture folder, code 1 for a
// recipe that is not JSON, code 4 for an archive that cannot be made.
[[nodiscard]] CaptureDeliveryOutcome runCaptureDeliveryStep(const CaptureDeliveryJob& job,
                                                            FileOperations& files = systemFileOperations());

// The recipe as the delivery stores it: written as JSON and read back, so
// only JSON values go on. Nothing when it cannot be written (a number that
// is not finite is refused, never turned into null).
[[nodiscard]] std::optional<Json> recipeAsStored(const Json& recipe);

// Opens `folder`, making it and any missing parents with mode 0700; folders
// that exist are left as they are. False with the errno of the failing call.
[[nodiscard]] bool createPrivateFolders(const std::filesystem::path& folder, int* failure,
                                        FileOperations& files = systemFileOperations());

}  // namespace ostrel::studio
