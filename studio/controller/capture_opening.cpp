// Opening a saved or new capture: the payload file is found, read and
// decoded and its orientation record read off the main thread; back here its
// texts and orientation are applied and its calibration starts. A newer load
// makes every older result void.

#include <utility>

#include "common/json.h"
#include "imaging/calibration/calibration_profile.h"
#include "imaging/payload/decoded_image.h"
#include "protocol/evidence_names.h"
#include "studio/capture/capture_decode_step.h"
#include "studio/controller/formatted_text.h"
#include "studio/controller/studio_controller.h"
#include "studio/journal/application_journal.h"
#include "studio/ports/capture_phase.h"

namespace ostrel::studio {
namespace {

constexpr std::string_view kDecodeStartedEvent = "decode_started";
constexpr std::string_view kDecodeCompletedEvent = "decode_completed";
constexpr std::string_view kDecodeFailedEvent = "decode_failed";

// Processing steps of a load: decoded, analysed; a delivery adds a fourth.
constexpr std::uint64_t kDecodingStep = 0;
constexpr std::uint64_t kDecodedStep = 1;
constexpr std::uint64_t kAnalyzedStep = 2;
// CaptureStatus calls the step equal to the total "Finished". Step 3 therefore reads "Finished" in
// a load of three steps, but "Saving" in a load of four.
constexpr std::uint64_t kLoadSteps = 3;
constexpr std::uint64_t kLoadStepsWithDelivery = 4;

constexpr std::string_view kChooserPrompt = "Open capture";
constexpr std::string_view kChooserMessage =
    "Choose a capture folder or its image-payload.bin file. Opening saved data does not access the sensor.";

constexpr std::string_view kPreparingNote = "Preparing calibrated image…";
constexpr std::string_view kOpeningTitle = "Opening capture…";
constexpr std::string_view kOpeningDetail = "Validating rows and decoding original pixel values.";

constexpr std::string_view kDecodedTitle = "Wireless sensor image";
constexpr std::string_view kDecodedDetail =
    "Complete payload · Native decoding\nSensor identity retained in private logs";
constexpr std::string_view kSavedCaptureSession = "Offline · Saved capture";
// Kilobytes are decimal here: a payload of 4,500,000 bytes is shown as 4500.0 KB.
constexpr double kBytesPerKilobyte = 1000.0;

constexpr std::string_view kDecodeFailedTitle = "Unable to open capture";
constexpr std::string_view kDecodeFailedDetail =
    "The payload could not be decoded. Original files have been preserved.";
constexpr std::string_view kDecodeFailedSession = "Saved data · Validation failed";
constexpr std::string_view kDecodeFailedAutomaticDetail =
    "Received data could not be decoded. Originals are preserved and automatic capture is stopped; do not repeat "
    "the exposure.";
constexpr std::string_view kDecodeFailedSheet = "Capture could not be decoded";
constexpr std::string_view kDecodeFailedSheetDetail =
    "Choose a capture directory containing image-payload.bin, or the payload itself. Only complete, supported Ostrel "
    "payloads are accepted. Your original files were not changed.";

}  // namespace

void OstrelStudioController::openCapture() {
  // Opening a file replaces the presented capture, so it is refused while a capture, the work
  // after one or a delivery still depends on that state.
  const bool busy =
      state_.receiver.captureActive() || state_.presentation.postCaptureBusy() || state_.delivery.deliveryActive();
  if (busy) return;
  FileChooserRequest request;
  request.chooseFiles = true;
  request.chooseFolders = true;
  request.prompt = kChooserPrompt;
  request.message = kChooserMessage;
  services_.presenter.chooseFile(request, [weak = weak_from_this()](std::optional<std::filesystem::path> chosen) {
    const std::shared_ptr<OstrelStudioController> controller = weak.lock();
    if (controller && chosen) controller->loadCaptureURL(*chosen);
  });
}

void OstrelStudioController::loadCaptureURL(const std::filesystem::path& capture) {
  invalidateRecentCaptureRestoration();
  PresentedCapture& presentation = state_.presentation;
  // The number returned here marks this load. It travels with the progress steps and the result,
  // and finishCaptureDecode drops a result whose number is no longer current.
  const std::uint64_t generation = state_.generations.startDecode();
  state_.delivery.clearDestinationFailure();
  presentation.beginDecode();

  // A standing fault keeps the attention phase throughout the load; a fresh decode must not hide
  // it behind the processing phase.
  const bool faulted = state_.automatic.faulted() || state_.cycle.readyRevokedByError();
  setCapturePhase(faulted ? OstrelCapturePhase::kAttention : OstrelCapturePhase::kProcessing);
  // The total is set before the first step is reported, because showing a step divides by it. A
  // capture meant for delivery must already be pending at this point, or the saving step is not
  // counted.
  captureStatus_.startProcessing(state_.delivery.pendingDeliveryCaptureURL() ? kLoadStepsWithDelivery : kLoadSteps);

  // Forget the previous image before anything of the new one is known.
  presentation.forgetImage();
  updateSignalFeedback();
  // There may be no canvas. When there is one it is emptied at once, so the old image does not
  // stand under the new capture's texts while decoding runs.
  if (WorkspaceCanvas* canvas = services_.presenter.workspaceCanvas()) canvas->setDecodedImage(nullptr);
  setImageControlsEnabled(false);

  setCalibrationViewerNote(kPreparingNote);
  services_.presenter.setCaptureText(CaptureText::SourceTitle, kOpeningTitle);
  services_.presenter.setCaptureText(CaptureText::SourceDetail, kOpeningDetail);
  updateProcessingProgress(kDecodingStep, generation);

  // The context is taken here and copied into the task, so the journal entry describes the moment
  // the load began and the worker need not read controller state.
  const Json context = diagnosticContext();
  std::shared_ptr<OstrelApplicationJournal> journal = state_.diagnostics.applicationJournal;
  StudioClock& clock = services_.clock;
  // The clock starts before the task is queued, so the journalled duration includes any wait for a
  // free worker as well as the decoding.
  const double started = clock.monotonicSeconds();
  recordDiagnosticEvent(kDecodeStartedEvent);

  MainExecutor& executor = services_.executor;
  // The task owns its copies of the path, the context and the journal pointer and holds the
  // controller weakly. The executor and the clock are captured by reference, so both must outlive
  // the queued work.
  backgroundQueue().post([weak = weak_from_this(), &executor, &clock, journal = std::move(journal), context, capture,
                          generation, started] {
    const std::filesystem::path payloadFile = payloadFileForCapture(capture);
    // The result sits behind a shared pointer, so the closure that carries it back shares the
    // pixels instead of copying them. The callback passed in reports the decoded step while the
    // decode call is still running, and it posts to the main executor because it must not touch
    // the controller from here.
    auto decoded = std::make_shared<DecodedCapture>(decodeCapturePayload(payloadFile, [&executor, weak, generation] {
      executor.post([weak, generation] {
        if (const std::shared_ptr<OstrelStudioController> controller = weak.lock()) {
          controller->updateProcessingProgress(kDecodedStep, generation);
        }
      });
    }));
    // The outcome is journalled on the worker, before the generation is checked. A load that has
    // been replaced, or whose controller is gone, therefore still leaves its completed or failed
    // entry.
    if (journal) {
      journal->recordEvent(decoded->succeeded() ? kDecodeCompletedEvent : kDecodeFailedEvent,
                           withDiagnosticFields(context, decoded->journalFields(clock.monotonicSeconds() - started)));
    }
    executor.post([weak, generation, payloadFile, decoded] {
      if (const std::shared_ptr<OstrelStudioController> controller = weak.lock()) {
        controller->finishCaptureDecode(generation, payloadFile, std::move(*decoded));
      }
    });
  });
}

void OstrelStudioController::finishCaptureDecode(std::uint64_t generation, const std::filesystem::path& payloadFile,
                                                 DecodedCapture decoded) {
  // A stale result returns before anything is changed, whether it succeeded or failed, so an old
  // failure cannot put an error over a newer capture.
  if (!state_.generations.decodeGeneration().isCurrent(generation)) return;
  if (!decoded.succeeded()) return failCaptureDecode();

  PresentedCapture& presentation = state_.presentation;
  updateProcessingProgress(kAnalyzedStep, generation);
  // The statistics are read from the histogram before it is handed over.
  Json statistics = decoded.signalStatistics();
  // Presets and histogram are moved out, so neither may be read from decoded after this line.
  presentation.takeAnalysis(std::move(statistics), std::move(decoded.presets), std::move(decoded.histogram));
  updateSignalFeedback();

  // This reference borrows from decoded.image, which is given away at the end of the method; the
  // texts that need the size are therefore written first.
  const OstrelDecodedImage& image = *decoded.image;
  StudioPresenter& presenter = services_.presenter;
  presenter.setCaptureText(CaptureText::SourceTitle, kDecodedTitle);
  presenter.setCaptureText(CaptureText::SourceDetail, kDecodedDetail);
  presenter.setCaptureText(CaptureText::Dimensions,
                           formatted("%lu × %lu pixels", static_cast<unsigned long>(image.width()),
                                     static_cast<unsigned long>(image.height())));
  presenter.setCaptureText(CaptureText::Range, formatted("12-bit raw · Range %u–%u", unsigned{decoded.smallestSample},
                                                         unsigned{decoded.largestSample}));
  presenter.setCaptureText(
      CaptureText::Storage,
      formatted("%.1f KB payload · 16-bit pixels", static_cast<double>(decoded.payload->size()) / kBytesPerKilobyte));
  setSessionLabel(kSavedCaptureSession);

  // The image and payload pointers are copied here and moved in the next call. The two calls
  // cannot change places, since the presentation would then hold empty pointers.
  presentation.holdDecodedImage(decoded.image, std::move(decoded.rawPixelSHA256), payloadFile, decoded.payload);
  // The decoded image is still not on the canvas. Calibration receives it together with its
  // orientation and the generation, so that its own result can be tied to this load.
  beginExperimentalCalibrationForPayload(std::move(decoded.payload), std::move(decoded.image), payloadFile,
                                         decoded.orientation, generation);
}

void OstrelStudioController::failCaptureDecode() {
  finishStoredDownloadFailureIfNeeded();
  state_.presentation.failDecode();
  setCapturePhase(OstrelCapturePhase::kAttention);
  // The pending capture is dropped so that a payload that could not be decoded does not stay
  // queued for delivery.
  state_.delivery.dropPendingCapture();
  state_.presentation.endPostCaptureWork();
  // Both controls come back even though the load failed, so the user can choose another capture.
  services_.presenter.setOpenButtonEnabled(true);
  services_.presenter.setOrientationControlsEnabled(true);
  // No calibrated image is being prepared any more.
  setCalibrationViewerNote({});
  updateCalibrationViewerAvailability();

  services_.presenter.setCaptureText(CaptureText::SourceTitle, kDecodeFailedTitle);
  services_.presenter.setCaptureText(CaptureText::SourceDetail, kDecodeFailedDetail);
  setSessionLabel(kDecodeFailedSession);

  AutomaticRunState& automatic = state_.automatic;
  // The automatic run is stopped only if it was waiting for this image. A failed decode with no
  // automatic delivery pending, such as a saved file opened by hand, skips this block and just
  // shows the sheet below. The delivery is abandoned first, so the failure and the closing step
  // that follow no longer find it pending.
  if (automatic.deliveryPending()) {
    automatic.abandonDelivery();
    failAutomaticCapture(kDecodeFailedAutomaticDetail);
    finishAutomaticCloseIfPossible();
  }
  showError(kDecodeFailedSheet, kDecodeFailedSheetDetail);
}

void OstrelStudioController::showError(std::string_view message, std::string_view detail) {
  services_.presenter.showWarningSheet(message, detail);
}

}  // namespace ostrel::studio
