// The operator's exports of the capture on screen: one more finished image
// exactly as displayed (through the same single-image delivery as a new
// capture), the unenhanced calibrated master with its provenance, and the
// calibrated display as a PNG file. Inputs are gathered here on the main
// thread; rendering and every file are the background steps' work. An export
// changes nothing but the session line and writes no journal record.

#include <memory>
#include <optional>
#include <utility>

#include "studio/capture/calibrated_export_step.h"
#include "studio/capture/capture_destination_paths.h"
#include "studio/capture/display_image_export_step.h"
#include "studio/capture/preview_export_step.h"
#include "studio/controller/controller_predicates.h"
#include "studio/controller/studio_controller.h"

namespace ostrel::studio {
namespace {

// Runs three exports as relays between the main thread and a background queue. Each checks that
// the capture may be exported, prepares or renders in the background, returns to the main thread
// to ask for a destination, refuses the private folders, writes in the background and reports
// back. The stages hand their data on through captured values and hold the controller weakly, so
// an export whose controller is gone ends without a message. A cancelled chooser also ends it
// silently.
constexpr std::string_view kImageExportUnavailableTitle = "Image export unavailable";
constexpr std::string_view kImageExportUnavailableDetail =
    "The original is preserved. Wait for the calibrated display to finish before exporting.";
constexpr std::string_view kImageExportPrompt = "Save image here";
constexpr std::string_view kImageExportChooserTitle = "Export image copy";
constexpr std::string_view kImageExportChooserMessage =
    "Saves one uniquely named image with the current orientation and display settings. No logs or sidecars. An "
    "imaging app watching this folder may import it as an additional image.";
// Shared by all three exports, which refuse a destination for the same reason.
constexpr std::string_view kSeparateFolderTitle = "Choose a separate image folder";
constexpr std::string_view kSeparateFolderDetail =
    "Studio’s private captures, diagnostics and archive must remain separate from the image destination.";
constexpr std::string_view kImageExportedLabel = "One image copy exported";
constexpr std::string_view kImageExportFailedTitle = "Image export needs attention";
// Used when a failed export brings no description of its own.
constexpr std::string_view kImageExportFailedDetail =
    "Original capture preserved. Check the selected folder before trying again.";

constexpr std::string_view kCalibratedUnavailableTitle = "Calibrated export unavailable";
constexpr std::string_view kCalibratedUnavailableDetail =
    "The saved capture no longer matches this calibration result. Reopen the original capture and try again.";
constexpr std::string_view kCalibratedPrompt = "Export here";
constexpr std::string_view kCalibratedChooserTitle = "Export calibrated image";
constexpr std::string_view kCalibratedChooserMessage =
    "Creates a new folder with an unenhanced 16-bit TIFF and calibration details. Test build; not clinically "
    "validated.";
constexpr std::string_view kCalibratedFailedTitle = "Calibrated export could not be saved";
constexpr std::string_view kCalibratedFailedDetail = "Choose a writable local folder and try again.";
constexpr std::string_view kCalibratedExportedLabel = "Calibrated TIFF exported";

constexpr std::string_view kPreviewUnavailableTitle = "Calibrated preview unavailable";
constexpr std::string_view kPreviewUnavailableDetail =
    "The original capture is preserved. Wait for display processing to finish or export the unenhanced calibrated "
    "TIFF.";
constexpr std::string_view kPreviewChooserTitle = "Export calibrated display preview";
constexpr std::string_view kPreviewChooserMessage =
    "8-bit PNG of the calibrated image with the current display settings. The unenhanced calibrated TIFF is "
    "available separately.";
constexpr std::string_view kPreviewFileSuffix = "png";
constexpr std::string_view kPreviewFailedTitle = "Export could not be saved";
constexpr std::string_view kPreviewFailedDetail =
    "Choose a writable destination and try again. The capture source has not changed.";
constexpr std::string_view kPreviewExportedLabel = "Calibrated display preview exported";

// A folder chooser for one folder, in which new folders may be made.
FileChooserRequest folderChooser(std::string_view prompt, std::string_view title, std::string_view message) {
  FileChooserRequest request;
  // Both flags are stated because the steps build their output inside the answer, which therefore
  // has to be a folder and not a file.
  request.chooseFiles = false;
  request.chooseFolders = true;
  request.canCreateFolders = true;
  request.prompt = prompt;
  request.title = title;
  request.message = message;
  return request;
}

}  // namespace

bool OstrelStudioController::canExportExperimentalCalibration() const {
  // The result must still belong to the current capture, and no other image work may be running,
  // as that could replace what is being exported.
  return hasCurrentCalibratedResult() && !controller_rules::imageWorkInFlight(state_);
}

bool OstrelStudioController::menuItemEnabled(MenuAction action) const {
  // An action that the controller does not perform is disabled before its state is looked at, so
  // the default below enables only actions that passed this test.
  if (!performsMenuAction(action)) return false;
  switch (action) {
    case MenuAction::ExportDisplayImage:
      // The same conditions open exportDisplayImage; if they drift apart, an enabled item does
      // nothing when chosen.
      return canExportExperimentalCalibration() && showingExperimentalCalibration();
    case MenuAction::ToggleMirror:
    case MenuAction::ToggleVerticalMirror:
    case MenuAction::RotateOrientation:
    case MenuAction::ResetOrientation:
      return canEditCaptureTarget();
    case MenuAction::RevealCapture:
    case MenuAction::FitImage:
    case MenuAction::ActualPixels:
    case MenuAction::ZoomIn:
    case MenuAction::ZoomOut:
    case MenuAction::ToggleInvert:
    case MenuAction::ToggleProcessingComparison:
    case MenuAction::ResetView:
      // The display's own items act on a decoded image.
      return state_.presentation.decoded() != nullptr;
    default:
      return true;
  }
}

FileOperations& OstrelStudioController::exportFileOperations() const {
  // The background steps hold this by reference, so whichever object is returned has to outlive
  // the exports that are still running.
  return capture_.deliveryFileOperations != nullptr ? *capture_.deliveryFileOperations : systemFileOperations();
}

// --- The image export ----------------------------------------------------------

void OstrelStudioController::exportDisplayImage(int format) {
  if (!canExportExperimentalCalibration() || !showingExperimentalCalibration()) return;
  // The format arrives as a plain integer; a value other than the three known ones ends the export
  // without a message.
  if (format != kDeliveryFormatJPEG && format != kDeliveryFormatTIFF && format != kDeliveryFormatPNG) return;

  const PresentedCapture& presentation = state_.presentation;
  // The job collects everything the background step needs, so that step does not read the
  // controller's state from another thread. It is shared because it travels on through the chooser
  // to the writing step.
  auto job = std::make_shared<DisplayImageExportJob>();
  job->format = format;
  job->result = presentation.experimentalCalibrationResult();
  job->decoded = presentation.decoded();
  job->payload = presentation.payloadBytes();
  job->recipeInputs = presentationRecipeInputs();
  job->archiveFolder = privateDeliveryArchiveURL();
  // A canvas still rendering has no finished picture to export.
  WorkspaceCanvas* canvas = services_.presenter.workspaceCanvas();
  if (canvas != nullptr && !canvas->processing()) job->renderSnapshot = canvas->calibratedDisplayRender();
  // A missing or busy canvas leaves the render empty, and a capture without payload bytes cannot
  // be exported either; both cases end in the same message before any work is queued.
  if (!job->renderSnapshot || !job->payload)
    return showError(kImageExportUnavailableTitle, kImageExportUnavailableDetail);

  // The executor is held by reference and must outlive the task, while the controller is held
  // weakly. A weak pointer obtained this way works only if the controller is owned by a
  // shared_ptr.
  backgroundQueue().post([job, &executor = services_.executor, weak = weak_from_this()] {
    // Wrapped in a shared, constant object so that the chooser's answer and the writing step can
    // use one prepared result without copying it.
    auto prepared = std::make_shared<const PreparedDisplayImageExport>(prepareDisplayImageExportStep(*job));
    executor.post([weak, job, prepared] {
      if (const auto controller = weak.lock()) controller->chooseDisplayImageExportFolder(job, prepared);
    });
  });
}

void OstrelStudioController::chooseDisplayImageExportFolder(
    const std::shared_ptr<const DisplayImageExportJob>& job,
    const std::shared_ptr<const PreparedDisplayImageExport>& prepared) {
  // Preparation can fail after the first checks passed, so the operator is told before being asked
  // for a folder.
  if (!prepared->snapshot || !prepared->recipe) {
    return showError(kImageExportUnavailableTitle, kImageExportUnavailableDetail);
  }
  const FileChooserRequest request =
      folderChooser(kImageExportPrompt, kImageExportChooserTitle, kImageExportChooserMessage);
  services_.presenter.chooseFile(request, [weak = weak_from_this(), job,
                                           prepared](std::optional<std::filesystem::path> chosen) {
    const auto controller = weak.lock();
    if (!controller || !chosen) return;
    // Checked on the main thread before anything is queued, so a refused folder is never written
    // to. The operator has to start the export again to choose another.
    if (!controller->isSafeCaptureDestination(*chosen)) {
      return controller->showError(kSeparateFolderTitle, kSeparateFolderDetail);
    }
    // The folder is copied into the task because the chooser's answer is gone by the time it runs.
    controller->backgroundQueue().post([job, prepared, folder = *chosen, &files = controller->exportFileOperations(),
                                        &executor = controller->services_.executor, weak] {
      DisplayImageExportOutcome outcome = runDisplayImageExportStep(*job, *prepared, folder, files);
      executor.post([weak, outcome = std::move(outcome)] {
        // The controller may have gone while the file was being written, so it is locked again
        // here; the write itself does not depend on it.
        const auto current = weak.lock();
        if (!current) return;
        if (outcome.published) return current->setSessionLabel(kImageExportedLabel);
        const std::string description = outcome.error ? outcome.error->description() : std::string();
        // The step's own description is preferred, and the general advice stands in when it is
        // empty or there is no error object.
        current->showError(kImageExportFailedTitle, description.empty() ? kImageExportFailedDetail : description);
      });
    });
  });
}

// --- The calibrated export -----------------------------------------------------

void OstrelStudioController::exportExperimentalCalibration() {
  // The calibrated view need not be showing, unlike for the image export: the master is made from
  // the calibration result and takes nothing from the canvas.
  if (!canExportExperimentalCalibration()) return;
  const PresentedCapture& presentation = state_.presentation;
  // The three inputs are copied in now, so opening another capture before the task runs does not
  // change what is exported.
  CalibratedExportJob job{presentation.experimentalCalibrationResult(), presentation.decoded(), presentation.payloadURL()};
  backgroundQueue().post([job = std::move(job), &executor = services_.executor, weak = weak_from_this()] {
    PreparedCalibratedExport prepared = prepareCalibratedExportStep(job);
    executor.post([weak, prepared = std::move(prepared)] {
      if (const auto controller = weak.lock()) controller->chooseCalibratedExportFolder(prepared);
    });
  });
}

void OstrelStudioController::chooseCalibratedExportFolder(const PreparedCalibratedExport& prepared) {
  if (!prepared.snapshot) {
    // A reason given by the preparation step is shown as it is; the general text is used when
    // there is none.
    return showError(kCalibratedUnavailableTitle,
                     prepared.failure.empty() ? std::string(kCalibratedUnavailableDetail) : prepared.failure);
  }
  const FileChooserRequest request =
      folderChooser(kCalibratedPrompt, kCalibratedChooserTitle, kCalibratedChooserMessage);
  // Just the snapshot goes on to the chooser, since a failure text can no longer occur at this
  // point.
  services_.presenter.chooseFile(
      request, [weak = weak_from_this(), snapshot = prepared.snapshot](std::optional<std::filesystem::path> chosen) {
        const auto controller = weak.lock();
        if (!controller || !chosen) return;
        // The master is an image too: it may not go into the private folders.
        if (!controller->isSafeCaptureDestination(*chosen)) {
          return controller->showError(kSeparateFolderTitle, kSeparateFolderDetail);
        }
        controller->backgroundQueue().post([snapshot, folder = *chosen, &files = controller->exportFileOperations(),
                                            &executor = controller->services_.executor, weak] {
          CalibratedExportOutcome outcome = runCalibratedExportStep(*snapshot, folder, files);
          executor.post([weak, outcome = std::move(outcome)] {
            const auto current = weak.lock();
            if (!current) return;
            // The created folder is the sign of success: without it the error is shown, and with
            // it the folder is revealed after the session line has changed.
            if (!outcome.folder) {
              const std::string description = outcome.error ? outcome.error->description() : std::string();
              return current->showError(kCalibratedFailedTitle,
                                        description.empty() ? kCalibratedFailedDetail : description);
            }
            current->setSessionLabel(kCalibratedExportedLabel);
            current->services_.presenter.revealInFileManager(*outcome.folder);
          });
        });
      });
}

// --- The preview export --------------------------------------------------------

void OstrelStudioController::performExportPreview(bool preview) {
  // False selects the unenhanced master, which has its own conditions and does not need a finished
  // canvas picture.
  if (!preview) return exportExperimentalCalibration();
  if (!hasCurrentCalibratedResult() || !showingExperimentalCalibration()) return;
  CalibratedDisplayRender render;
  WorkspaceCanvas* canvas = services_.presenter.workspaceCanvas();
  // The render is a callable taken on the main thread and run later in the background. A canvas
  // that is still processing leaves it empty, and the preview is reported as unavailable.
  if (canvas != nullptr && !canvas->processing()) render = canvas->calibratedDisplayRender();
  if (!render) return showError(kPreviewUnavailableTitle, kPreviewUnavailableDetail);

  backgroundQueue().post([render = std::move(render), &executor = services_.executor, weak = weak_from_this()] {
    std::shared_ptr<const OstrelDisplaySnapshot> snapshot;
    // Rendering can still produce nothing. The null snapshot is passed on all the same, so that
    // choosePreviewExportFile shows the message on the main thread.
    if (std::optional<OstrelDisplaySnapshot> rendered = render()) {
      snapshot = std::make_shared<const OstrelDisplaySnapshot>(std::move(*rendered));
    }
    executor.post([weak, snapshot] {
      if (const auto controller = weak.lock()) controller->choosePreviewExportFile(snapshot);
    });
  });
}

void OstrelStudioController::exportPreview() { performExportPreview(true); }

void OstrelStudioController::exportOriginal() { performExportPreview(false); }

void OstrelStudioController::choosePreviewExportFile(const std::shared_ptr<const OstrelDisplaySnapshot>& snapshot) {
  if (!snapshot) return showError(kPreviewUnavailableTitle, kPreviewUnavailableDetail);
  SaveFileRequest request;
  request.title = kPreviewChooserTitle;
  request.message = kPreviewChooserMessage;
  // A proposal only: the operator may change name and folder, so the path is checked after the
  // choice.
  request.proposedName = kPreviewExportFileName;
  request.fileSuffix = kPreviewFileSuffix;
  services_.presenter.chooseSaveFile(
      request, [weak = weak_from_this(), snapshot](std::optional<std::filesystem::path> chosen) {
        const auto controller = weak.lock();
        if (!controller || !chosen) return;
        // The answer is a file, so its folder is what gets checked: for exports/preview.png that
        // is exports.
        if (!controller->isSafeCaptureDestination(chosen->parent_path())) {
          return controller->showError(kSeparateFolderTitle, kSeparateFolderDetail);
        }
        controller->backgroundQueue().post([snapshot, file = *chosen, &files = controller->exportFileOperations(),
                                            &executor = controller->services_.executor, weak] {
          // The step answers just yes or no, so the failure message is fixed, whereas the other
          // two exports can show a description of the error.
          const bool saved = writePreviewExportStep(*snapshot, file, nullptr, files);
          executor.post([weak, saved] {
            const auto current = weak.lock();
            if (!current) return;
            if (!saved) return current->showError(kPreviewFailedTitle, kPreviewFailedDetail);
            current->setSessionLabel(kPreviewExportedLabel);
          });
        });
      });
}

}  // namespace ostrel::studio
