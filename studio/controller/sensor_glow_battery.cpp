// The sensor glow and the battery as the sensor reports them: the controller
// gathers the facts, the rules decide, and the window is told.

#include "common/json.h"
#include "studio/controller/battery_presentation_rules.h"
#include "studio/controller/sensor_glow_rules.h"
#include "studio/controller/studio_controller.h"
#include "studio/supervision/battery_report_rules.h"

namespace ostrel::studio {

// Judges the record against the times of the last stored level and error and the current wall
// time. A report that is not accepted leaves both the stored state and the window untouched.
void OstrelStudioController::applyBatteryObservation(const Json& record) {
  BatteryState& battery = state_.battery;
  std::optional<AcceptedBatteryReport> accepted =
      acceptBatteryReport(record, BatteryReportFacts{.captureActive = state_.receiver.captureActive(),
                                                     .identityInvalidated = battery.batteryIdentityInvalidated,
                                                     .levelObservedAt = battery.batteryObservedAt,
                                                     .errorObservedAt = battery.batteryErrorObservedAt,
                                                     .now = services_.clock.wallTime()});
  if (!accepted) return;
  // Level and error have separate slots, so an error does not erase the last known level. Each
  // slot's time is stored with its record, because it is handed back as a fact when the next
  // report is judged.
  if (accepted->slot == BatteryReportSlot::Level) {
    battery.batteryRecord = std::move(accepted->observation);
    battery.batteryObservedAt = accepted->observedAt;
  } else {
    battery.batteryErrorRecord = std::move(accepted->observation);
    battery.batteryErrorObservedAt = accepted->observedAt;
  }
  // Must follow the store above, since the presentation is built from the stored state and not
  // from the report.
  refreshBatteryPresentation();
}

// Replaces the whole state, so the records, their times and the invalidated mark return to their
// defaults together and no old time is left to judge new reports by.
void OstrelStudioController::resetBatteryObservation() {
  state_.battery = BatteryState{};
  refreshBatteryPresentation();
}

// Works the glow out afresh from the current state on each call; nothing is cached, so a change
// shows only once refreshSensorGlows runs.
OstrelSensorGlowState OstrelStudioController::currentSensorGlowState() const {
  const std::optional<OstrelDockPresenceSnapshot>& snapshot = state_.dock.dockSnapshot();
  const bool sensorLifted =
      snapshot && snapshot->hasUniqueDock() && snapshot->state == OstrelDockPresenceState::DockOnly;
  // There may be no dock snapshot yet. The three dock facts are then false, which rules out the
  // docked and ready glows, while the facts of the run can still give attention, transferring or
  // busy.
  return sensorGlowState(SensorGlowFacts{
      .automaticAcquisitionEnabled = state_.launch.automaticAcquisitionEnabled,
      .automaticFaulted = state_.automatic.faulted(),
      .readyRevokedByError = state_.cycle.readyRevokedByError(),
      .destinationFailed = state_.delivery.destinationFailed(),
      .phase = captureStatus_.phase(),
      .captureActive = state_.receiver.captureActive(),
      .postCaptureBusy = state_.presentation.postCaptureBusy(),
      .deliveryActive = state_.delivery.deliveryActive(),
      .automaticStreaming = state_.automatic.streaming(),
      .automaticContextCommitted = state_.automatic.contextCommitted(),
      .stopRequested = state_.receiver.stopRequested(),
      .automaticPaused = state_.automatic.paused(),
      .commandResponsePending = state_.cycle.commandResponsePending(),
      .uniqueDockAndSensor = snapshot && snapshot->hasUniqueDockAndSensor(),
      .uniqueDockSensorLifted = sensorLifted,
      .dockSettled = snapshot && snapshot->settled,
  });
}

void OstrelStudioController::refreshSensorGlows() { services_.presenter.setSensorGlowState(currentSensorGlowState()); }

void OstrelStudioController::refreshBatteryPresentation() {
  const BatteryState& battery = state_.battery;
  const std::optional<OstrelDockPresenceSnapshot>& snapshot = state_.dock.dockSnapshot();
  // The level goes with both its time and the current time, so its age can be judged at each
  // refresh. Seated here needs only the Docked state, whereas the glow asks the snapshot for a
  // unique dock and sensor.
  services_.presenter.showBatteryPresentation(batteryPresentation(BatteryPresentationFacts{
      .captureActive = state_.receiver.captureActive(),
      .stopRequested = state_.receiver.stopRequested(),
      .identityInvalidated = battery.batteryIdentityInvalidated,
      .levelRecord = battery.batteryRecord,
      .levelObservedAt = battery.batteryObservedAt,
      .errorRecord = battery.batteryErrorRecord,
      .sensorSeated = snapshot && snapshot->state == OstrelDockPresenceState::Docked,
      .now = services_.clock.wallTime(),
  }));
}

}  // namespace ostrel::studio
