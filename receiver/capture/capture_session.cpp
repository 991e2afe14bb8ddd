#include "receiver/capture/capture_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "common/digest.h"
#include "common/timestamp.h"
#include "common/unique_fd.h"
#include "imaging/payload/payload_validation.h"
#include "platform/usb/usb_interface_lookup.h"
#include "protocol/device_protocol.h"
#include "protocol/evidence_names.h"
#include "protocol/manifest_keys.h"
#include "protocol/operations.h"
#include "protocol/outcomes.h"
#include "protocol/progress_events.h"
#include "protocol/usb_identity.h"
#include "receiver/capture/capture_classification.h"
#include "receiver/capture/capture_command_channel.h"
#include "receiver/capture/capture_timing.h"
#include "receiver/capture/capture_verdict.h"
#include "receiver/capture/continuous_capture_rules.h"
#include "receiver/capture/stored_image_submission.h"
#include "receiver/capture/tail_completion_trial.h"
#include "receiver/device/image_stream_assembler.h"
#include "receiver/device/private_identity.h"
#include "receiver/errors/command_error.h"
#include "receiver/records/event_journal.h"
#include "receiver/records/evidence_manifest.h"
#include "receiver/records/private_files.h"

namespace ostrel {
namespace {

namespace event = protocol::event;
namespace key = protocol::manifest;

using receiver::commandError;
namespace command = protocol::command;
namespace usb = protocol::usb;

constexpr mode_t kPrivateFolderMode = 0700;

std::string joinPath(const std::string& folder, std::string_view name) { return folder + "/" + std::string(name); }

std::string descriptionOr(const Error* error, const char* fallback) {
  return error != nullptr && !error->message.empty() ? error->message : fallback;
}

// One capture cycle; the members are the cycle values of the session.
class CaptureSession {
 public:
  CaptureSession(OstrelCaptureServices& services, const receiver::ReceiverRunContext& run,
                 const std::string& cycleFolder, const std::string& identityLogPath, bool* emitted,
                 OstrelContinuousCaptureContext* context, double hostWaitSeconds)
      : services_(services),
        run_(run),
        clock_(*services.clock),
        timing_(services.timing),
        folder_(cycleFolder),
        identityLogPath_(identityLogPath),
        emitted_(emitted),
        context_(context),
        hostWait_(hostWaitSeconds),
        mode_(captureRunMode(context)),
        policy_(captureRunPolicy(mode_)) {}

  int run();

 private:
  // Setup before the folder exists; a value means "return it now".
  std::optional<int> prepareIdentityAndFolder();
  // Setup after the journal exists; false when the loop must not run.
  bool setUpReception();
  void pollLoop();
  bool runPass();
  bool commandStep(bool& passEnds);
  bool wirelessSetupStep();
  bool closingEvaluation();
  void settleReception();
  void prepareNextCycle();
  int writeEvidence();

  bool signalled() const { return run_.cancellation.recorded(); }
  bool storedImageMode() const { return policy_.requestsStoredImage; }
  OstrelStoredImageRequest* storedImageRequest() const {
    return storedImageMode() ? context_->storedImageRequest.get() : nullptr;
  }
  int signalStatus() const { return capture_status::kSignalBase + run_.cancellation.signalNumber(); }
  void buffer(std::string_view name, Json fields = Json::object()) {
    appendCaptureEvent(events_, clock_, name, std::move(fields));
  }
  void emit(std::string_view name, Json fields = Json::object()) { run_.progress.emit(name, fields); }
  Json location() const {
    return policy_.emitsLocationFields ? captureLocationFields(captureIndex_, context_->rootDirectory) : Json::object();
  }
  // The image's shape in the payload records, with whether the transport's
  // terminal frame has arrived.
  Json payloadShape() const {
    return {{"rows", protocol::kImageRows},
            {"columns", protocol::kImageColumns},
            {"transportTerminalSeen", link_.reader->complete()}};
  }
  std::size_t readerBytes() const { return link_.reader ? link_.reader->endpointStreamByteCount() : 0; }
  std::size_t readerFrames() const { return link_.reader ? link_.reader->dataFrameCount() : 0; }
  bool readerFailed() const { return link_.reader && link_.reader->captureError().has_value(); }
  bool channelFailed() const {
    return (link_.stream && link_.stream->failure() != nullptr) || sensorError_.has_value() || readerFailed();
  }
  void latchStateFailure() {
    if (policy_.usesRunContext && context_->state.failure() && link_.stream) {
      link_.stream->invalidateWithError(*context_->state.failure());
    }
  }
  bool flushCaptureEvents();
  bool appendCaptureEvents(Error* error);
  void observeImageBytes() {
    if (!policy_.usesRunContext || !link_.reader) return;
    if (OstrelStoredImageRequest* request = storedImageRequest()) {
      request->observeImageByteCount(link_.reader->endpointStreamByteCount());
      if (request->failure() != nullptr && link_.stream) link_.stream->invalidateWithError(*request->failure());
      return;
    }
    context_->state.observeImageByteCount(link_.reader->endpointStreamByteCount());
  }
  bool storedImageSubmissionStep(bool& passEnds);
  // The stored-image keys of the journal's and the summary's capture_finished
  // and of its progress record; empty outside a stored-image run.
  Json storedImageFields() const {
    const OstrelStoredImageRequest* request = storedImageRequest();
    if (request == nullptr) return Json::object();
    return {{key::kAcquisitionSource, protocol::value::kAcquisitionSourceSensorMemory},
            {key::kStoredImageRequestSent, context_->storedImageRequestSent},
            {key::kStoredImageRequestAccepted, request->requestAccepted()}};
  }
  void pollControllerAcknowledgement();
  void observeTiming() {
    const bool activity = policy_.exposureFromRunState ? context_->state.exposureObserved
                                                       : (link_.stream && link_.stream->receptionOnly());
    OstrelCaptureTimingObserve(timingRecord_, activity, readerBytes(), clock_.monotonicSeconds());
  }
  bool evaluate(bool connected, bool grantAllowed, bool previous) {
    Error error;
    const bool result = channel_.evaluateReadiness(eventCursor_, connected, grantAllowed, previous, &error);
    if (!error.message.empty()) sensorError_ = error;
    return result;
  }
  void emitTransferProgress(std::size_t completedRows, std::size_t payloadBytes, std::size_t frames);
  bool permitted() const { return link_.stream && channel_.outboundPermitted(); }
  bool sendsAllowedNow() const { return permitted() && !transferStarted_ && readerBytes() == 0; }
  bool liveIdentityValid() { return revalidateLiveIdentity(context_, *services_.host, run_.cancellation); }
  // Lets go of an interface this cycle opened and no run took over. A first
  // continuous cycle that failed that early leaves its run without a link.
  void releaseHeldInterface() {
    if (!interfaceHeldByCycle_) return;
    interfaceHeldByCycle_ = false;
    link_.interface->destroy();
    if (policy_.sessionOwnsLink) return;
    link_.requestPipe.reset();
    link_.responsePipe.reset();
    link_.imagePipe.reset();
    link_.interface.reset();
  }
  void resetWirelessSetup() {
    readyPublished_ = false;
    wirelessConnected_ = false;
    connectionConfirmed_ = false;
    scanInProgress_ = false;
    lastFlagsQueryAt_.reset();
    lastStatusRequestAt_.reset();
  }

  OstrelCaptureServices& services_;
  const receiver::ReceiverRunContext& run_;
  Clock& clock_;
  const OstrelCaptureTimingSettings& timing_;
  std::string folder_;
  std::string identityLogPath_;
  bool* emitted_;
  OstrelContinuousCaptureContext* context_;
  double hostWait_;
  CaptureRunMode mode_;
  CaptureRunPolicy policy_;

  std::uint64_t captureIndex_ = 1;
  bool laterCycle_ = false;
  Json identity_;
  std::string sensorSerial_;
  std::string usbSerial_;
  CaptureEvents events_ = Json::array();
  std::size_t eventCursor_ = 0;
  std::unique_ptr<receiver::OstrelPrivateEventJournal> journal_;
  std::optional<Error> journalError_;

  CaptureLink ownedLink_;  // used only when the session owns the link
  CaptureLink& link_ = policy_.usesRunContext ? context_->link : ownedLink_;
  CaptureCommandChannel channel_{services_, run_, link_, events_, context_};
  // The interface opened by this cycle that no run context has taken over:
  // it is let go when the cycle closes.
  bool interfaceHeldByCycle_ = false;

  OstrelCaptureTiming timingRecord_;
  std::optional<int> setupStatus_;
  std::optional<Error> setupChannelFailure_;
  bool loopMayRun_ = false;
  bool readerStarted_ = false;  // this cycle's reader is reading (armed here or by the previous cycle)
  OstrelTransportEndState transportEndState_ = OstrelTransportEndState::NotEvaluated;
  bool notRetired_ = true;
  OstrelCaptureTimingVerdict timingVerdict_ = OstrelCaptureTimingVerdict::Running;
  std::optional<Error> sensorError_;
  std::optional<Error> commandChannelFailure_;
  std::optional<Error> validationError_;
  bool payloadComplete_ = false;

  // Wireless setup and readiness.
  bool readyPublished_ = false;
  bool wirelessConnected_ = false;
  bool connectionConfirmed_ = false;
  bool scanInProgress_ = false;
  unsigned scanAttempts_ = 0;
  bool scanCommandSent_ = false;
  double lastScanAt_ = 0;
  std::optional<double> lastFlagsQueryAt_;
  std::optional<double> lastStatusRequestAt_;
  bool flagsDecodedThisPass_ = false;
  std::uint64_t flagsRequestGeneration_ = 0;
  std::optional<OstrelCommandFrame> lateFlagsReply_;
  bool pendingAnnounced_ = false;
  bool searchExhaustedAnnounced_ = false;
  bool cycleReadyAnnounced_ = false;

  // Image observation.
  bool transferStarted_ = false;
  std::size_t framesAtLastCheck_ = 0;
  bool candidateComplete_ = false;
  double candidateCompleteAt_ = 0;
  bool candidateWaiting_ = false;
  bool graceSatisfied_ = false;
  bool exposureAnnounced_ = false;
  std::size_t lastProgressRows_ = 0;
  std::optional<double> lastProgressAt_;

  std::unique_ptr<OstrelLateTailCompletionPolicy> tailPolicy_;
  std::shared_ptr<OstrelEndpointCapture> nextReader_;
  std::shared_ptr<OstrelCommandReadDiagnostics> nextDiagnostics_;
};

bool CaptureSession::appendCaptureEvents(Error* error) {
  if (!journal_) return fail(error, receiver::kCommandErrorDomain, 5, "Capture event journal is unavailable.");
  for (std::size_t start = 0; start < events_.size(); start += receiver::kPrivateEventJournalMaximumBatchEventCount) {
    const std::size_t end = std::min(events_.size(), start + receiver::kPrivateEventJournalMaximumBatchEventCount);
    Json slice = Json::array();
    for (std::size_t i = start; i < end; ++i) slice.push_back(events_[i]);
    if (!journal_->appendEvents(slice, error)) return false;
  }
  if (std::optional<Error> latched = journal_->latchedFailure()) {
    if (error != nullptr) *error = *latched;
    return false;
  }
  return true;
}

bool CaptureSession::flushCaptureEvents() {
  // Only to turn an error-flag status into a sensor error between passes:
  // nothing is granted here and a published Ready is judged by the pass.
  evaluate(wirelessConnected_, false, false);
  Error error;
  if (!appendCaptureEvents(&error)) {
    if (!journalError_) journalError_ = error;
    return false;
  }
  events_ = Json::array();
  eventCursor_ = 0;
  if (link_.stream) link_.stream->checkpointReceiveBudget();
  return true;
}

void CaptureSession::pollControllerAcknowledgement() {
  if (!policy_.pollsAcknowledgement || signalled() || context_->state.failure()) return;
  OstrelContinuousCaptureState& state = context_->state;
  if (storedImageMode()) {
    // No controller pipe: the pickup itself is the acknowledgement.
    if (state.readerInstalled && !state.docked() && !state.acknowledged) {
      state.allowAcknowledgement();
      const std::string_view acknowledgement = protocol::kAcknowledgement;
      state.consumeControlBytes(reinterpret_cast<const std::uint8_t*>(acknowledgement.data()), acknowledgement.size());
    }
    return;
  }
  const bool wasAcknowledged = state.acknowledged;
  std::uint8_t bytes[6];
  const ssize_t count = ::read(services_.controllerFd, bytes, sizeof bytes);
  if (count > 0) {
    state.consumeControlBytes(bytes, static_cast<std::size_t>(count));
  } else if (count == 0) {
    state.controlChannelClosed();
  } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    state.invalidateWithDescription("Unable to read the capture controller acknowledgement.");
  }
  if (!wasAcknowledged && state.acknowledged && link_.diagnostics) {
    link_.diagnostics->markAcknowledgementAcceptedAt(clock_.monotonicSeconds());
  }
}

void CaptureSession::emitTransferProgress(std::size_t completedRows, std::size_t payloadBytes, std::size_t frames) {
  if (signalled()) return;
  const double now = clock_.monotonicSeconds();
  if (completedRows <= lastProgressRows_ || frames == 0 || payloadBytes == 0 || completedRows > protocol::kImageRows ||
      !std::isfinite(now)) {
    return;
  }
  if (lastProgressAt_ && now - *lastProgressAt_ < timing_.progressSpacingSeconds) return;
  Json fields = {{"completedRows", completedRows},
                 {"totalRows", protocol::kImageRows},
                 {"imagePayloadBytes", payloadBytes},
                 {"dataFrameCount", frames}};
  if (policy_.emitsLocationFields) fields.update(location());
  emit(event::kImageTransferProgress, fields);
  lastProgressRows_ = completedRows;
  lastProgressAt_ = now;
}

std::optional<int> CaptureSession::prepareIdentityAndFolder() {
  captureIndex_ = policy_.usesRunContext ? context_->state.captureIndex : 1;
  laterCycle_ = !policy_.setsUpDock;
  run_.cancellation.beginCycle();
  if (!laterCycle_ && signalled()) return signalStatus();

  if (policy_.usesRunContext && context_->identity) {
    identity_ = *context_->identity;
  } else {
    Error error;
    std::optional<Json> loaded = loadPrivateIdentity(identityLogPath_, &error);
    if (!loaded) {
      std::fprintf(stderr, "Unable to load private sensor identity: %s\n",
                   descriptionOr(&error, "unknown identity error").c_str());
      return capture_status::kSetupFailure;
    }
    identity_ = *loaded;
  }
  sensorSerial_ = identity_["sensorSerial"].get<std::string>();
  usbSerial_ = identity_["usbSerial"].get<std::string>();
  if (policy_.requestsStoredImage && !context_->storedImageRequest) {
    context_->storedImageRequest = std::make_unique<OstrelStoredImageRequest>(sensorSerial_);
  }

  std::optional<std::string> liveSerial;
  if (laterCycle_) {
    liveSerial = usbSerial_;
  } else {
    if (signalled()) return signalStatus();
    OstrelUSBHost& host = *services_.host;
    if (policy_.requiresUniqueDevices) {
      std::uint64_t count = 0;
      ScopedRegistryEntry sensor(host, copyUniqueVendorInterface(host, usb::kSensorProductID, count));
      const std::uint64_t entryID = sensor.get() != 0 ? host.registryEntryID(sensor.get()).value_or(0) : 0;
      context_->sensorRegistryEntryID = entryID;
      const auto serial =
          sensor.get() != 0 ? copyRegistryProperty(host, sensor.get(), kUSBPropertySerialNumber) : std::nullopt;
      if (count == 1 && entryID != 0 && serial && serial->is_string()) liveSerial = serial->get<std::string>();
    } else {
      ScopedRegistryEntry sensor(host, copyFirstVendorInterface(host, usb::kSensorProductID));
      const auto serial =
          sensor.get() != 0 ? copyRegistryProperty(host, sensor.get(), kUSBPropertySerialNumber) : std::nullopt;
      if (serial && serial->is_string()) liveSerial = serial->get<std::string>();
    }
  }
  if (!liveSerial) {
    std::fputs("The sensor must be docked so its live identity can be bound before capture.\n", stderr);
    return capture_status::kSetupFailure;
  }
  if (*liveSerial != usbSerial_) {
    std::fputs("The currently docked sensor does not match the private identity log.\n", stderr);
    return capture_status::kSetupFailure;
  }
  if (!laterCycle_ && signalled()) return signalStatus();

  const bool prepared = policy_.usesRunContext && context_->preparedDirectory == folder_;
  if (!prepared && ::mkdir(folder_.c_str(), kPrivateFolderMode) != 0) {
    std::fprintf(stderr, "Unable to create new private capture directory: %s\n", std::strerror(errno));
    return capture_status::kSetupFailure;
  }
  // Secured on the opened folder itself, never by path after the fact.
  UniqueFd folderFd(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folderFd || ::fchmod(folderFd.get(), kPrivateFolderMode) != 0) {
    std::fprintf(stderr, "Unable to secure private capture directory: %s\n", std::strerror(errno));
    return capture_status::kSetupFailure;
  }
  return std::nullopt;
}

bool CaptureSession::setUpReception() {
  Error journalCreateError;
  journal_ = receiver::OstrelPrivateEventJournal::create(joinPath(folder_, protocol::kEventJournalFileName),
                                                         sensorSerial_, &journalCreateError, run_.files);
  buffer("capture_started", {{"captureMode", storedImageMode() ? protocol::value::kAcquisitionSourceSensorMemory
                                                               : "automatic-wireless-image-reception"}});
  if (policy_.usesRunContext) context_->identity = identity_;
  link_.docked = laterCycle_ ? context_->state.docked() : true;
  readerStarted_ = laterCycle_ && link_.reader != nullptr;
  OstrelCaptureTimingStart(timingRecord_, clock_.monotonicSeconds());

  if (!journal_) {
    journalError_ = journalCreateError;
    setupStatus_ = capture_status::kEvidenceNotPersisted;
    return false;
  }
  if (policy_.usesRunContext && context_->state.failure()) {
    setupStatus_ = capture_status::kCaptureFailure;
    setupChannelFailure_ = *context_->state.failure();
    return false;
  }
  if (signalled()) return false;

  OstrelUSBHost& host = *services_.host;
  if (!laterCycle_) {
    std::uint64_t dockCount = 0;
    OstrelRegistryEntry dockEntry = policy_.requiresUniqueDevices
                                        ? copyUniqueVendorInterface(host, usb::kDockProductID, dockCount)
                                        : copyFirstVendorInterface(host, usb::kDockProductID);
    ScopedRegistryEntry dock(host, dockEntry);
    if (dock.get() == 0) {
      std::fputs("Dock interface 5 was not found.\n", stderr);
      setupStatus_ = capture_status::kSetupFailure;
      return false;
    }
    const auto dockSerial = copyRegistryProperty(host, dock.get(), kUSBPropertySerialNumber);
    link_.dockUSBSerial = dockSerial && dockSerial->is_string() ? dockSerial->get<std::string>() : "";
    if (policy_.requiresUniqueDevices) {
      const std::uint64_t dockID = host.registryEntryID(dock.get()).value_or(0);
      if (dockID == 0) {
        setupStatus_ = capture_status::kSetupFailure;
        return false;
      }
      context_->dockRegistryEntryID = dockID;
      context_->identityEpoch =
          std::make_unique<OstrelContinuousIdentityEpoch>(dockID, context_->sensorRegistryEntryID);
    }
    if (signalled()) return false;
    Error error;
    link_.interface = host.openInterface(dock.get(), &error);
    if (!link_.interface) {
      std::fprintf(stderr, "Unable to open dock interface 5: %s\n",
                   descriptionOr(&error, "unknown IOUSBHost error").c_str());
      setupStatus_ = capture_status::kSetupFailure;
      return false;
    }
    interfaceHeldByCycle_ = true;
    link_.docked = dockedSensorPresent(host);
    if (signalled()) return false;
    if (!link_.interface->selectAlternateSetting(usb::kBulkAlternateSetting, &error)) {
      std::fprintf(stderr, "Unable to select the dock bulk interface: %s\n", error.message.c_str());
      setupStatus_ = capture_status::kSetupFailure;
      return false;
    }
    if (signalled()) return false;
    struct PipeStep {
      std::uint8_t address;
      std::shared_ptr<OstrelLinkCheckPipe>* pipe;
      const char* message;
    };
    for (const PipeStep& step :
         {PipeStep{usb::kCommandOutEndpoint, &link_.requestPipe, "Unable to open request endpoint 0x01: %s\n"},
          PipeStep{usb::kCommandInEndpoint, &link_.responsePipe, "Unable to open response endpoint 0x81: %s\n"},
          PipeStep{usb::kImageInEndpoint, &link_.imagePipe, "Unable to open image endpoint 0x82: %s\n"}}) {
      *step.pipe = link_.interface->copyPipeWithAddress(step.address, &error);
      if (!*step.pipe) {
        std::fprintf(stderr, step.message, error.message.c_str());
        setupStatus_ = capture_status::kSetupFailure;
        return false;
      }
    }
    link_.stream = std::make_shared<OstrelCommandStream>();
    if (!policy_.sessionOwnsLink) {
      // The run keeps the interface from here, for the later cycles.
      interfaceHeldByCycle_ = false;
      if (!liveIdentityValid()) {
        if (context_->state.failure()) link_.stream->invalidateWithError(*context_->state.failure());
        setupChannelFailure_ = context_->state.failure() ? *context_->state.failure()
                                                         : commandError(3, "Live identity revalidation failed.");
        setupStatus_ = capture_status::kPreflightFailure;
        return false;
      }
    }
    Error preflightError;
    const std::optional<std::vector<std::uint8_t>> address =
        channel_.send(command::kOwnAddress, protocol::kAddressReplyBytes, SendKind::Ordinary, &preflightError).payload;
    if (signalled()) return false;
    const bool allZero =
        address && std::all_of(address->begin(), address->end(), [](std::uint8_t b) { return b == 0; });
    if (!address || allZero) {
      if (link_.stream->failure() == nullptr) {
        link_.stream->invalidateWithError(!address ? preflightError : commandError(3, "invalid all-zero address"));
      }
      setupChannelFailure_ = *link_.stream->failure();
      std::fprintf(
          stderr, "Dock address preflight failed: %s\n",
          !address ? descriptionOr(&preflightError, "invalid all-zero address").c_str() : "invalid all-zero address");
      setupStatus_ = capture_status::kPreflightFailure;
      return false;
    }
    buffer("dock_address_validated", {{"payloadLength", address->size()}});

    link_.diagnostics = std::make_shared<OstrelCommandReadDiagnostics>(clock_.monotonicSeconds());
    link_.reader = std::make_shared<OstrelEndpointCapture>(*link_.interface, link_.imagePipe, clock_);
    if (signalled()) return false;
    Error startError;
    if (!link_.reader->startWithError(&startError)) {
      std::fprintf(stderr, "Unable to arm image endpoint 0x82: %s\n",
                   descriptionOr(&startError, "unknown endpoint error").c_str());
      setupStatus_ = capture_status::kPreflightFailure;
      return false;
    }
    readerStarted_ = true;
    link_.diagnostics->markReaderInstalledAt(clock_.monotonicSeconds());
    if (policy_.usesRunContext) {
      context_->state.initialPreflightComplete = true;
      context_->state.setDocked(link_.docked);
      context_->state.installReader();
      if (captureIndex_ == 1) {
        auto probe = std::make_unique<OstrelInitialStatusProbe>();
        probe->stream = link_.stream.get();
        probe->interface = link_.interface.get();
        probe->identityEpoch = context_->identityEpoch.get();
        probe->initialPreflightGeneration = link_.stream->currentGeneration();
        probe->initiallyDocked = link_.docked;
        context_->initialStatusProbe = std::move(probe);
      }
    }
    if (signalled()) return false;
  }

  buffer("capture_armed", {{"endpoint", usb::kImageInEndpointText}, {"sensorInitiallyDocked", link_.docked}});
  std::fputs("Image receiver is listening. The operator may remove the sensor to begin wireless setup.\n", stderr);
  if (policy_.usesRunContext) {
    if (policy_.announcesCycleWaiting) emit(event::kCycleWaiting, location());
    if (captureIndex_ >= 2) {
      context_->state.allowAcknowledgement();
    } else if (!link_.docked) {
      emit(event::kSensorUndocked);
      context_->state.allowAcknowledgement();
    }
  }
  if (!laterCycle_) emit(event::kReceiverListening);
  if (storedImageMode()) {
    emit(event::kStoredImageWaitingForPickup);
    std::fputs("Lift the sensor to retrieve its stored image. Do not take an exposure.\n", stderr);
  }
  std::fflush(stderr);
  OstrelCaptureTimingStart(timingRecord_, clock_.monotonicSeconds());
  return true;
}

void CaptureSession::pollLoop() {
  while (!signalled()) {
    if (!runPass()) break;
  }
}

// One loop pass; false ends the loop.
bool CaptureSession::runPass() {
  if (!flushCaptureEvents()) return false;
  if (policy_.usesRunContext) {
    // The look updates the run's state (docked, an idle redock, a changed
    // identity), which the rest of the pass reads.
    static_cast<void>(liveIdentityValid());
    if (context_->idleRedockRequested) return false;
    if (laterCycle_ && context_->state.docked() != link_.docked) {
      link_.docked = context_->state.docked();
      emit(link_.docked ? "sensor_docked" : "sensor_undocked");
      buffer(link_.docked ? "docked_sensor_attached" : "docked_sensor_removed");
    }
    pollControllerAcknowledgement();
    observeImageBytes();
    latchStateFailure();
  }
  if (channelFailed()) return false;
  if (readerBytes() != 0) link_.stream->setReceptionOnly(true);
  observeTiming();
  if (!candidateWaiting_) {
    timingVerdict_ =
        OstrelCaptureTimingCheck(clock_.monotonicSeconds(), hostWait_, timing_.transferStallSeconds, timingRecord_);
    if (timingVerdict_ != OstrelCaptureTimingVerdict::Running) return false;
  }
  bool passEnds = false;
  if (!storedImageSubmissionStep(passEnds)) return false;
  if (passEnds) return true;
  if (!commandStep(passEnds)) return false;
  if (passEnds) return true;

  const bool exposure = policy_.exposureFromRunState ? context_->state.exposureObserved : link_.stream->receptionOnly();
  if (exposure && !exposureAnnounced_) {
    exposureAnnounced_ = true;
    buffer("exposure_or_image_observed", {{"outboundCommandsSuppressed", true}});
    readyPublished_ = false;
    emit(event::kExposureStarted);
  }
  if (events_.size() >= kCaptureEventBudget)
    link_.stream->invalidateWithError(OstrelCommandStreamCaptureEventBudgetError());
  if (link_.stream->failure() != nullptr || sensorError_) return false;
  if (readerFailed() || link_.reader->complete()) return false;

  if (candidateWaiting_) {
    if (clock_.monotonicSeconds() - candidateCompleteAt_ >= timing_.terminalGraceSeconds) {
      graceSatisfied_ = true;
      return false;
    }
    clock_.sleepFor(timing_.shortSleepSeconds);
    return true;
  }

  const std::size_t frames = readerFrames();
  if (frames != 0) {
    if (!transferStarted_) {
      transferStarted_ = true;
      buffer("image_transfer_started");
      std::fputs("Image transfer started.\n", stderr);
      emit(event::kImageTransferStarted, policy_.emitsLocationFields ? location() : Json::object());
      readyPublished_ = false;
      flushCaptureEvents();
    }
    if (frames != framesAtLastCheck_) {
      framesAtLastCheck_ = frames;
      const SharedBytes payload = link_.reader->imagePayload();
      std::size_t completedRows = 0;
      Error error;
      const int verdict = OstrelValidateImagePayloadSnapshotWithCompletedRows(payload.bytes(), &completedRows, &error);
      if (verdict == kImagePayloadInvalid) {
        const std::string text = descriptionOr(&error, "unknown payload validation error");
        buffer("image_payload_invalid", {{"error", text}});
        std::fprintf(stderr, "Image payload validation failed: %s\n", text.c_str());
        validationError_ = error.message.empty() ? commandError(0, text) : error;
        return false;
      }
      emitTransferProgress(completedRows, payload.size(), frames);
      if (verdict == kImagePayloadComplete) {
        candidateComplete_ = true;
        candidateCompleteAt_ = clock_.monotonicSeconds();
        buffer("image_payload_candidate_complete", payloadShape());
        std::fputs("All expected image rows received; checking the transport tail.\n", stderr);
        emit(event::kImagePayloadCandidate, policy_.emitsLocationFields ? location() : Json::object());
        clock_.sleepFor(timing_.shortSleepSeconds);
        candidateWaiting_ = true;
        return true;
      }
    }
  }

  if (policy_.usesRunContext && context_->tailCompletionTrialEnabled && context_->state.transferCompletedObserved &&
      (!tailPolicy_ || !tailPolicy_->attemptClaimed())) {
    // The policy is bound to the identity of its first pass; later passes
    // present the identity as it is then.
    const std::string identityKey = sensorSerial_ + ":" + usbSerial_ + ":" +
                                    std::to_string(context_->dockRegistryEntryID) + ":" +
                                    std::to_string(context_->sensorRegistryEntryID);
    if (!tailPolicy_) tailPolicy_ = std::make_unique<OstrelLateTailCompletionPolicy>(captureIndex_, identityKey);
    OstrelTailCompletionRetryInputs trial;
    trial.services = &services_;
    trial.run = &run_;
    trial.context = context_;
    trial.policy = tailPolicy_.get();
    trial.identityKey = identityKey;
    trial.cycleFolder = folder_;
    trial.pendingRecords = &events_;
    trial.flushCaptureEvents = [this] { return flushCaptureEvents(); };
    trial.journal = journal_.get();
    trial.failureSlot = &journalError_;
    trial.statusAt = context_->tailCompletionStatusAt;
    Error error;
    if (!attemptTailCompletionRetry(trial, &error)) {
      sensorError_ = error;
      return false;
    }
  }

  if (link_.stream->receptionOnly() || (policy_.holdsPublishedReady && readyPublished_)) {
    clock_.sleepFor(timing_.shortSleepSeconds);
    return true;
  }

  const bool dockedNow = dockedSensorPresent(*services_.host);
  if (dockedNow != link_.docked) {
    if (captureIndex_ == 1 && link_.docked && !dockedNow) {
      if (OstrelInitialStatusProbe* probe = channel_.initialStatusProbe(); probe != nullptr && probe->initiallyDocked) {
        probe->observedInitialUndock = true;
      }
    }
    link_.docked = dockedNow;
    emit(link_.docked ? "sensor_docked" : "sensor_undocked");
    if (policy_.usesRunContext && !link_.docked) context_->state.allowAcknowledgement();
    buffer(link_.docked ? "docked_sensor_attached" : "docked_sensor_removed");
    std::fputs(link_.docked ? "Docked sensor detected.\n" : "Sensor removed; wireless connection setup in progress.\n",
               stderr);
    link_.stream->setMinimumStatusGeneration(0);
    resetWirelessSetup();
  }
  if (!link_.docked && !wirelessSetupStep()) return false;
  if (!closingEvaluation()) return false;
  clock_.sleepFor(timing_.passSleepSeconds);
  return true;
}

// A stored-image run with Ready published sends its one request. False ends
// the loop; `passEnds` ends only this pass.
bool CaptureSession::storedImageSubmissionStep(bool& passEnds) {
  OstrelStoredImageRequest* request = storedImageRequest();
  if (request == nullptr || !readyPublished_ || request->requestAttempted() || !permitted()) return true;
  Error error;
  if (submitStoredImageRequest(channel_, *context_, eventCursor_, *journal_, &error)) {
    OstrelCaptureTimingObserve(timingRecord_, true, readerBytes(), clock_.monotonicSeconds());
    readyPublished_ = false;
    passEnds = true;
    return true;
  }
  link_.stream->invalidateWithError(!error.message.empty() ? error
                                    : link_.stream->failure() != nullptr
                                        ? *link_.stream->failure()
                                        : commandError(40, "Stored-image request could not be safely submitted."));
  return false;
}

// The command step of a pass: reads, the initial probe, readiness and later
// cycles' grants. False ends the loop; `passEnds` ends only this pass.
bool CaptureSession::commandStep(bool& passEnds) {
  OstrelInitialStatusProbe* probe = channel_.initialStatusProbe();
  const bool probeUnresolved = probe != nullptr && probe->attempted && !probe->resolved;
  const bool firstCycle = !laterCycle_;
  const bool readDue = link_.stream->hasOutstandingRequests() || link_.stream->receptionOnly() || probeUnresolved ||
                       (policy_.holdsPublishedReady && readyPublished_) ||
                       (firstCycle && !readyPublished_ && connectionConfirmed_ && wirelessConnected_ && permitted());
  if (readDue) {
    if (link_.stream->hasOutstandingRequests() && !link_.stream->receptionOnly() && !pendingAnnounced_) {
      if (policy_.usesRunContext) context_->state.revokeReady();
      if (probe == nullptr || !probe->attempted) {
        connectionConfirmed_ = false;
        link_.stream->setMinimumStatusGeneration(0);
      }
      readyPublished_ = evaluate(wirelessConnected_, false, readyPublished_);
      if (sensorError_) return false;
      buffer("command_response_pending");
      pendingAnnounced_ = true;
      emit(event::kCommandResponsePending);
    }
    const std::uint64_t flagsGeneration = flagsRequestGeneration_;
    Error readError;
    // A failed read leaves its failure in the stream, which this pass checks.
    static_cast<void>(channel_.read(
        [&](const OstrelCommandFrame& frame) {
          if (isConnectedFlagsReply(frame, flagsGeneration)) lateFlagsReply_ = frame;
        },
        &readError));
    if (policy_.usesRunContext) {
      observeImageBytes();
      latchStateFailure();
    }
    if (readerBytes() != 0) link_.stream->setReceptionOnly(true);

    if (probe != nullptr && channel_.priorityStatusProbeDue() && !sensorError_ && readerFrames() == 0 &&
        probe->flagsGeneration == flagsRequestGeneration_) {
      Error error;
      const CommandReply reply = channel_.send(command::kStatusRequest, 1, SendKind::PriorityStatusProbe, &error);
      buffer("initial_priority_status_probe", {{"sent", reply.sent},
                                               {"flagsRequestGeneration", probe->flagsGeneration},
                                               {"statusRequestGeneration", probe->statusGeneration},
                                               {"error", error.message}});
      lastStatusRequestAt_ = clock_.monotonicSeconds();
    }
    if (probe != nullptr && probe->attempted && !probe->resolved && !link_.stream->hasOutstandingRequests() &&
        !link_.stream->receptionOnly()) {
      const bool ok = channel_.resolveInitialStatusProbe(nullptr, transferStarted_);
      connectionConfirmed_ = ok && probe->accepted;
      lateFlagsReply_.reset();
      lastFlagsQueryAt_ = clock_.monotonicSeconds();
      if (!ok) lastStatusRequestAt_.reset();
      buffer("command_response_resolved", {{"initialPriorityStatusProbe", true}, {"connectionConfirmed", ok}});
      emit(event::kCommandResponseResolved);
      wirelessConnected_ = ok;
      if (ok && probe->accepted) emit(event::kWirelessConnected);
      flagsRequestGeneration_ = 0;
      pendingAnnounced_ = false;
      scanInProgress_ = false;
    }
    observeTiming();
    readyPublished_ =
        evaluate(wirelessConnected_, firstCycle && connectionConfirmed_ && sendsAllowedNow(), readyPublished_);
    if (sensorError_ || channelFailed()) return false;

    if (policy_.grantsLaterCycleReadiness && !context_->state.exposureObserved) {
      if (cycleReadyAnnounced_ && !context_->state.readyGranted) {
        cycleReadyAnnounced_ = false;
        emit(event::kReadinessRevoked);
      }
      const bool granted = channel_.grantReadiness(false);
      if (context_->idleRedockRequested || signalled()) return false;
      if (granted && !cycleReadyAnnounced_) {
        emit(event::kCycleReady, location());
        channel_.recordReadinessTiming();
        buffer("passive_cycle_ready", {{"captureIndex", captureIndex_}});
        cycleReadyAnnounced_ = true;
      }
      if (context_->state.failure()) {
        latchStateFailure();
        return false;
      }
    }

    if (!link_.stream->receptionOnly()) {
      const bool probeWaiting = probe != nullptr && probe->attempted && !probe->resolved;
      if (probeWaiting || (pendingAnnounced_ && link_.stream->hasOutstandingRequests())) {
        passEnds = true;
        return true;
      }
      if (pendingAnnounced_ && !link_.stream->hasOutstandingRequests()) {
        bool identityValid = false;
        if (policy_.usesRunContext && lateFlagsReply_ && !signalled() && !link_.stream->receptionOnly() &&
            !context_->state.exposureEvidenceObserved && readerBytes() == 0) {
          identityValid = liveIdentityValid();
        }
        const bool proves = channel_.delayedFlagsReplyConfirmsConnection(
            lateFlagsReply_, flagsRequestGeneration_,
            {.noOutstandingRequests = true,
             .identityValid = identityValid,
             .docked = link_.docked,
             .exposureEvidence = policy_.usesRunContext && context_->state.exposureEvidenceObserved,
             .imageStreamBytes = readerBytes(),
             .receptionOnly = link_.stream->receptionOnly(),
             .failed = link_.stream->failure() != nullptr || transferStarted_});
        link_.stream->setMinimumStatusGeneration(0);
        lateFlagsReply_.reset();
        if (proves) {
          lastFlagsQueryAt_ = clock_.monotonicSeconds();
          buffer("dock_flags_decoded", {{"scanning", false}, {"connected", true}, {"delayedMatchedReply", true}});
          emit(event::kWirelessConnected);
          std::fputs("Wireless sensor connected; requesting sensor-ready status.\n", stderr);
          wirelessConnected_ = true;
        } else {
          lastFlagsQueryAt_.reset();
          wirelessConnected_ = false;
        }
        buffer("command_response_resolved");
        lastStatusRequestAt_.reset();
        emit(event::kCommandResponseResolved);
        flagsRequestGeneration_ = 0;
        pendingAnnounced_ = false;
        connectionConfirmed_ = false;
        scanInProgress_ = false;
        passEnds = true;
        return true;
      }
    }
  }
  return true;
}

bool CaptureSession::wirelessSetupStep() {
  flagsDecodedThisPass_ = false;
  const double now = clock_.monotonicSeconds();
  if (scanAttempts_ == 0) {
    const CaptureCommandChannel::ScanAttempt scan = channel_.startInitialScan();
    if (scan.attempted) {
      scanCommandSent_ = scanCommandSent_ || scan.sent;
      scanInProgress_ = scan.accepted;
      lastScanAt_ = clock_.monotonicSeconds();
      scanAttempts_ = 1;
    }
  }
  const double flagsInterval =
      wirelessConnected_ ? timing_.flagsQueryConnectedIntervalSeconds : timing_.flagsQueryIntervalSeconds;
  if (permitted() && (!lastFlagsQueryAt_ || now - *lastFlagsQueryAt_ >= flagsInterval)) {
    Error error;
    const std::optional<std::vector<std::uint8_t>> reply =
        channel_.send(command::kDockFlags, 4, SendKind::Ordinary, &error).payload;
    lastFlagsQueryAt_ = clock_.monotonicSeconds();
    lateFlagsReply_.reset();
    if (!reply || reply->empty()) {
      flagsRequestGeneration_ = link_.stream->hasOutstandingRequests() && link_.stream->failure() == nullptr &&
                                        !link_.stream->receptionOnly() && !signalled()
                                    ? link_.stream->currentGeneration()
                                    : 0;
      buffer("dock_flags_query_failed", {{"error", descriptionOr(&error, "unknown command error")}});
    } else {
      const bool connected = ((*reply)[0] & protocol::dock_flag::kConnected) != 0;
      const bool scanning = ((*reply)[0] & protocol::dock_flag::kScanning) != 0;
      const bool newlyConnected = connected && !wirelessConnected_;
      if (!connected) {
        if (policy_.usesRunContext) context_->state.revokeReady();
        link_.stream->setMinimumStatusGeneration(0);
        if (wirelessConnected_ || readyPublished_) {
          buffer("sensor_readiness_revoked", {{"reason", "wireless_disconnected"}});
          std::fputs("Wireless connection lost; do not expose. Waiting for a fresh Ready status.\n", stderr);
          emit(event::kReadinessRevoked);
          lastStatusRequestAt_.reset();
        }
        connectionConfirmed_ = false;
        readyPublished_ = false;
      } else if (newlyConnected) {
        connectionConfirmed_ = false;
        link_.stream->setMinimumStatusGeneration(0);
        readyPublished_ = false;
      }
      buffer("dock_flags_decoded", {{"scanning", scanning}, {"connected", connected}});
      if (newlyConnected) {
        emit(event::kWirelessConnected);
        std::fputs("Wireless sensor connected; requesting sensor-ready status.\n", stderr);
      }
      scanInProgress_ = scanning;
      wirelessConnected_ = connected;
      flagsDecodedThisPass_ = true;
      flagsRequestGeneration_ = 0;
    }
  }
  readyPublished_ = evaluate(wirelessConnected_, connectionConfirmed_ && sendsAllowedNow(), readyPublished_);
  if (sensorError_) return false;

  if (captureIndex_ == 1 && !signalled() && !searchExhaustedAnnounced_ &&
      OstrelWirelessSearchIsExhausted(scanAttempts_, flagsDecodedThisPass_, scanInProgress_, wirelessConnected_,
                                      link_.stream->receptionOnly())) {
    searchExhaustedAnnounced_ = true;
    buffer("wireless_search_exhausted", {{"scanAttemptCount", scanAttempts_}});
    emit(event::kWirelessSearchExhausted);
  }

  if (sendsAllowedNow() && flagsDecodedThisPass_ && !wirelessConnected_ && !scanInProgress_ &&
      scanAttempts_ < timing_.maximumScanAttempts) {
    if (clock_.monotonicSeconds() - lastScanAt_ < timing_.scanIntervalSeconds) {
      scanInProgress_ = false;
    } else {
      Error error;
      const CommandReply reply = channel_.send(command::kScanStart, 1, SendKind::Ordinary, &error);
      scanCommandSent_ = scanCommandSent_ || reply.sent;
      if (reply.payload && !reply.payload->empty() && (*reply.payload)[0] == protocol::reply::kAccepted) {
        buffer("bluetooth_scan_started", {{"volatileConnectionStateChange", true}});
        scanInProgress_ = true;
      } else {
        buffer("bluetooth_scan_start_failed", {{"error", descriptionOr(&error, "unexpected scan result")}});
        scanInProgress_ = false;
      }
      ++scanAttempts_;
      lastScanAt_ = clock_.monotonicSeconds();
    }
  }

  if (sendsAllowedNow() && wirelessConnected_ && !readyPublished_ &&
      (!lastStatusRequestAt_ ||
       clock_.monotonicSeconds() - *lastStatusRequestAt_ >= timing_.statusRequestIntervalSeconds)) {
    Error error;
    const CommandReply reply = channel_.send(command::kStatusRequest, 1, SendKind::Ordinary, &error);
    lastStatusRequestAt_ = clock_.monotonicSeconds();
    connectionConfirmed_ = reply.sent && reply.payload && isAcceptedByteReply(*reply.payload);
    if (connectionConfirmed_) {
      buffer("wireless_sensor_status_requested", {{"error", ""}});
    } else {
      buffer("wireless_sensor_status_request_failed", {{"error", descriptionOr(&error, "unexpected status result")}});
    }
    readyPublished_ = evaluate(wirelessConnected_, connectionConfirmed_ && permitted() && readerBytes() == 0, false);
    if (sensorError_) return false;
  }
  return true;
}

bool CaptureSession::closingEvaluation() {
  readyPublished_ = evaluate(wirelessConnected_, connectionConfirmed_ && sendsAllowedNow(), readyPublished_);
  return !sensorError_;
}

// After the loop: drain, stall and channel records, late tail wait, the
// reader's end, final validation and the status.
void CaptureSession::settleReception() {
  if (policy_.usesRunContext && context_->idleRedockRequested && !signalled()) {
    buffer("idle_redock_retirement_requested", {{"outboundCommandsSuppressed", true}});
    for (unsigned read = 0; read < timing_.idleRedockDrainReads && link_.stream; ++read) {
      if (signalled() || channelFailed()) break;
      Error error;
      // A failed read leaves its failure in the stream, which ends the drain.
      static_cast<void>(channel_.read(nullptr, &error));
      observeImageBytes();
      latchStateFailure();
      evaluate(wirelessConnected_, false, readyPublished_);
    }
  }
  if (link_.stream && link_.stream->failure() != nullptr) commandChannelFailure_ = *link_.stream->failure();
  if (setupChannelFailure_ && !commandChannelFailure_) commandChannelFailure_ = setupChannelFailure_;
  const bool stalled = timingVerdict_ == OstrelCaptureTimingVerdict::Stalled;
  if (stalled) {
    buffer("image_transfer_stalled",
           {{"inactivityTimeoutSeconds", receiver::jsonSecondsValue(timing_.transferStallSeconds)}});
    std::fputs("Image reception made no byte progress for 30 seconds; preserving the received evidence.\n", stderr);
  }
  if (commandChannelFailure_ && !signalled()) {
    emit(event::kReadinessRevoked);
    buffer("command_channel_error", {{"error", commandChannelFailure_->message}, {"exposureAuthorized", false}});
    std::fprintf(stderr, "Command channel failed; do not expose. %s\n", commandChannelFailure_->message.c_str());
    std::fflush(stderr);
  }
  if (link_.reader && readerStarted_ && !journalError_ && !signalled() && !stalled && !candidateWaiting_ &&
      !commandChannelFailure_ && !sensorError_ && !readerFailed() && !link_.reader->complete()) {
    const SharedBytes payload = link_.reader->imagePayload();
    if (OstrelValidateImagePayloadSnapshot(payload.bytes(), nullptr) == kImagePayloadComplete) {
      candidateComplete_ = true;
      candidateCompleteAt_ = clock_.monotonicSeconds();
      buffer("image_payload_candidate_complete", payloadShape());
      std::fputs("All expected image rows received; checking the transport tail.\n", stderr);
      while (!signalled() && !link_.reader->complete() && !readerFailed() &&
             clock_.monotonicSeconds() - candidateCompleteAt_ < timing_.terminalGraceSeconds) {
        clock_.sleepFor(timing_.shortSleepSeconds);
      }
      graceSatisfied_ =
          link_.reader->complete() ||
          (!readerFailed() && clock_.monotonicSeconds() - candidateCompleteAt_ >= timing_.terminalGraceSeconds);
    }
  }
  if (link_.reader && readerStarted_) {
    link_.reader->requestStop();
    link_.reader->waitUntilStopped();
    Error finishError;
    if (link_.reader->finishStreamWithError(&finishError)) {
      transportEndState_ = OstrelTransportEndState::TerminalSeen;
    } else if (finishError.domain == OstrelImageStreamErrorDomain && finishError.code == 8) {
      transportEndState_ = OstrelTransportEndState::TerminalMissingExactEOF;
    } else if (finishError.domain == OstrelImageStreamErrorDomain && finishError.code == 7) {
      transportEndState_ = OstrelTransportEndState::TruncatedTransportTail;
    } else {
      transportEndState_ = OstrelTransportEndState::Invalid;
    }
    const SharedBytes payload = link_.reader->imagePayload();
    Error finalError;
    payloadComplete_ = OstrelValidateImagePayloadSnapshot(payload.bytes(), &finalError) == kImagePayloadComplete;
    if (payloadComplete_) {
      buffer("image_payload_complete", payloadShape());
    } else if (candidateComplete_) {
      buffer("image_payload_candidate_invalidated",
             {{"error", descriptionOr(&finalError, "additional bytes invalidated the candidate payload")}});
    }
  }
}

void CaptureSession::prepareNextCycle() {
  // Called only for a continuous context with a settled status of 0.
  OstrelContinuousCaptureState& state = context_->state;
  const auto finishWithFailure = [&] {
    if (state.failure()) context_->continuationError = *state.failure();
  };
  if (!liveIdentityValid()) {
    finishWithFailure();
    return;
  }
  const std::filesystem::path root(context_->rootDirectory);
  const std::optional<std::string> token =
      OstrelContinuousDirectoryToken(OstrelCaptureRootBaseName(context_->rootDirectory), captureIndex_ + 1);
  const std::string path = token ? (root.parent_path() / *token).string() : std::string();
  if (!token || ::mkdir(path.c_str(), kPrivateFolderMode) != 0) {
    state.invalidateWithDescription("Unable to prepare another new private capture directory.");
    finishWithFailure();
    return;
  }
  const bool boundary = payloadComplete_ && (link_.reader->complete() || graceSatisfied_);
  if (!state.beginNextCycleWithValidatedBoundary(boundary)) {
    finishWithFailure();
    return;
  }
  nextDiagnostics_ = std::make_shared<OstrelCommandReadDiagnostics>(clock_.monotonicSeconds());
  nextReader_ = std::make_shared<OstrelEndpointCapture>(*link_.interface, link_.imagePipe, clock_);
  context_->preparedDirectory = path;
  if (!signalled()) {
    Error startError;
    if (nextReader_->startWithError(&startError)) {
      state.installReader();
      nextDiagnostics_->markReaderInstalledAt(clock_.monotonicSeconds());
    } else {
      state.invalidateWithDescription("Unable to install the next image receiver.");
      context_->continuationError = startError.message.empty() ? *state.failure() : startError;
    }
  }
  finishWithFailure();
}

int CaptureSession::writeEvidence() {
  // Status, first pass (with the idle-redock retirement).
  OstrelCaptureFindings findings;
  const auto text = [](const std::optional<Error>& e) -> std::optional<std::string> {
    if (!e) return std::nullopt;
    return e->message;
  };
  const bool stalled = timingVerdict_ == OstrelCaptureTimingVerdict::Stalled;
  findings.journalError = text(journalError_);
  findings.commandChannelFailure = text(commandChannelFailure_);
  findings.sensorError = text(sensorError_);
  findings.readerError = link_.reader && readerStarted_ ? text(link_.reader->captureError()) : std::nullopt;
  findings.validationError = text(validationError_);
  findings.signalNumber = run_.cancellation.signalNumber();
  findings.stalled = stalled;
  findings.terminalSeen = link_.reader && readerStarted_ && link_.reader->complete();
  findings.payloadComplete = payloadComplete_;
  findings.graceSatisfied = graceSatisfied_;
  findings.tailTrialCommandAttempted = policy_.usesRunContext && context_->tailCompletionCommandAttempted;
  findings.transportEndState = transportEndState_;
  if (const OstrelStoredImageRequest* request = storedImageRequest()) {
    findings.storedImageMode = true;
    findings.storedImageRequestSentAndAccepted =
        context_->storedImageRequestSent && request->requestAccepted() && request->failure() == nullptr;
  }

  std::optional<IdleRedockFacts> idleRedock;
  if (!setupStatus_ && policy_.usesRunContext && context_->idleRedockRequested) {
    const auto snapshot = link_.reader->immutableSnapshot();
    idleRedock =
        IdleRedockFacts{.captureIndex = captureIndex_,
                        .previousCapturesCompleted = context_->state.previousCapturesCompleted(),
                        .evidenceObserved = timingRecord_.activityStarted || exposureOrReceptionObserved(*context_),
                        .runStateFailed = context_->state.failure().has_value(),
                        .endpointStreamBytes = snapshot->endpointStreamByteCount,
                        .imagePayloadBytes = snapshot->imagePayloadByteCount,
                        .dataFrames = snapshot->dataFrameCount,
                        .commandBytesPending = link_.stream->pendingByteCount() != 0};
  }
  const FirstPassVerdict firstPass = OstrelCaptureFirstPassVerdict(findings, setupStatus_, idleRedock);
  int status = firstPass.status;
  if (firstPass.retired) notRetired_ = false;
  transportEndState_ = firstPass.transportEndState;
  findings.transportEndState = transportEndState_;
  if (firstPass.idleRedockNotRetirable) {
    commandChannelFailure_ = commandError(34, std::string(kIdleRedockNotRetirableText));
    findings.commandChannelFailure = commandChannelFailure_->message;
  }

  // Close: the reader stops, an interface no run keeps is let go.
  if (link_.reader && readerStarted_) {
    link_.reader->requestStop();
    link_.reader->waitUntilStopped();
  }
  releaseHeldInterface();
  {
    Error error;
    channel_.evaluateReadiness(eventCursor_, wirelessConnected_, false, readyPublished_, &error);
    if (!error.message.empty()) {
      sensorError_ = error;
      findings.sensorError = error.message;
    }
  }
  if (policy_.usesRunContext && signalled() && link_.stream && link_.stream->pendingByteCount() != 0 &&
      !commandChannelFailure_) {
    commandChannelFailure_ = commandError(34, "An incomplete command response remained when the receiver stopped.");
    link_.stream->invalidateWithError(*commandChannelFailure_);
    findings.commandChannelFailure = commandChannelFailure_->message;
    status = capture_status::kCaptureFailure;
  }

  if (policy_.mayArmNextCycle && !context_->tailCompletionTrialEnabled && captureIndex_ < protocol::kMaximumCycles &&
      status == 0 && notRetired_ && !signalled() && !sensorError_ &&
      !(link_.stream && link_.stream->failure() != nullptr) && link_.reader) {
    prepareNextCycle();
  }

  // Evidence files, each synchronised before the manifest can call it persisted.
  const SharedBytes streamBytes = link_.reader ? link_.reader->endpointStream() : SharedBytes();
  const SharedBytes payloadBytes = link_.reader ? link_.reader->imagePayload() : SharedBytes();
  bool exposureOrImageObserved = timingRecord_.activityStarted || !streamBytes.empty();
  if (const OstrelStoredImageRequest* request = storedImageRequest()) {
    exposureOrImageObserved =
        !streamBytes.empty() || request->transferObserved() || request->unexpectedExposureObserved();
  } else if (!exposureOrImageObserved) {
    exposureOrImageObserved = policy_.exposureFromRunState ? context_->state.exposureEvidenceObserved
                                                           : (link_.stream && link_.stream->receptionOnly());
  }
  std::vector<std::string> files;
  if (policy_.usesRunContext && context_->tailCompletionPrefixPersisted) {
    files = {std::string(protocol::kPreCompletionStreamFileName), std::string(protocol::kPreCompletionPayloadFileName)};
  }
  bool filesPersisted = true;
  for (const auto& [bytes, name, message] :
       {std::tuple{streamBytes, protocol::kImageStreamFileName, "Unable to write endpoint stream: %s\n"},
        std::tuple{payloadBytes, protocol::kImagePayloadFileName, "Unable to write image payload: %s\n"}}) {
    if (bytes.empty()) continue;
    Error error;
    if (receiver::writeNewPrivateFileAtPathAndSync(bytes.bytes(), joinPath(folder_, name), &error, run_.files)) {
      files.emplace_back(name);
    } else {
      std::fprintf(stderr, message, descriptionOr(&error, "unknown file error").c_str());
      status = capture_status::kEvidenceNotPersisted;
      filesPersisted = false;
    }
  }

  findings.stalled = stalled;
  const CaptureVerdict verdict =
      OstrelCaptureSettledVerdict(findings, status, run_.cancellation.signalNumber(), !notRetired_);
  bool independent = verdict.independentFailure;
  int finalStatus = verdict.finalStatus;
  run_.cancellation.settleResult();
  const int settledSignal = run_.cancellation.signalNumber();
  const bool cancelled = verdict.cancelled;
  const std::string outcome(verdict.outcome);
  const std::string& errorText = verdict.errorText;
  if (cancelled) {
    buffer("capture_cancelled", {{"signal", settledSignal},
                                 {"cancellationScope", "host-receiver-only"},
                                 {key::kOutboundCancellationCommandSent, false},
                                 {"independentFailureDetected", independent}});
    std::fputs("Capture stopped on this computer; saving the received evidence.\n", stderr);
  }

  const std::size_t dataFrames = link_.reader ? link_.reader->dataFrameCount() : 0;
  const char* transportText = OstrelTransportEndStateText(transportEndState_).data();
  Json finishedRecord = {{key::kOutcome, outcome},
                         {key::kCancelled, cancelled},
                         {key::kExposureOrImageObserved, exposureOrImageObserved},
                         {key::kIndependentFailureDetected, independent},
                         {key::kEndpointStreamBytes, streamBytes.size()},
                         {key::kImagePayloadBytes, payloadBytes.size()},
                         {key::kDataFrameCount, dataFrames},
                         {key::kPayloadStructureComplete, payloadComplete_},
                         {key::kPayloadGraceSatisfied, graceSatisfied_},
                         {key::kTransportEndState, transportText},
                         {key::kError, errorText}};
  finishedRecord.update(storedImageFields());
  buffer("capture_finished", std::move(finishedRecord));
  bool journalPersisted = false;
  {
    Error appendError;
    Error closeError;
    const bool appended = journal_ && appendCaptureEvents(&appendError);
    const bool closed = journal_ && journal_->synchronizeAndClose(&closeError);
    if (appended && closed) {
      files.push_back(std::string(protocol::kEventJournalFileName));
      journalPersisted = true;
    } else {
      const Error* shown = !appendError.message.empty()  ? &appendError
                           : !closeError.message.empty() ? &closeError
                           : journalError_               ? &*journalError_
                                                         : nullptr;
      std::fprintf(stderr, "Unable to write private capture events: %s\n",
                   descriptionOr(shown, "unknown file error").c_str());
      independent = true;
      status = capture_status::kEvidenceNotPersisted;
    }
  }
  bool evidencePersisted = filesPersisted && journalPersisted;

  receiver::CaptureManifestFacts facts;
  facts.capturedAtUTC = formatUTCTimestamp(clock_.wallSeconds());
  facts.hostWaitSeconds = hostWait_;
  facts.transferStallSeconds = timing_.transferStallSeconds;
  facts.eventJournalBytes = journal_ ? journal_->bytesWritten() : 0;
  facts.eventCount = journal_ ? journal_->nextSequence() : 0;
  facts.exposureOrImageObserved = exposureOrImageObserved;
  facts.endpointStreamSha256 = lowercaseSHA256Hex(streamBytes.bytes());
  facts.imagePayloadSha256 = lowercaseSHA256Hex(payloadBytes.bytes());
  facts.cancelled = cancelled;
  facts.evidencePersisted = evidencePersisted;
  facts.outcome = std::string(OstrelCapturePersistedOutcome(outcome, cancelled, evidencePersisted));
  facts.independentFailureDetected = independent;
  facts.sensorSerial = sensorSerial_;
  facts.sensorUSBSerial = usbSerial_;
  facts.dockUSBSerial = link_.dockUSBSerial.empty() ? std::string(protocol::value::kUnavailable) : link_.dockUSBSerial;
  facts.identitySource = identityLogPath_;
  facts.endpointStreamBytes = streamBytes.size();
  facts.imagePayloadBytes = payloadBytes.size();
  facts.dataFrameCount = dataFrames;
  facts.payloadStructureComplete = payloadComplete_;
  facts.payloadGraceSatisfied = graceSatisfied_;
  facts.terminalSeen = findings.terminalSeen;
  facts.transportEndState = transportText;
  facts.usbReadCount = link_.reader ? link_.reader->USBReadCount() : 0;
  facts.usbReadDiagnostics = link_.reader ? link_.reader->USBReadDiagnostics() : Json::object();
  facts.commandEndpointReadDiagnostics =
      link_.diagnostics ? link_.diagnostics->snapshotAt(clock_.monotonicSeconds()) : Json::object();
  facts.bluetoothScanCommandSent = scanCommandSent_;
  facts.bluetoothScanAttemptCount = scanAttempts_;
  if (policy_.usesRunContext) {
    facts.cleanupCommand0x06Sent = context_->tailCompletionCommandSent;
    facts.completionTrialSingleCapture = context_->tailCompletionTrialEnabled;
    facts.completionRetryAttemptClaimed = tailPolicy_ && tailPolicy_->attemptClaimed();
    facts.completionRetryCommandAttempted = context_->tailCompletionCommandAttempted;
    facts.locationFields = location();
    facts.dockRegistryEntryID = context_->dockRegistryEntryID;
    facts.sensorRegistryEntryID = context_->sensorRegistryEntryID;
  }
  facts.sensorErrorDetected = sensorError_.has_value();
  facts.commandChannelErrorDetected = commandChannelFailure_.has_value();
  facts.files = files;
  if (const OstrelStoredImageRequest* request = storedImageRequest()) {
    receiver::StoredImageManifestFacts stored;
    stored.retrievalFinishedAtUTC = facts.capturedAtUTC;
    stored.retrieved = status == capture_status::kSuccess;
    stored.retrievalRequestedAtUTC = context_->storedImageRequestStartedAtUTC;
    stored.requestSent = context_->storedImageRequestSent;
    stored.requestAccepted = request->requestAccepted();
    stored.unexpectedExposureObserved = request->unexpectedExposureObserved();
    facts.storedImage = stored;
  }
  {
    Error error;
    const receiver::ManifestCommit commit = receiver::commitEvidenceManifest(
        receiver::buildCaptureManifest(facts), folder_, receiver::ManifestPlacement::Direct, &error, run_.files);
    if (commit != receiver::ManifestCommit::Committed) {
      std::fprintf(stderr, "Unable to write private capture manifest: %s\n",
                   descriptionOr(&error, "unknown file error").c_str());
      if (commit == receiver::ManifestCommit::WithdrawFailed) {
        std::fputs("Unable to withdraw the unpersisted capture manifest; preserve this folder for review.\n", stderr);
      }
      independent = true;
      status = capture_status::kEvidenceNotPersisted;
      evidencePersisted = false;
    }
  }
  finalStatus = cancelled ? capture_status::kSignalBase + settledSignal : status;
  const std::string persistedOutcome(OstrelCapturePersistedOutcome(outcome, cancelled, evidencePersisted));

  Json summary = {
      {key::kSchemaVersion, 1},
      {key::kOperation, protocol::operation::kWirelessCapture},
      {key::kOutcome, persistedOutcome},
      {key::kCancelled, cancelled},
      {key::kEvidencePersisted, evidencePersisted},
      {key::kIndependentFailureDetected, independent},
      {key::kDeviceSensorSerial, protocol::value::kRedacted},
      {key::kExposureOrImageObserved, exposureOrImageObserved},
      {key::kEndpointStreamBytes, streamBytes.size()},
      {key::kImagePayloadBytes, payloadBytes.size()},
      {key::kDataFrameCount, dataFrames},
      {key::kPayloadStructureComplete, payloadComplete_},
      {key::kPayloadGraceSatisfied, graceSatisfied_},
      {key::kTerminalSeen, findings.terminalSeen},
      {key::kTransportEndState, transportText},
      {key::kBluetoothScanCommandSent, scanCommandSent_},
      {key::kExposureTriggerCommandSent, false},
      {key::kFirmwareUpdateCommandSent, false},
      {key::kSensorErrorDetected, sensorError_ ? 1 : 0},
      {key::kCommandChannelErrorDetected, commandChannelFailure_ ? 1 : 0},
      {key::kPrivateCaptureDirectory, folder_},
      {key::kHostWaitMode, hostWait_ == 0 ? protocol::value::kHostWaitIndefinite : protocol::value::kHostWaitFinite},
      {key::kHostWaitTimeoutSeconds, receiver::jsonSecondsValue(hostWait_)},
      {key::kTransferStallTimeoutSeconds, receiver::jsonSecondsValue(timing_.transferStallSeconds)}};
  summary.update(storedImageFields());
  const bool printed = receiver::printJSONReport(summary);
  std::fflush(stdout);
  const int returned = finalStatus == 0 && !printed ? 1 : finalStatus;

  Json progress = {{key::kOutcome, persistedOutcome},
                   {key::kSuccessful, returned == 0 && notRetired_ ? 1 : 0},
                   {key::kEvidencePersisted, evidencePersisted},
                   {key::kIndependentFailureDetected, independent},
                   {key::kPayloadStructureComplete, payloadComplete_},
                   {key::kTerminalSeen, findings.terminalSeen},
                   {key::kDataFrameCount, dataFrames},
                   {key::kEndpointStreamBytes, streamBytes.size()},
                   {key::kExposureOrImageObserved, exposureOrImageObserved},
                   {key::kImagePayloadBytes, payloadBytes.size()}};
  if (policy_.usesRunContext) {
    progress.update(location());
    if (context_->tailCompletionTrialEnabled) progress["completionTrialSingleCapture"] = true;
  }
  progress.update(storedImageFields());
  emit(event::kCaptureFinished, progress);
  if (emitted_ != nullptr) *emitted_ = true;
  if (services_.milestoneObserver) services_.milestoneObserver({"capture_finished"});

  // The next cycle's reader and diagnostics become the link's only now: this
  // cycle's evidence was taken from its own.
  if (nextReader_) link_.reader = nextReader_;
  if (nextDiagnostics_) link_.diagnostics = nextDiagnostics_;
  if (policy_.usesRunContext && payloadComplete_ && !(tailPolicy_ && tailPolicy_->attemptClaimed()) && returned == 0 &&
      notRetired_ && evidencePersisted && !independent) {
    context_->state.confirmPreviousCaptureCompletedAtIndex(captureIndex_);
  }
  return returned;
}

int CaptureSession::run() {
  if (std::optional<int> early = prepareIdentityAndFolder()) return *early;
  loopMayRun_ = setUpReception();
  if (loopMayRun_) pollLoop();
  if (services_.milestoneObserver) services_.milestoneObserver({"reception_ended"});
  settleReception();
  return writeEvidence();
}

}  // namespace

Json captureLocationFields(std::uint64_t captureIndex, const std::string& rootDirectory) {
  const std::optional<std::string> token =
      OstrelContinuousDirectoryToken(OstrelCaptureRootBaseName(rootDirectory), captureIndex);
  if (!token) return Json::object();
  return {{"captureIndex", captureIndex}, {"captureDirectory", *token}};
}

bool dockedSensorPresent(OstrelUSBHost& host) {
  ScopedRegistryEntry sensor(host, copyFirstVendorInterface(host, usb::kSensorProductID));
  return sensor.get() != 0;
}

int runCaptureSession(OstrelCaptureServices& services, const receiver::ReceiverRunContext& run,
                      const std::string& cycleFolder, const std::string& identityLogPath, bool* emitted,
                      OstrelContinuousCaptureContext* context, double hostWaitSeconds) {
  CaptureSession session(services, run, cycleFolder, identityLogPath, emitted, context, hostWaitSeconds);
  return session.run();
}

}  // namespace ostrel
