// Calibrating an opened capture: started here on the main thread with the
// profile held for a new capture, run off it, and finished here, where a
// result for an image no longer on screen is dropped.

#include <utility>

#include "common/digest.h"
#include "common/json.h"
#include "imaging/calibration/calibration_profile.h"
#include "imaging/payload/decoded_image.h"
#include "studio/capture/capture_calibration_step.h"
#include "studio/capture/capture_decode_step.h"
#include "studio/controller/studio_controller.h"
#include "studio/journal/application_journal.h"

namespace ostrel::studio {
namespace {

// Carries a decoded capture through calibration in three hops: values are gathered from the
// controller's state, a background task calibrates and writes the journal, and the executor brings
// the outcome back to the controller. The generation and the decoded image travel the whole way,
// so that the last hop can tell whether they still match the presentation. Only then are the
// profile's identity, the result and its window stored and the capture presented again.
constexpr std::string_view kCalibrationStartedEvent = "calibration_started";
constexpr std::string_view kCalibrationCompletedEvent = "calibration_completed";
constexpr std::string_view kCalibrationFailedEvent = "calibration_failed";

// A path as the folder comparison reads it: normalised, without a trailing
// separator.
std::filesystem::path standardizedPath(const std::filesystem::path& path) {
  // Works on the text of the path alone and does not resolve links. "/a/b/../c/" becomes "/a/c/",
  // whose empty filename is then dropped to give "/a/c"; a bare root has no relative part and
  // stays as it is.
  std::filesystem::path normal = path.lexically_normal();
  if (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();
  return normal;
}

}  // namespace

void OstrelStudioController::beginExperimentalCalibrationForPayload(SharedBytes payload,
                                                                    std::shared_ptr<const OstrelDecodedImage> decoded,
                                                                    const std::filesystem::path& payloadURL,
                                                                    const std::optional<Json>& orientation,
                                                                    std::uint64_t generation) {
  // Read once here, so the start and end events carry the same median even if the statistics
  // change in between.
  const Json rawMedian = rawMedianOf(state_.presentation.signalStatistics());
  recordDiagnosticEvent(kCalibrationStartedEvent, Json{{"rawMedian", rawMedian}});
  StudioClock& clock = services_.clock;
  const double started = clock.monotonicSeconds();

  // The profile accepted for the automatic run is used only for the capture
  // it was accepted for.
  const CalibrationProfiles& calibration = state_.calibration;
  const bool deliveryPending = state_.delivery.pendingDeliveryCaptureURL().has_value();
  const bool acceptedFolder =
      calibration.acceptedCaptureDirectory() &&
      standardizedPath(payloadURL.parent_path()) == standardizedPath(*calibration.acceptedCaptureDirectory());
  // Made on first use; the background work keeps its own reference.
  static_cast<void>(calibrationStore());
  // The accepted profile goes along only when a delivery is pending and the folder matches.
  // Reopening an older capture while a delivery waits therefore passes null, and so does the right
  // folder with no delivery waiting.
  CaptureCalibrationRequest request{std::move(payload),
                                    payloadURL,
                                    decoded,
                                    deliveryPending,
                                    deliveryPending && acceptedFolder ? calibration.acceptedProfile() : nullptr,
                                    capture_.calibrationStore};

  // Taken now, so the end event describes the state at the start rather than whatever is current
  // when the work finishes.
  const Json context = diagnosticContext();
  MainExecutor& executor = services_.executor;
  // The controller is held weakly, so queued work does not keep it alive. The executor and clock
  // are held by reference and must outlive the task.
  backgroundQueue().post([weak = weak_from_this(), &executor, &clock, journal = state_.diagnostics.applicationJournal,
                          context, rawMedian, request = std::move(request), orientation, generation, started] {
    auto calibrated = std::make_shared<const CapturedCalibration>(calibrateCapture(request));
    if (journal) {
      const std::string payloadSHA256 = request.payload ? lowercaseSHA256Hex(*request.payload) : std::string();
      // The time runs from the start of the request, so it includes the wait in the queue and the
      // digest computed just above.
      const Json fields = calibrated->journalFields(rawMedian, clock.monotonicSeconds() - started, payloadSHA256);
      // Written before anyone checks whether the result is still wanted, so a calibration that is
      // later dropped still has its end in the journal.
      journal->recordEvent(calibrated->succeeded() ? kCalibrationCompletedEvent : kCalibrationFailedEvent,
                           withDiagnosticFields(context, fields));
    }
    executor.post(
        [weak, calibrated, decoded = request.image, orientation, payloadFile = request.payloadFile, generation] {
          if (const std::shared_ptr<OstrelStudioController> controller = weak.lock()) {
            controller->finishCaptureCalibration(generation, *calibrated, decoded, orientation, payloadFile);
          }
        });
  });
}

void OstrelStudioController::finishCaptureCalibration(std::uint64_t generation, const CapturedCalibration& calibration,
                                                      const std::shared_ptr<const OstrelDecodedImage>& decoded,
                                                      const std::optional<Json>& orientation,
                                                      const std::filesystem::path& payloadFile) {
  PresentedCapture& presentation = state_.presentation;
  // Checked ahead of the outcome, so a late failure for an earlier image cannot disturb the one
  // now shown. Both the generation and the decoded object must match.
  if (!state_.generations.decodeGeneration().isCurrent(generation) || presentation.decoded() != decoded) return;
  if (!calibration.succeeded()) return failCalibratedPresentation(calibration.failureDetail());

  // The profile is read only after success is established. Its identity and the result are stored
  // before presentDecodedCapture, so the presentation runs with them in place.
  state_.calibration.presentProfile(calibration.profile->sensorSerial(), calibration.profile->qcfSHA256());
  presentation.finishCalibration(calibration.result, calibration.window);
  presentDecodedCapture(decoded, orientation, payloadFile);
  updateSignalFeedback();
  // Comes after the presentation, so the visibility follows the note that is set by then.
  updateCalibrationViewerAvailability();
  refreshCompactPresentation();
}

}  // namespace ostrel::studio
