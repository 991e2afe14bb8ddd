#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "protocol/device_protocol.h"
#include "protocol/manifest_keys.h"
#include "protocol/outcomes.h"
#include "protocol/progress_events.h"
#include "protocol/usb_identity.h"
#include "receiver/capture/capture_classification.h"
#include "receiver/capture/capture_command_channel.h"
#include "receiver/capture/capture_context.h"
#include "receiver/capture/capture_link.h"
#include "receiver/capture/capture_run_mode.h"
#include "receiver/capture/capture_session.h"
#include "receiver/capture/capture_timing.h"
#include "receiver/capture/reception_monitor.h"
#include "receiver/capture/tail_completion_policy.h"
#include "receiver/capture/wireless_setup.h"
#include "receiver/errors/command_error.h"
#include "receiver/records/event_journal.h"
#include "receiver/records/run_context.h"

// The capture session's class, shared by the files that implement its
// steps: capture_setup.cpp (identity, folder, dock and reader),
// reception_monitor.cpp (the poll loop and its settling), wireless_setup.cpp
// (the undocked sensor's connection and readiness), next_cycle.cpp (arming a
// continuous run's next cycle), capture_records.cpp (evidence, journal,
// manifest, summary, `capture_finished`) and capture_session.cpp (the order
// of the steps). Only those files include it.

namespace ostrel {
namespace capture_cycle {

namespace event = protocol::event;
namespace key = protocol::manifest;

using receiver::commandError;
namespace command = protocol::command;
namespace usb = protocol::usb;

inline constexpr mode_t kPrivateFolderMode = 0700;

inline std::string joinPath(const std::string& folder, std::string_view name) {
  return folder + "/" + std::string(name);
}

// The records of one cycle as they are settled (capture_records.cpp).
struct CycleRecord;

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
  // The steps of setUpReception, in their order.
  [[nodiscard]] bool beginCycleRecords();
  [[nodiscard]] bool setUpDockLink();
  [[nodiscard]] bool bindDockIdentity(OstrelRegistryEntry dock);
  [[nodiscard]] bool openDockInterface(OstrelRegistryEntry dock);
  [[nodiscard]] bool handLinkToRun();
  [[nodiscard]] bool validateDockAddress();
  [[nodiscard]] bool armImageReader();
  void recordPreflightInRun();
  void announceListening();
  void pollLoop();
  bool runPass();
  // The steps of runPass, in their order.
  [[nodiscard]] bool followRunState();
  void announceExposure();
  [[nodiscard]] bool receptionContinues();
  [[nodiscard]] bool awaitTransportTail();
  [[nodiscard]] bool imageProgressStep(bool& passEnds);
  [[nodiscard]] bool tailCompletionTrialStep();
  void followDockPresence();
  bool commandStep(bool& passEnds);
  // The steps of commandStep, in their order.
  [[nodiscard]] bool commandReadDue(const OstrelInitialStatusProbe* probe) const;
  [[nodiscard]] bool announcePendingResponse(const OstrelInitialStatusProbe* probe);
  void readCommandReplies();
  void sendPriorityStatusProbe(OstrelInitialStatusProbe* probe);
  void resolvePriorityStatusProbe(OstrelInitialStatusProbe* probe);
  [[nodiscard]] bool laterCycleReadinessStep();
  void resolveDelayedFlagsReply();
  bool wirelessSetupStep();
  bool closingEvaluation();
  void settleReception();
  void prepareNextCycle();
  // The verdict, the close of the link, the next cycle, then the records.
  int writeEvidence();
  int writeRecords(const OstrelCaptureFindings& findings, int status);
  // The steps of writeRecords, in their order.
  [[nodiscard]] bool exposureOrImageObserved(const SharedBytes& streamBytes) const;
  void writeEvidenceFiles(CycleRecord& record);
  void bufferFinishedRecords(const CycleRecord& record);
  void closeJournal(CycleRecord& record);
  void commitManifest(CycleRecord& record, const OstrelCaptureFindings& findings);
  [[nodiscard]] int printSummary(const CycleRecord& record, const OstrelCaptureFindings& findings, int finalStatus);
  void emitCaptureFinished(const CycleRecord& record, const OstrelCaptureFindings& findings, int returned);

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
  [[nodiscard]] bool flushCaptureEvents();
  [[nodiscard]] bool appendCaptureEvents(Error* error);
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
  // Whether Ready is (still) published; a sensor error is kept for the verdict.
  bool evaluate(bool connected, bool grantAllowed, bool previous) {
    ReadinessResult result = channel_.evaluateReadiness(
        eventCursor_, {.connected = connected, .grantAllowed = grantAllowed, .readyPublished = previous});
    if (result.sensorError) sensorError_ = std::move(*result.sensorError);
    return result.ready;
  }
  void emitTransferProgress(std::size_t completedRows, std::size_t payloadBytes, std::size_t frames);
  bool permitted() const { return link_.stream && channel_.outboundPermitted(); }
  bool sendsAllowedNow() const { return permitted() && !reception_.transferStarted && readerBytes() == 0; }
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

  WirelessSetupState wireless_;
  ReceptionState reception_;

  std::unique_ptr<OstrelLateTailCompletionPolicy> tailPolicy_;
  std::shared_ptr<OstrelEndpointCapture> nextReader_;
  std::shared_ptr<OstrelCommandReadDiagnostics> nextDiagnostics_;
};

}  // namespace capture_cycle
}  // namespace ostrel
