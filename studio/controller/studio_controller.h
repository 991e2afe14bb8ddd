#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/file_operations.h"
#include "common/json.h"
#include "imaging/calibration/calibration_profile.h"
#include "imaging/calibration/calibration_store.h"
#include "imaging/delivery/display_snapshot.h"
#include "imaging/payload/decoded_image.h"
#include "studio/controller/capture_status.h"
#include "studio/controller/controller_state.h"
#include "studio/dock/dock_registry_reader.h"
#include "studio/ports/menu_table.h"
#include "studio/ports/preference_store.h"
#include "studio/ports/studio_presenter.h"
#include "studio/ports/workspace_canvas.h"
#include "studio/runtime/background_queue.h"
#include "studio/runtime/main_executor.h"
#include "studio/runtime/studio_clock.h"
#include "studio/runtime/system_log.h"
#include "studio/shell/application_facts.h"
#include "studio/shell/startup_sequence.h"
#include "studio/supervision/receiver_stderr_reader.h"
#include "studio/supervision/receiver_supervisor.h"

namespace ostrel::studio {

class OstrelApplicationJournal;
struct CapturedCalibration;
struct CaptureDeliveryOutcome;
struct DecodedCapture;
struct DisplayImageExportJob;
struct PreparedCalibratedExport;
struct PreparedDisplayImageExport;
struct PresentationRecipeInputs;
struct RestoredLatestCapture;

inline constexpr std::string_view kApplicationName = "Ostrel Studio";
inline constexpr std::string_view kAboutCredits = "Ostrel capture and transfer to your diagnostic imaging software.";
inline constexpr double kPresentationRefreshIntervalSeconds = 1.0;
// How long a quit waits for the journal to reach the disk.
inline constexpr double kShutdownFlushTimeLimitSeconds = 2.0;
inline constexpr std::string_view kShutdownFlushTimedOutLine =
    "Ostrel diagnostic shutdown flush timed out; final diagnostic events may be unavailable.";

namespace studio_event {
inline constexpr std::string_view kApplicationStarted = "application_started";
inline constexpr std::string_view kApplicationTerminating = "application_terminating";
}  // namespace studio_event

// What the controller works through. Every reference must outlive the
// controller and every task it posts.
struct ControllerServices {
  MainExecutor& executor;
  StudioClock& clock;
  StudioPresenter& presenter;
  SystemLog& log;
  // Opens this launch's diagnostics journal, or gives nothing when no data
  // folder can be found; the launch then has no journal.
  std::function<std::shared_ptr<OstrelApplicationJournal>()> openJournal;
  ApplicationFacts facts;
  // What the dock monitor reads the USB registry with; when empty, the
  // process's registry (sysfs, or the simulator daemon's bus in a development
  // build with OSTREL_SIMULATOR_DIR set).
  DockRegistryReader dockRegistryReader;
};

// Where receiver supervision meets the rules other parts of the controller
// own. Each may be empty: without a gate the controller's own receiver-command
// gate decides; without the two progress entries the bytes and revocations go to the controller's own
// consumeProgressData and revokeMalformedProgress (the supervisor holds these two).
struct ReceiverLaunchHooks {
  // In place of the controller's receiver-command gate, asked for every
  // command other than "identity"; false refuses the launch.
  std::function<bool(const std::vector<std::string>& arguments)> authorizeReceiverCommand;
  // In place of the progress-line parser's entry points (tests and the
  // development run watch the bytes here); called only for the current launch.
  std::function<void(std::string_view bytes, std::uint64_t generation)> consumeProgressData;
  std::function<void()> revokeMalformedProgress;
};

// What receiver supervision may be given in place of the system's.
struct ReceiverSupervisionOptions {
  // The studio's own executable, beside which the receiver lies; empty: /proc/self/exe.
  std::optional<std::filesystem::path> studioExecutable;
  // The private storage base; a session folder below it is reached from it
  // without symbolic links. Empty: from the session folder's parent.
  std::optional<std::filesystem::path> privateStorageBase;
  StderrSpoolEnvironment spool;
  std::function<ssize_t(int fd, void* buffer, std::size_t length)> read;
  std::size_t progressBytesInFlightLimit = kProgressBytesInFlightLimit;
};

// What opening, calibrating and delivering a capture work with. Each may be
// empty; the controller then makes the system's own on first use.
struct CaptureServices {
  // The queue of user-initiated background work; default: a thread pool.
  std::shared_ptr<BackgroundQueue> background;
  // Where a reviewed capture's calibration profile comes from; default: the
  // store's own folders with the compiled-in digests.
  std::shared_ptr<const OstrelCalibrationStore> calibrationStore;
  // The per-user preferences; default: kept in memory for this launch.
  std::shared_ptr<PreferenceStore> preferences;
  // The application's own data folder ("$XDG_DATA_HOME/Ostrel Studio"), under
  // which the default capture folder and the private folders lie; default:
  // the folder the environment names, or none when it names none.
  std::optional<std::filesystem::path> applicationSupportFolder;
  // The file operations of capture deliveries (tests make chosen calls
  // fail); default: the system's. Must outlive every delivery.
  FileOperations* deliveryFileOperations = nullptr;
};

// A controller record: the diagnostic `context` taken when its step began,
// merged with `fields` (which win on equal keys). Background steps write
// their records with it.
[[nodiscard]] Json withDiagnosticFields(Json context, const Json& fields);

// The answers to a request to quit.
enum class TerminationReply { Now, Cancel, Later };

// The one controller of the studio: it owns every piece of state its
// operations share (ControllerState), runs on the main queue only, and
// reaches the windowing side through the presenter. It lives for the whole
// process; timer and completion callbacks hold it weakly.
class OstrelStudioController : public std::enable_shared_from_this<OstrelStudioController>,
                               private ReceiverSupervisorListener {
  // Only create() makes a controller, always owned by a shared pointer.
  struct CreationKey {};

 public:
  [[nodiscard]] static std::shared_ptr<OstrelStudioController> create(ControllerServices services);
  OstrelStudioController(CreationKey key, ControllerServices services);
  OstrelStudioController(const OstrelStudioController&) = delete;
  OstrelStudioController& operator=(const OstrelStudioController&) = delete;

  // Sets the launch configuration from the launch arguments (without the
  // program path); called once, before the application runs.
  void configureForLaunchArguments(const std::vector<std::string>& arguments);

  // The start-up, once the application has finished launching: the journal
  // and its "application_started", the menus, then the workspace.
  void applicationDidFinishLaunching();

  // The fields of "application_started": exactly "build", "version",
  // "sourceRevision", "architecture", "macOS" (the operating system's version
  // string; the key stays as the journal's readers know it),
  // "automaticAcquisitionEnabled" and "approvedTailCompletionTrial".
  [[nodiscard]] Json applicationStartDiagnosticFields() const;

  void buildMenus();

  // "receiverSessionId" (the session folder's name, or "none"),
  // "taskGeneration", "cycleIndex" and "decodeGeneration".
  [[nodiscard]] Json diagnosticContext() const;

  // The one way a controller record reaches the journal: the context merged
  // with `fields` (which win on equal keys). Does nothing without a journal.
  void recordDiagnosticEvent(std::string_view event, const Json& fields = Json::object());

  // A main-menu item was chosen (quitting is the application adapter's).
  void performMenuAction(MenuAction action, int tag);
  // Whether choosing `action` does anything yet; a control that sends one
  // that does not stays disabled.
  [[nodiscard]] static bool performsMenuAction(MenuAction action);

  // Closing and quitting. Until receiver runs and image processing exist,
  // nothing can be in flight, so the window may always close (closing stops
  // the dock monitor); quitting with
  // a journal first gives the receivers' logs and then the journal up to two
  // seconds to reach the disk and answers Later, then replies through the
  // presenter. A flush that ran out of time is noted in the state
  // (terminationFlushTimedOut) so that the process ends without waiting.
  [[nodiscard]] bool windowShouldClose();
  [[nodiscard]] TerminationReply applicationShouldTerminate();
  [[nodiscard]] bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }
  void finishDiagnosticsAndReplyToTermination();

  // The workspace's operations at start-up.
  void buildWindow();
  void applySavedPreferences();
  void refreshBatteryPresentation();
  void beginAutomaticDockObservation();
  void restoreLatestCapturePreview();

  // Automatic mode. The dock monitor's callback: keeps the published
  // snapshot (outside automatic mode it does nothing).
  void automaticDockChanged(const OstrelDockPresenceSnapshot& snapshot, bool identityInvalidated);
  // The texts and phase of automatic mode for the current state.
  void refreshAutomaticControls();
  // Receiver supervision: the one road by which a receiver runs.
  void setReceiverLaunchHooks(ReceiverLaunchHooks hooks);
  void setReceiverSupervisionOptions(ReceiverSupervisionOptions options);
  // The receiver's child process, its launch generation, input and logs.
  [[nodiscard]] const ReceiverSupervisor& receiverSupervisor() const { return *supervisor_; }
  [[nodiscard]] ReceiverSupervisor& receiverSupervisor() { return *supervisor_; }
  // "ostrelctl" beside the studio's executable, when the user may execute it.
  [[nodiscard]] std::optional<std::filesystem::path> receiverExecutable() const;
  // Runs `executable` with `arguments` (the first is the subcommand) as a
  // direct child. `completion` runs once on the main thread with the exit
  // status, or -1 after a signal, a refusal of the gate or a failed start;
  // never when a later launch superseded this one.
  void launchTask(const std::filesystem::path& executable, const std::vector<std::string>& arguments, bool progress,
                  std::function<void(int status)> completion);
  // SIGINT to the current child through its pidfd, once per child (a second
  // request finds it asked and sends nothing); false when none runs.
  [[nodiscard]] bool interruptReceiver(Error* error);
  // The same for a stop the controller asked for: a signal that could not be
  // sent leaves the stop waiting on an exit, so its cause is journalled.
  void interruptReceiverJournallingFailure();
  // Writes to the continuous receiver's standard input; a receiver that has
  // gone makes this an error (EPIPE), never a signal.
  [[nodiscard]] bool writeAutomaticInput(std::string_view bytes, Error* error);

  // The single receiver run of a stored-image download: an identity query,
  // then one progress-reporting receiver in the same new session folder,
  // then its verdict and the hand-off of the cycle folder to the review.
  void startCapture();
  [[nodiscard]] static std::vector<std::string> captureArgumentsForCaptureURL(const std::filesystem::path& capture,
                                                                              const std::filesystem::path& identity);
  void captureReceiverExited(int status);
  // --- Progress lines of the current receiver run ---------------------------

  // A chunk of a receiver's standard error as its reader read it, with the
  // generation of the launch that produced it. The chunk is dropped unless
  // that launch is still the current one and a capture is active (tested
  // once per chunk); otherwise its complete lines are read in stream order,
  // each record is routed and anything that claims to be progress but cannot
  // be trusted revokes.
  void consumeProgressData(std::string_view bytes, std::uint64_t generation);
  // Withdraws Ready because the receiver's progress could not be trusted:
  // journals "progress_rejected", marks Ready revoked by an error (for the
  // rest of the run), clears a reported success, shows the status as
  // unavailable in phase 6 and, in a continuous run, fails automatic capture.
  void revokeMalformedProgress();

  // Operations that the progress intake and its revocation call: a cycle
  // record of the continuous run, any other progress record, the capture
  // footer and the workspace's texts. The capture footer, the compact panel
  // and the display-default controls do nothing until the parts of the
  // controller that own them exist.
  void applyAutomaticCycleRecord(const Json& record);
  void applyProgressRecord(const Json& record);
  void refreshCaptureFooter();
  void failAutomaticCapture(std::string_view detail);
  void setCaptureTitle(std::string_view title);
  // The capture title in white, until the next phase colours it.
  void showCaptureTitleInWhite();
  void setCaptureDetail(std::string_view detail);
  void refreshCompactPresentation();
  void updateCalibratedDisplayDefaultControls();
  void updateCalibrationViewerAvailability();

  // --- Image controls, capture phase and progress -------------------------

  // Enables the image controls and the export control as a group, never
  // while a decode runs; while calibrated pixels are shown the raw-only
  // controls (preset, denoise, sharpen, compare) stay disabled.
  void setImageControlsEnabled(bool enabled);
  // The one writer of the workspace's phase: journals a change
  // ("acquisition_phase_changed"), then, changed or not, clears the strip's
  // idle word, shows the phase and colours the capture title with it. A
  // caller that shows an idle word sets it after the phase.
  void setCapturePhase(OstrelCapturePhase phase);
  // Shows processing step `step` of the decode of `generation`; stale,
  // backward or out-of-range steps, steps outside Processing and steps after
  // a fault are dropped.
  void updateProcessingProgress(std::uint64_t step, std::uint64_t generation);
  // One "image_transfer_progress" record: rows shown while downloading.
  // Records of an earlier cycle, after the terminal record, a stop or a fault
  // are ignored; malformed or inconsistent ones revoke.
  void applyDownloadProgress(const Json& record);
  void setSessionLabel(std::string_view label);
  // The canvas began or ended a render (`renderError` is the failure of the
  // last one): journalled, and, while no capture, decode or delivery owns
  // the phase, the phase follows the canvas.
  void canvasProcessingChanged(bool processing, const std::optional<Error>& renderError);

  // --- Opening and presenting a capture --------------------------------------

  void setCaptureServices(CaptureServices services) { capture_ = std::move(services); }
  [[nodiscard]] BackgroundQueue& backgroundQueue();
  [[nodiscard]] const OstrelCalibrationStore& calibrationStore();

  // Lets the operator choose a saved capture and opens it.
  void openCapture();
  // Starts the road of a cycle folder or a payload file: read, decode,
  // calibrate, present; the outcome arrives later on the main thread.
  void loadCaptureURL(const std::filesystem::path& capture);
  void beginExperimentalCalibrationForPayload(SharedBytes payload, std::shared_ptr<const OstrelDecodedImage> decoded,
                                              const std::filesystem::path& payloadURL,
                                              const std::optional<Json>& orientation, std::uint64_t generation);
  void presentDecodedCapture(std::shared_ptr<const OstrelDecodedImage> decoded, const std::optional<Json>& orientation,
                             const std::filesystem::path& payloadURL);
  // Ends the road without an image.
  void failCalibratedPresentation(std::string_view detail);
  // A warning sheet with one "OK" button.
  void showError(std::string_view message, std::string_view detail);
  // A continuous receiver between images: nothing seen, nothing decoding.
  [[nodiscard]] bool receiverIsIdle() const;
  // Pauses automatic capture, records the close or quit that waits
  // (`pendingRequest`) and asks the receiver to end its cycle in order.
  void stopIdleReceiverFor(AutomaticRunState::PendingEnd end);

  // The held calibration result belongs to the capture on screen.
  [[nodiscard]] bool hasCurrentCalibratedResult() const;

  // --- Calibration badge and viewer ------------------------------------------

  [[nodiscard]] bool showingExperimentalCalibration() const;
  // Puts the calibrated pixels of the open capture on the canvas.
  void changeCalibrationViewer();
  void updateDisplayBadge();

  // --- Signal feedback ----------------------------------------------------------

  // The raw histogram and its median to the Signal tool's plot, from
  // `signalStatistics` and `displayHistogram`.
  void updateSignalFeedback();

  // --- Capture destination ----------------------------------------------------

  // The application's own data folder (CaptureServices), or the one the
  // environment names; nothing when neither names one.
  [[nodiscard]] std::optional<std::filesystem::path> applicationSupportFolder() const;
  [[nodiscard]] std::optional<std::filesystem::path> defaultDestinationURL() const;
  [[nodiscard]] std::optional<std::filesystem::path> selectedDestinationURL();
  [[nodiscard]] PreferenceStore& deliveryPreferences();
  [[nodiscard]] int selectedDeliveryImageFormat();
  void snapshotCaptureDeliveryPreferences();
  // The format control's choice ("jpeg", "tiff" or "png").
  void deliveryImageFormatChanged(std::string_view format);
  [[nodiscard]] std::optional<std::filesystem::path> privateDeliveryArchiveURL() const;
  [[nodiscard]] bool isSafeCaptureDestination(const std::filesystem::path& folder) const;
  [[nodiscard]] std::string destinationDescription();
  void chooseDestinationFolder();
  // A preference change that could not be saved: logged, and `label` says
  // that the previous choice stays in force.
  void preferenceNotSaved(std::string_view label, const Error& error);

  // --- Presentation recipe and capture delivery -------------------------------

  [[nodiscard]] Json presentationRecipe() const;
  // The recipe's values from the canvas and the presentation, without the
  // capture's manifest (which only a background step reads).
  [[nodiscard]] PresentationRecipeInputs presentationRecipeInputs() const;
  void deliverNewCaptureIfPending();
  // The main-thread end of the background delivery step, with the
  // statistics and payload of the capture as the delivery started.
  void finishDeliveryStep(const CaptureDeliveryOutcome& outcome, const Json& statistics,
                          const std::optional<std::filesystem::path>& payloadURL);
  void finishDeliveryWithURL(const std::optional<std::filesystem::path>& published, const std::optional<Error>& error);
  void finishDeliveryWithURL(const std::optional<std::filesystem::path>& published);

  // --- Stored-image download -------------------------------------------------

  // Whether the image kept in the docked sensor's memory may be offered for
  // download now: automatic mode, an eligible docking, nothing else running
  // but an idle continuous receiver whose sensor has not left the dock.
  [[nodiscard]] bool canDownloadLastImage() const;
  // Asks the operator to confirm, then stops an idle receiver first or starts
  // the download at once; the answer counts only while the same docking can
  // still be offered.
  void downloadLastImage();
  // Starts the download's single receiver run on the confirmed docking.
  void beginStoredImageDownload();
  // Cancels a pending or active download before its request when a stop,
  // pause, close or quit was asked for and no child runs; true when it did.
  bool cancelStoredDownloadStartupIfRequested();
  // Resumes automatic capture after a successful download on the same
  // docking; otherwise only refreshes the footer.
  void resumeAutomaticAfterStoredDownloadIfPossible();
  // The identity key of the dock snapshot when an automatic identity may
  // start from it; nothing otherwise.
  [[nodiscard]] std::optional<std::string> eligibleIdentityKey() const;

  // --- Operations of workspace parts not built yet -----------------------------
  // Each does the least the road above needs of it.

  void invalidateRecentCaptureRestoration();
  void finishStoredDownloadFailureIfNeeded();
  // True when a waiting close or quit may now go ahead (and was let go).
  bool finishAutomaticCloseIfPossible();
  void preparePendingAutomaticCycle();
  void considerAutomaticStart();
  // The capture target may not be edited while a run has committed to it.
  [[nodiscard]] bool captureTargetLocked() const;
  // Clears the flags of one cycle before a run and before each cycle.
  void resetAutomaticImageFlags();
  void applyOrientationSettings(const std::optional<Json>& document);
  [[nodiscard]] Json currentOrientationSettings() const;
  void applyPreferredDisplayPolarity();
  void applyDisplayPresetIdentifier(std::string_view identifier);
  // Applies the saved calibrated window default, else `automaticWindow`, to
  // the canvas and returns the window applied.
  Json applyPreferredCalibratedWindowToRenderer(const Json& automaticWindow);
  void updateDisplayClipping();
  void rememberLatestCaptureBitmap(const std::optional<OstrelDisplaySnapshot>& snapshot, const Json& statistics,
                                   const std::optional<std::filesystem::path>& payloadURL);

  // --- Display controls ---------------------------------------------------------
  // How the shown capture looks, never its pixels. A control's own state
  // (a button's check) comes as `buttonState`; a menu item sends nothing.
  // An operation that does not apply now changes nothing.

  // A decoded image is shown and no decode is in progress.
  [[nodiscard]] bool canAdjustDisplayedImage() const;
  [[nodiscard]] std::string preferredDisplayPreset() const;
  [[nodiscard]] bool preferredDisplayInversion() const;
  [[nodiscard]] std::optional<Json> preferredCalibratedDisplayWindow() const;
  void chooseDisplayPreset(std::string_view identifier);
  // The window and level sliders moved to `window` and `level`.
  void windowChanged(double window, double level);
  void autoWindow();
  void toggleInvert(std::optional<bool> buttonState);
  void saveCalibratedDisplayDefault();
  void clearCalibratedDisplayDefault();
  // The denoise and sharpen sliders moved.
  void processingChanged(double denoise, double sharpen);
  void toggleProcessingComparison(std::optional<bool> buttonState);
  void resetView();
  void fitImage();
  void actualPixels();
  void zoomIn();
  void zoomOut();
  void revealCapture();
  // Orientation edits; each then saves the orientation as the default.
  [[nodiscard]] bool canEditCaptureTarget() const;
  void toggleMirror(std::optional<bool> buttonState);
  void toggleVerticalMirror(std::optional<bool> buttonState);
  void rotateOrientation();
  void resetOrientation();
  void synchronizeOrientationSavingDefault(bool save);
  // A sensor view's drag or key committed this orientation.
  void sensorViewOrientationChanged(bool horizontallyFlipped, bool verticallyFlipped, unsigned clockwiseQuarterTurns);
  void applyCalibratedDisplayWindow(const Json& window, std::string_view source);
  void updateSignalTexts();

  // --- Image exports ----------------------------------------------------------

  // A current calibrated result and no decode, post-capture work or delivery:
  // the exports may run.
  [[nodiscard]] bool canExportExperimentalCalibration() const;
  // Whether the menu item, or the control, that sends `action` is enabled now.
  [[nodiscard]] bool menuItemEnabled(MenuAction action) const;
  // One more image of the calibrated display into a chosen folder, in
  // `format` (0 JPEG, 1 TIFF, 2 PNG), through the single-image delivery.
  void exportDisplayImage(int format);
  // The unenhanced calibrated master with its provenance, in a new folder.
  void exportExperimentalCalibration();
  // True: the calibrated display as a PNG file; false: the calibrated export.
  void performExportPreview(bool preview);
  void exportPreview();
  void exportOriginal();

  // --- Latest-capture preview -------------------------------------------------

  // Remembers `snapshot` as the latest capture's preview with its calibrated
  // pre-repair median; nothing happens without a snapshot, a payload or a
  // "rawMedian" in the statistics. A new capture wins over a restoration
  // still in flight.
  void rememberLatestCaptureBitmap(const std::optional<OstrelDisplaySnapshot>& snapshot, const Json& statistics,
                                   const std::optional<std::filesystem::path>& payloadURL,
                                   std::optional<double> calibratedMedian);
  // The restoration's off-screen render `renderer` of restoration
  // `generation` reported; ignored unless it is still the current one.
  void completeRecentCaptureRendering(OffscreenCanvas* renderer, const Json& statistics,
                                      const std::filesystem::path& payloadURL, std::uint64_t generation);
  // Shows the preview in place of the canvas while no image is open, or the
  // canvas again.
  void refreshLatestCaptureFullPreview();
  // Shows the latest capture's payload in the desktop's file manager.
  void revealLatestCapture();
  // The private "Captures" folder (only computed, never made).
  [[nodiscard]] std::optional<std::filesystem::path> privateCapturesDirectory() const;
  // The remembered calibrated median of the latest capture, or the shown
  // result's when the latest capture is the one on screen.
  [[nodiscard]] std::optional<double> calibratedMedianForLatestCapture() const;
  // Applies the saved calibrated window default, else `automaticWindow`, to
  // `renderer` and returns the window applied.
  Json applyPreferredCalibratedWindowToRenderer(WorkspaceCanvas& renderer, const Json& automaticWindow);
  // The main-thread end of the restoration's background step.
  void finishLatestCaptureRestoration(const RestoredLatestCapture& restored, std::uint64_t generation,
                                      std::uint64_t decodeGeneration, bool inverted);

  // --- Identity check and receiver-command gate --------------------------------

  // The calibration profile of `sensorSerial` for this session: the held
  // session profile while the store's digest for the serial is still its
  // digest, else a new one from the store; empty when the store has no file
  // for the serial or its reader refuses the file.
  [[nodiscard]] std::shared_ptr<const OstrelCalibrationProfile> calibrationProfileForSensorSerial(
      std::string_view sensorSerial);

  // --- Link initialization of the approved pair ---------------------------------

  // The current snapshot shows the approved pair, and the automatic run may
  // initialize its link (launched without arguments).
  [[nodiscard]] bool automaticLinkInitializationChosen() const;
  [[nodiscard]] bool automaticIdentityQualifiesForLinkInitialization(const std::optional<Json>& identity,
                                                                     const OstrelDockPresenceSnapshot& snapshot) const;
  [[nodiscard]] std::optional<std::string> automaticLinkInitializationKeyForSnapshot(
      const OstrelDockPresenceSnapshot& snapshot, const std::optional<Json>& identity) const;
  // The run is still the untouched start-up of the docking `attemptKey` in
  // the session folder `session`.
  [[nodiscard]] bool automaticStartupStillValidForAttemptKey(std::string_view attemptKey,
                                                             const std::filesystem::path& session) const;
  // After the first identity run chose link initialization: reads
  // "identity.json" and initializes, or fails the set-up without sending a
  // link-setting command.
  void continueAutomaticLinkInitializationWithIdentityAtURL(const std::filesystem::path& identityURL,
                                                            const std::string& attemptKey);
  // The initialization step: at most once per dock connection and sensor,
  // then the second identity run, then the capture receiver.
  void startAutomaticLinkInitializationForIdentity(const Json& identity, const OstrelDockPresenceSnapshot& snapshot,
                                                   const std::filesystem::path& identityURL,
                                                   const std::string& attemptKey);
  void failAutomaticLinkInitializationForDockKey(std::string_view dockKey, std::string_view detail);
  // A dock change while an initialization runs: a docking other than the
  // one being set up fails it at once. True when an initialization runs (the
  // change is then handled).
  [[nodiscard]] bool watchAutomaticLinkInitialization(const OstrelDockPresenceSnapshot& snapshot);

  // --- Automatic receiver and capture cycles ---------------------------------

  void startAutomaticReceiver();
  // Makes the run's new private session folder; nothing with the error when
  // it cannot be made.
  [[nodiscard]] std::optional<std::filesystem::path> prepareAutomaticSession(Error* error);
  void continueAutomaticReceiverAfterIdentity(const std::filesystem::path& identityURL, const std::string& attemptKey);
  void launchAutomaticWirelessReceiverWithIdentityURL(const std::filesystem::path& identityURL,
                                                      const std::string& attemptKey);
  [[nodiscard]] std::vector<std::string> continuousCaptureArguments(const std::filesystem::path& capture,
                                                                    const std::filesystem::path& identity) const;
  // Freezes the orientation record and starts writing it into the cycle
  // folder `cycle` in the background; false when the cycle lies outside
  // the run's session.
  [[nodiscard]] bool persistAutomaticTarget(const std::filesystem::path& cycle, Error* error);
  // The main-thread end of the record's save for `cycle` of run `task`.
  void finishAutomaticTargetSave(const std::filesystem::path& cycle, std::uint64_t task, bool saved, const Error& error);
  // Commits the pending cycle, whose record is saved, and acknowledges it.
  void commitPendingAutomaticCycle();
  // Acknowledges the committed cycle to the receiver.
  [[nodiscard]] bool sendAutomaticNext();
  [[nodiscard]] bool prepareCaptureOrientationAndContext();

  // --- Battery and glow presentation ----------------------------------------------

  // One whole "battery_status" record: kept in the slot of its kind when it
  // is believed (see battery_report_rules.h), then shown.
  void applyBatteryObservation(const Json& record);
  // Forgets both reports and a changed sensor at the start of a receiver run.
  void resetBatteryObservation();
  void refreshSensorGlows();
  [[nodiscard]] OstrelSensorGlowState currentSensorGlowState() const;

  // --- Progress records and the end of receiver runs ---------------------------

  void setCaptureSteps(std::string_view steps);
  // Ends automatic capture with a failure: journalled, faulted, paused, a
  // stop requested, the texts shown and, unless the receiver has persisted its
  // own failure terminal, SIGINT to it. The short forms use the title
  // "Receiver needs attention" and interrupt.
  void failAutomaticCapture(std::string_view detail, std::string_view title);
  void failAutomaticCapture(std::string_view detail, std::string_view title, bool interruptReceiver);
  // The operator's text for a receiver run that ended without a verified image.
  [[nodiscard]] std::string captureFailureDetail() const;
  // Ends a single receiver run: saved originals or a stop to review, the
  // texts and controls to match, a failed stored-image download waiting for
  // a redock.
  void finishCaptureWithSuccess(bool success, std::string_view detail);
  // The folder of cycle `index` of the run's session; nothing outside 1..1024
  // or without a session.
  [[nodiscard]] std::optional<std::filesystem::path> automaticURLForIndex(std::uint64_t index) const;
  // The current cycle has shown nothing and nothing of it is being worked on.
  [[nodiscard]] bool automaticCycleIsLocallyEmpty() const;
  [[nodiscard]] bool verifiedEmptyAutomaticCycle(const Json& record, std::uint64_t index) const;
  // A failure before the first cycle: true when `record` was one and has been
  // handled (a fresh docking may restart).
  bool reportAutomaticStartupFailure(const Json& record);
  // An identity run that exited 75 or 73 failed to take the receiver's lease.
  bool reportAutomaticIdentityGuardFailure(int status);
  // The end of every launch of an automatic run, and of a run that never
  // launched (-1).
  void automaticReceiverExited(int status);

  [[nodiscard]] const ControllerState& state() const { return state_; }
  // Write access for the operations outside this class that own a group
  // (and for tests that set a state up).
  [[nodiscard]] ControllerState& mutableState() { return state_; }
  // The phase, processing steps and Capture details texts, and their one
  // writer (tests set a status up through it).
  [[nodiscard]] const CaptureStatusState& captureStatus() const { return captureStatus_.state(); }
  [[nodiscard]] CaptureStatus& mutableCaptureStatus() { return captureStatus_; }

 private:
  class ProgressTargets;

  void runStartupStep(StartupStep step);
  void startPresentationTimer();

  // The display controls' steps (controller/display_controls.cpp).
  void saveDisplayPreference(std::string_view key, Json value);
  void changeCanvasDisplay(const std::function<void(CanvasDisplaySettings&)>& change);
  [[nodiscard]] CanvasDisplaySettings canvasDisplay() const;
  // The canvas takes the sliders' window and level, and the labels show it.
  void applyWindowSlidersToCanvas();
  void showCanvasWindowTexts();
  void applyProcessingSlidersToCanvas();
  void showDisplayOrientation();

  [[nodiscard]] bool prepareSingleRunSession();
  void resetSingleRunState();
  void singleRunIdentityCompleted(const std::filesystem::path& receiver, int status);
  [[nodiscard]] bool authorizeReceiverCommand(const std::vector<std::string>& arguments);
  // What the supervisor reports of the current launch, on the main thread.
  void receiverProgressBytes(std::string_view bytes, std::uint64_t generation) override;
  void receiverProgressUntrusted() override;
  [[nodiscard]] bool receiverProgressLineUnended() const override;
  void applyStoredImageRecord(std::string_view event);
  [[nodiscard]] bool storedRetrievalUncontradicted() const;
  [[nodiscard]] bool storedDownloadOverUSB() const;
  // Each gives the phase the record shows, or nothing when it is ignored.
  [[nodiscard]] std::optional<OstrelCapturePhase> applyProgressEvent(std::string_view event);
  [[nodiscard]] std::optional<OstrelCapturePhase> applyTerminalRecord(const Json& record);
  void finishProgressRecord(std::string_view event, OstrelCapturePhase phase);
  void applyCaptureFinishedCycleRecord(const Json& record, std::uint64_t index);
  void handOverCapturedCycle(std::uint64_t index);
  [[nodiscard]] bool canvasHasRenderError() const;
  // The exports' file operations (CaptureServices), else the system's.
  [[nodiscard]] FileOperations& exportFileOperations() const;
  // The main-thread halves of the exports, once their inputs are ready.
  void chooseDisplayImageExportFolder(const std::shared_ptr<const DisplayImageExportJob>& job,
                                      const std::shared_ptr<const PreparedDisplayImageExport>& prepared);
  void chooseCalibratedExportFolder(const PreparedCalibratedExport& prepared);
  void choosePreviewExportFile(const std::shared_ptr<const OstrelDisplaySnapshot>& snapshot);

  // The main-thread ends of the background decode and calibration.
  void finishCaptureDecode(std::uint64_t generation, const std::filesystem::path& payloadFile, DecodedCapture decoded);
  void finishCaptureCalibration(std::uint64_t generation, const CapturedCalibration& calibration,
                                const std::shared_ptr<const OstrelDecodedImage>& decoded,
                                const std::optional<Json>& orientation, const std::filesystem::path& payloadFile);
  void failCaptureDecode();
  void setCalibrationViewerNote(std::string_view text, std::string_view toolTip = {});
  void showDisplayControls();

  // The steps of one link initialization after its launches end.
  struct LinkInitializationAttempt;
  void linkInitializationExited(const std::shared_ptr<const LinkInitializationAttempt>& attempt, std::uint64_t token,
                                int status);
  void identityAfterLinkInitializationExited(const std::shared_ptr<const LinkInitializationAttempt>& attempt,
                                             std::uint64_t token, int status);
  void failLinkInitializationRun(const std::string& dockKey, int status);
  [[nodiscard]] bool refuseReceiverCommand(std::string_view detail);

  ControllerServices services_;
  CaptureServices capture_;
  ControllerState state_;
  CaptureStatus captureStatus_{services_.presenter};
  // In place of the controller's receiver-command gate (ReceiverLaunchHooks).
  std::function<bool(const std::vector<std::string>& arguments)> authorizeReceiverCommandHook_;
  ReceiverSupervisionOptions supervision_;
  // Last: its readers are joined first, while everything they post to is alive.
  std::shared_ptr<ReceiverSupervisor> supervisor_;
};

}  // namespace ostrel::studio
