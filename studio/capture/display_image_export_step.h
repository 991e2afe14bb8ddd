#pragma once

// The background halves of the operator's image export: one more finished
// image of the capture on screen, exactly as displayed, through the same
// single-image delivery as a new capture (archived privately first, published
// by an exclusive rename). The first half renders the picture and settles the
// recipe before the folder is asked for; the second writes. Both work only on
// the copies gathered on the main thread.

#include <filesystem>
#include <memory>
#include <optional>

#include "common/error.h"
#include "common/file_operations.h"
#include "common/json.h"
#include "imaging/calibration/experimental_calibration.h"
#include "imaging/delivery/display_snapshot.h"
#include "imaging/payload/decoded_image.h"
#include "studio/capture/presentation_recipe_builder.h"
#include "studio/ports/workspace_canvas.h"

namespace ostrel::studio {

struct DisplayImageExportJob {
  int format = 0;  // the delivery image format: 0 JPEG, 1 TIFF, 2 PNG
  std::shared_ptr<const OstrelExperimentalCalibrationResult> result;
  std::shared_ptr<const OstrelDecodedImage> decoded;  // holds the raw pixels
  SharedBytes payload;                                // null when none is held
  CalibratedDisplayRender renderSnapshot;             // empty without a picture
  PresentationRecipeInputs recipeInputs;              // the manifest is read here
  std::optional<std::filesystem::path> archiveFolder;
};

// What the export takes to the folder: the picture and the recipe as stored.
// A missing one makes the export unavailable.
struct PreparedDisplayImageExport {
  std::shared_ptr<const OstrelDisplaySnapshot> snapshot;
  std::optional<Json> recipe;
};

// Renders the picture and builds the recipe, written as JSON and read back
// (a number JSON cannot hold leaves the recipe missing).
[[nodiscard]] PreparedDisplayImageExport prepareDisplayImageExportStep(const DisplayImageExportJob& job);

struct DisplayImageExportOutcome {
  std::optional<std::filesystem::path> published;
  std::optional<Error> error;  // set exactly when nothing was published
};

// Makes the private archive folder (0700, with its missing parents), then
// delivers one image into `folder`.
[[nodiscard]] DisplayImageExportOutcome runDisplayImageExportStep(const DisplayImageExportJob& job,
                                                                  const PreparedDisplayImageExport& prepared,
                                                                  const std::filesystem::path& folder,
                                                                  FileOperations& files = systemFileOperations());

}  // namespace ostrel::studio
