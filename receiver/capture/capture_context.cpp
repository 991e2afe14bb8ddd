/*
 * Reads the live USB bus and judges whether the dock and sensor are still those a capture run was
 * bound to. Each check takes a look at the bus, repeats it while a device seems to be coming or
 * going, and hands the result to the run's identity epoch. The outcome goes into the shared
 * context: a latched failure, a request for an idle redock, or merely an updated docked state. The
 * remaining functions read that same context to name the run's mode, report exposure and hand out
 * the wireless-setup probe.
 */
#include "receiver/capture/capture_context.h"

#include "platform/usb/usb_interface_lookup.h"
#include "protocol/usb_identity.h"
#include "receiver/capture/continuous_capture_rules.h"

namespace ostrel {
namespace {

constexpr const char* kIdentityChangedMessage = "The unique live dock or sensor identity changed.";

// One look at the bus. An entry ID of 0 means that no single device was found or that its
// identifier could not be read; the counts tell these cases apart.
struct LiveBusIdentity {
  std::uint64_t dockCount = 0;
  std::uint64_t dockEntryID = 0;
  std::uint64_t sensorCount = 0;
  std::uint64_t sensorEntryID = 0;
  bool sensorSerialRead = false;
  bool sensorSerialMatches = false;
};

// A lift or a seat lasts only an instant, but a look at the bus takes two walks
// and some reads, so it can be caught halfway: a walk the bus changed under
// (its count then reads as unusable), or a listed device whose identifier or
// serial can no longer be read because its registry entry went with it. Such a
// look says nothing about whose dock or sensor is there, so it is taken again,
// a few times at most: a registry that stays unusable, or a sensor that stays
// listed without a readable serial, still reaches the epoch as seen and ends
// the run.
constexpr int kMaximumBusIdentityLooks = 4;

// The dock's registry entry is released at the end of its block, before the sensor is looked up. A
// serial missing on either side, live or in the identity document, counts as no match.
LiveBusIdentity lookUpBusIdentity(const OstrelContinuousCaptureContext& context, OstrelUSBHost& host) {
  LiveBusIdentity live;
  {
    ScopedRegistryEntry dock(host, copyUniqueVendorInterface(host, protocol::usb::kDockProductID, live.dockCount));
    if (dock.get() != 0) live.dockEntryID = host.registryEntryID(dock.get()).value_or(0);
  }
  ScopedRegistryEntry sensor(host, copyUniqueVendorInterface(host, protocol::usb::kSensorProductID, live.sensorCount));
  if (sensor.get() != 0) {
    live.sensorEntryID = host.registryEntryID(sensor.get()).value_or(0);
    const std::optional<Json> serial = copyRegistryProperty(host, sensor.get(), kUSBPropertySerialNumber);
    live.sensorSerialRead = serial.has_value();
    const Json* expected = context.identity ? jsonMember(*context.identity, "usbSerial") : nullptr;
    live.sensorSerialMatches =
        serial && serial->is_string() && expected != nullptr && expected->is_string() && *serial == *expected;
  }
  return live;
}

// A count of 0 is a settled answer, since a lifted sensor is simply absent, and so is a count of
// 2. A serial that was read but differs is settled too: looking again is for details that could
// not be read.
bool lookWasDisturbed(const LiveBusIdentity& live) {
  if (live.dockCount == kInterfaceCountUnusable || live.sensorCount == kInterfaceCountUnusable) return true;
  if (live.dockCount == 1 && live.dockEntryID == 0) return true;
  return live.sensorCount == 1 && (live.sensorEntryID == 0 || !live.sensorSerialRead);
}

LiveBusIdentity lookUpSettledBusIdentity(const OstrelContinuousCaptureContext& context, OstrelUSBHost& host) {
  LiveBusIdentity live = lookUpBusIdentity(context, host);
  // The first look is number 0, so at most three repeats follow. They come without a pause, and
  // the last look is returned even if it was disturbed.
  for (int look = 1; look < kMaximumBusIdentityLooks && lookWasDisturbed(live); ++look) {
    live = lookUpBusIdentity(context, host);
  }
  return live;
}

bool isSameReattachment(const OstrelContinuousIdentityEpoch& epoch, const LiveBusIdentity& live) {
  return epoch.isSameSensorReattachmentWithDockEntryID(live.dockEntryID, live.dockCount, live.sensorEntryID,
                                                       live.sensorCount, live.sensorSerialMatches);
}

}  // namespace

CaptureRunMode captureRunMode(const OstrelContinuousCaptureContext* context) {
  if (context == nullptr) return CaptureRunMode::OneShot;
  // Tested before the interface, because a stored-image run keeps its mode even once its link is
  // open.
  if (context->storedImageMode) return CaptureRunMode::StoredImage;
  return context->link.interface ? CaptureRunMode::LaterContinuous : CaptureRunMode::FirstContinuous;
}

bool exposureOrReceptionObserved(const OstrelContinuousCaptureContext& context) {
  if (context.state.exposureEvidenceObserved) return true;
  return context.state.captureIndex == 1 && context.link.stream && context.link.stream->receptionOnly();
}

// False has two meanings here: the identity failed and the state is invalidated, or the cycle must
// end for a signal or an idle redock with no failure latched. A caller tells them apart by the
// context and the state.
bool revalidateLiveIdentity(OstrelContinuousCaptureContext* context, OstrelUSBHost& host,
                            const platform::CancellationSignal& cancellation) {
  if (context == nullptr) return false;
  if (cancellation.recorded() || context->idleRedockRequested) return false;
  if (!context->identityEpoch) {
    context->state.invalidateWithDescription(kIdentityChangedMessage);
    return false;
  }
  const LiveBusIdentity live = lookUpSettledBusIdentity(*context, host);
  OstrelContinuousCaptureState& state = context->state;
  OstrelEndpointCapture* reader = context->link.reader.get();
  // A reattachment is tried before the epoch observes this look, because a sensor that was lifted
  // and seated again would otherwise be judged as an ordinary observation and could end the run.
  if (context->link.interface && reader != nullptr && state.readerInstalled &&
      isSameReattachment(*context->identityEpoch, live)) {
    const OstrelCommandStream* stream = context->link.stream.get();
    const bool failurePresent = state.failure().has_value() || (stream != nullptr && stream->failure() != nullptr) ||
                                reader->captureError().has_value();
    // The three counts are taken from one snapshot, so they describe the same moment of the
    // reader.
    const std::shared_ptr<const OstrelEndpointCaptureSnapshot> snapshot = reader->immutableSnapshot();
    if (OstrelIdleRedockCanRetire(state.captureIndex, state.previousCapturesCompleted(),
                                  exposureOrReceptionObserved(*context), snapshot->endpointStreamByteCount,
                                  snapshot->imagePayloadByteCount, snapshot->dataFrameCount, failurePresent, true)) {
      // From here on, each later call returns false at the top, so the recorded sensor entry ID
      // stays as it is for idleRedockIdentityStillMatches to compare. Ready is revoked although
      // the sensor is docked.
      context->idleRedockRequested = true;
      context->idleRedockSensorEntryID = live.sensorEntryID;
      state.setDocked(true);
      state.revokeReady();
      return false;
    }
  }
  const bool continuous = context->identityEpoch->observeDockEntryID(
      live.dockEntryID, live.dockCount, live.sensorEntryID, live.sensorCount, live.sensorSerialMatches);
  // Set before the verdict is acted on, so the docked state follows the bus even when the identity
  // has failed.
  state.setDocked(live.sensorCount != 0);
  if (continuous) return true;
  state.invalidateWithDescription(kIdentityChangedMessage);
  return false;
}

bool idleRedockIdentityStillMatches(const OstrelContinuousCaptureContext* context, OstrelUSBHost& host) {
  // A recorded ID of 0 is refused because a failed lookup also yields 0, and the two would compare
  // equal.
  if (context == nullptr || !context->idleRedockRequested || context->idleRedockSensorEntryID == 0 ||
      !context->identityEpoch) {
    return false;
  }
  const LiveBusIdentity live = lookUpSettledBusIdentity(*context, host);
  return live.sensorEntryID == context->idleRedockSensorEntryID && isSameReattachment(*context->identityEpoch, live);
}

OstrelInitialStatusProbe* currentInitialStatusProbe(OstrelContinuousCaptureContext* context,
                                                    const OstrelCommandStream* stream) {
  if (context == nullptr || !context->initialStatusProbe || stream == nullptr) return nullptr;
  OstrelInitialStatusProbe* probe = context->initialStatusProbe.get();
  // The probe keeps plain pointers as marks of what it was made for. They are compared here, not
  // followed, so a probe left from a replaced stream, interface or epoch is turned away.
  if (probe->stream != stream || context->link.stream.get() != stream) return nullptr;
  if (probe->interface != context->link.interface.get() || probe->identityEpoch != context->identityEpoch.get()) {
    return nullptr;
  }
  return probe;
}

}  // namespace ostrel
