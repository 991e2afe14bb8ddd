/*
 * Takes a capture cycle from its identity log to a listening receiver. The first stage matches the
 * docked sensor's live serial to the log and secures the private folder; the second opens the
 * journal and, on a cycle that sets up the dock, builds the USB link, checks the dock's address
 * and arms the image reader. Later cycles skip that link work and use what the run context holds.
 * prepareIdentityAndFolder must come first, because setUpReception relies on the folder, serial
 * and cycle kind it settles. Refusals in the second stage are left in setupStatus_ and
 * setupChannelFailure_ for the closing steps.
 */
#include "receiver/capture/capture_session_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/unique_fd.h"
#include "platform/usb/usb_interface_lookup.h"
#include "protocol/evidence_names.h"
#include "receiver/device/private_identity.h"

namespace ostrel {
namespace capture_cycle {

std::optional<int> CaptureSession::prepareIdentityAndFolder() {
  captureIndex_ = policy_.usesRunContext ? context_->state.captureIndex : 1;
  laterCycle_ = !policy_.setsUpDock;
  run_.cancellation.beginCycle();
  // Signals end this stage early in a first cycle only. A later cycle carries on to its folder and
  // journal, and setUpReception then stops it after capture_started is recorded.
  if (!laterCycle_ && signalled()) return signalStatus();

  // beginCycleRecords stores the identity in the run context, so later cycles keep the one first
  // loaded even if the log changes on disk.
  if (policy_.usesRunContext && context_->identity) {
    identity_ = *context_->identity;
  } else {
    Error error;
    std::optional<Json> loaded = loadPrivateIdentity(identityLogPath_, &error);
    if (!loaded) {
      std::fprintf(stderr, "Unable to load private sensor identity: %s\n", error.message.c_str());
      return capture_status::kSetupFailure;
    }
    identity_ = *loaded;
  }
  sensorSerial_ = identity_["sensorSerial"].get<std::string>();
  usbSerial_ = identity_["usbSerial"].get<std::string>();
  // Made once and kept in the run context, so a later cycle finds the same request with its state
  // instead of a fresh one.
  if (policy_.requestsStoredImage && !context_->storedImageRequest) {
    context_->storedImageRequest = std::make_unique<OstrelStoredImageRequest>(sensorSerial_);
  }

  std::optional<std::string> liveSerial;
  // A later cycle does not search the bus here. It takes the logged serial as the live one, so the
  // comparison below holds by construction.
  if (laterCycle_) {
    liveSerial = usbSerial_;
  } else {
    if (signalled()) return signalStatus();
    OstrelUSBHost& host = *services_.host;
    // Where devices must be unique, one sensor with a nonzero registry identifier and a string
    // serial is required. A count of 2 leaves liveSerial empty and the cycle is refused below. The
    // identifier is kept because bindDockIdentity needs it for the identity epoch.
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

  // mkdir fails on a path that already exists, so a folder left by another capture is refused
  // rather than written into. The exception is the folder the run context names as prepared for
  // this cycle.
  const bool prepared = policy_.usesRunContext && context_->preparedDirectory == folder_;
  if (!prepared && ::mkdir(folder_.c_str(), kPrivateFolderMode) != 0) {
    std::fprintf(stderr, "Unable to create new private capture directory: %s\n", std::strerror(errno));
    return capture_status::kSetupFailure;
  }
  // Secured on the opened folder itself, never by path after the fact.
  UniqueFd folderFd(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // The umask can narrow the mode given to mkdir, and a prepared folder brings its own, so fchmod
  // sets exactly 0700 in both cases. O_NOFOLLOW makes the open fail if the last path component is
  // a symbolic link.
  if (!folderFd || ::fchmod(folderFd.get(), kPrivateFolderMode) != 0) {
    std::fprintf(stderr, "Unable to secure private capture directory: %s\n", std::strerror(errno));
    return capture_status::kSetupFailure;
  }
  return std::nullopt;
}

// The journal comes before any dock work, so that a refused setup can still be recorded. When this
// returns false with setupStatus_ empty, a signal was the cause; the other refusals set a status
// first.
bool CaptureSession::setUpReception() {
  if (!beginCycleRecords()) return false;
  // A failure already held by the run stops the cycle before the USB link is touched, and is
  // passed on as this cycle's channel failure.
  if (policy_.usesRunContext && context_->state.failure()) {
    setupStatus_ = capture_status::kCaptureFailure;
    setupChannelFailure_ = *context_->state.failure();
    return false;
  }
  if (signalled()) return false;
  if (!laterCycle_ && !setUpDockLink()) return false;
  announceListening();
  return true;
}

// The cycle's journal and its first records; false when there is no journal.
bool CaptureSession::beginCycleRecords() {
  Error journalCreateError;
  journal_ = receiver::OstrelPrivateEventJournal::create(joinPath(folder_, protocol::kEventJournalFileName),
                                                         sensorSerial_, &journalCreateError, run_.files);
  // Buffered before the journal is checked, so the event list starts with this record even when
  // the journal could not be created.
  buffer("capture_started", {{"captureMode", storedImageMode() ? protocol::value::kAcquisitionSourceSensorMemory
                                                               : "automatic-wireless-image-reception"}});
  if (policy_.usesRunContext) context_->identity = identity_;
  // A first cycle has just matched a docked sensor, so true is the starting value;
  // openDockInterface replaces it with a fresh look at the bus.
  link_.docked = laterCycle_ ? context_->state.docked() : true;
  readerStarted_ = laterCycle_ && link_.reader != nullptr;
  // Gives the timing record a valid start even if setup fails; announceListening starts it again.
  OstrelCaptureTimingStart(timingRecord_, clock_.monotonicSeconds());

  if (!journal_) {
    journalError_ = journalCreateError;
    setupStatus_ = capture_status::kEvidenceNotPersisted;
    return false;
  }
  return true;
}

// A run's first cycle makes the link: the dock's interface and pipes, the
// command stream, the address preflight and the armed image reader. The
// dock's registry entry is held until the link is made.
bool CaptureSession::setUpDockLink() {
  OstrelUSBHost& host = *services_.host;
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
  if (!bindDockIdentity(dock.get())) return false;
  if (signalled()) return false;
  if (!openDockInterface(dock.get())) return false;
  // The stream must exist before handLinkToRun, which invalidates it on an identity failure, and
  // before validateDockAddress, which sends over it.
  link_.stream = std::make_shared<OstrelCommandStream>();
  if (!policy_.sessionOwnsLink && !handLinkToRun()) return false;
  if (!validateDockAddress()) return false;
  if (!armImageReader()) return false;
  if (policy_.usesRunContext) recordPreflightInRun();
  return !signalled();
}

// The dock's USB serial and, where devices must be unique, its registry
// entry identifier, which starts the run's identity epoch.
bool CaptureSession::bindDockIdentity(OstrelRegistryEntry dock) {
  OstrelUSBHost& host = *services_.host;
  const auto dockSerial = copyRegistryProperty(host, dock, kUSBPropertySerialNumber);
  // A dock without a readable serial is accepted and recorded with an empty one.
  link_.dockUSBSerial = dockSerial && dockSerial->is_string() ? dockSerial->get<std::string>() : "";
  if (!policy_.requiresUniqueDevices) return true;
  const std::uint64_t dockID = host.registryEntryID(dock).value_or(0);
  // Zero stands for an identifier the registry did not give; an epoch cannot be started from it.
  if (dockID == 0) {
    setupStatus_ = capture_status::kSetupFailure;
    return false;
  }
  context_->dockRegistryEntryID = dockID;
  context_->identityEpoch = std::make_unique<OstrelContinuousIdentityEpoch>(dockID, context_->sensorRegistryEntryID);
  return true;
}

// Opens interface 5, selects its bulk alternate setting and opens the
// request, reply and image pipes.
bool CaptureSession::openDockInterface(OstrelRegistryEntry dock) {
  OstrelUSBHost& host = *services_.host;
  Error error;
  link_.interface = host.openInterface(dock, &error);
  if (!link_.interface) {
    std::fprintf(stderr, "Unable to open dock interface 5: %s\n", error.message.c_str());
    setupStatus_ = capture_status::kSetupFailure;
    return false;
  }
  // From here until handLinkToRun clears the flag, releaseHeldInterface will destroy the
  // interface.
  interfaceHeldByCycle_ = true;
  link_.docked = dockedSensorPresent(host);
  if (signalled()) return false;
  // USB endpoints belong to an alternate setting, so the bulk setting has to be selected before
  // the pipes are looked up.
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
  // The first pipe that cannot be opened ends the setup; pipes opened before it stay in link_
  // until the link is released.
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
  return true;
}

// The run keeps the interface from here, for the later cycles, once the live
// identity still holds.
bool CaptureSession::handLinkToRun() {
  // Cleared before the identity check, so the interface belongs to the run even when that check
  // fails, and releaseHeldInterface then leaves it alone.
  interfaceHeldByCycle_ = false;
  if (liveIdentityValid()) return true;
  if (context_->state.failure()) link_.stream->invalidateWithError(*context_->state.failure());
  // The reason recorded in the run state is preferred; the general error serves when revalidation
  // failed without recording one.
  setupChannelFailure_ = context_->state.failure() ? *context_->state.failure()
                                                   : commandError(receiver::CommandErrorCode::IdentityReadFailed,
                                                                  "Live identity revalidation failed.");
  setupStatus_ = capture_status::kPreflightFailure;
  return false;
}

// The dock must answer with its own radio address, and not all zeros.
bool CaptureSession::validateDockAddress() {
  Error preflightError;
  const std::optional<std::vector<std::uint8_t>> address =
      channel_.send(command::kOwnAddress, protocol::kAddressReplyBytes, SendKind::Ordinary, &preflightError).payload;
  if (signalled()) return false;
  // A reply of 0, 0, 1 passes and 0, 0, 0 is refused. all_of is also true for an empty range, so
  // an empty payload counts as all zero.
  const bool allZero = address && std::all_of(address->begin(), address->end(), [](std::uint8_t b) { return b == 0; });
  if (!address || allZero) {
    const Error refusal =
        !address ? preflightError
                 : commandError(receiver::CommandErrorCode::IdentityReadFailed, "invalid all-zero address");
    // The send may already have failed the stream. Its first failure is kept, and reading it back
    // makes the setup failure agree with the stream, while the printed message gives the refusal
    // itself.
    if (link_.stream->failure() == nullptr) link_.stream->invalidateWithError(refusal);
    setupChannelFailure_ = *link_.stream->failure();
    std::fprintf(stderr, "Dock address preflight failed: %s\n", refusal.message.c_str());
    setupStatus_ = capture_status::kPreflightFailure;
    return false;
  }
  // The journal gets the length of the address, not its bytes.
  buffer("dock_address_validated", {{"payloadLength", address->size()}});
  return true;
}

// The reply pipe's diagnostics and the image reader, armed on pipe 0x82.
bool CaptureSession::armImageReader() {
  link_.diagnostics = std::make_shared<OstrelCommandReadDiagnostics>(clock_.monotonicSeconds());
  link_.reader = std::make_shared<OstrelEndpointCapture>(*link_.interface, link_.imagePipe, clock_);
  if (signalled()) return false;
  Error startError;
  if (!link_.reader->startWithError(&startError)) {
    std::fprintf(stderr, "Unable to arm image endpoint 0x82: %s\n", startError.message.c_str());
    setupStatus_ = capture_status::kPreflightFailure;
    return false;
  }
  // Set only after a successful start, so a reader that was built but never armed does not count
  // as reading.
  readerStarted_ = true;
  link_.diagnostics->markReaderInstalledAt(clock_.monotonicSeconds());
  return true;
}

// The run learns that its preflight is done; its first cycle also starts the
// wireless-setup probe from the stream's generation now.
void CaptureSession::recordPreflightInRun() {
  context_->state.initialPreflightComplete = true;
  context_->state.setDocked(link_.docked);
  context_->state.installReader();
  if (captureIndex_ != 1) return;
  auto probe = std::make_unique<OstrelInitialStatusProbe>();
  // The probe takes plain pointers; the stream, interface and epoch stay owned by the run context.
  probe->stream = link_.stream.get();
  probe->interface = link_.interface.get();
  probe->identityEpoch = context_->identityEpoch.get();
  probe->initialPreflightGeneration = link_.stream->currentGeneration();
  probe->initiallyDocked = link_.docked;
  context_->initialStatusProbe = std::move(probe);
}

// The armed records, the operator's prompt and the progress records that say
// the receiver listens.
void CaptureSession::announceListening() {
  buffer("capture_armed", {{"endpoint", usb::kImageInEndpointText}, {"sensorInitiallyDocked", link_.docked}});
  std::fputs("Image receiver is listening. The operator may remove the sensor to begin wireless setup.\n", stderr);
  if (policy_.usesRunContext) {
    if (policy_.announcesCycleWaiting) emit(event::kCycleWaiting, location());
    // From the second cycle on, acknowledgement is allowed at once. A first cycle allows it here
    // only if the sensor is already off the dock.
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
  // Restarted so that setup does not use up the idle deadline: with a 60 second deadline and 8
  // seconds of setup, the full 60 still remain.
  OstrelCaptureTimingStart(timingRecord_, clock_.monotonicSeconds());
}

}  // namespace capture_cycle
}  // namespace ostrel
