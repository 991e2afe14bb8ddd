// The simulated bus: construction, the lock every public method takes, and
// what a test or the daemon can observe.

#include "platform/simulator/simulated_bus.h"

namespace ostrel::sim {

const char* roleName(SimRole role) { return role == SimRole::Dock ? "dock" : "sensor"; }

// The same clock goes in twice: as the Clock that gives the time, and as the ManualClock whose
// presence marks virtual time.
std::unique_ptr<SimulatedBus> SimulatedBus::withVirtualTime(ManualClock& clock, SimBusConfig config) {
  return std::make_unique<SimulatedBus>(clock, &clock, std::move(config));
}

std::unique_ptr<SimulatedBus> SimulatedBus::withRealTime(Clock& clock, SimBusConfig config) {
  return std::make_unique<SimulatedBus>(clock, nullptr, std::move(config));
}

// Works without the lock although it calls attachLocked(), since no other thread can reach the bus
// before construction ends.
SimulatedBus::SimulatedBus(Clock& clock, ManualClock* virtualClock, SimBusConfig config)
    : clock_(clock),
      virtualClock_(virtualClock),
      timing_(config.timing),
      imagePipeDrivesClock_(config.imagePipeDrivesClock) {
  Dock dock;
  dock.config = std::move(config.dock);
  dock.usb.role = SimRole::Dock;
  docks_.push_back(std::move(dock));
  // Attaches the element inside docks_, not the local that was moved from, so the attachment state
  // lands in the stored dock. The role must be set by then; the index keeps its default 0, which
  // matches this first element.
  attachLocked(docks_.back().usb);
  Sensor sensor;
  sensor.config = std::move(config.sensor);
  sensor.usb.role = SimRole::Sensor;
  sensor.docked = config.sensorStartsDocked;
  sensors_.push_back(std::move(sensor));
  // A sensor that starts undocked still exists at index 0 but has no USB attachment, so
  // stateJSON() reports its registry ID as 0.
  if (sensors_.back().docked) attachLocked(sensors_.back().usb);
}

SimulatedBus::~SimulatedBus() = default;

// ---------------------------------------------------------------------------
// Locking.

SimulatedBus::Lock SimulatedBus::enter() const {
  Lock lock(mutex_);
  changed_.wait(lock, [this] { return !batchRunsElsewhereLocked(); });
  return lock;
}

bool SimulatedBus::batchRunsElsewhereLocked() const {
  return runningActions_ && actionThread_ != std::this_thread::get_id();
}

// Doesn't tell a change from a time-out or a spurious wake-up, so callers must check their own
// condition again. The second wait has no time limit: a batch on another thread can hold the
// caller beyond `timeout`.
void SimulatedBus::waitForChangeLocked(Lock& lock, std::chrono::duration<double> timeout) const {
  changed_.wait_for(lock, timeout);
  changed_.wait(lock, [this] { return !batchRunsElsewhereLocked(); });
}

// ---------------------------------------------------------------------------
// Observation.

double SimulatedBus::now() const {
  // Inside a scripted action this is still the clock's time, while events the action causes are
  // timed from actionTime_.
  Lock lock = enter();
  return nowLocked();
}

std::vector<SimTranscriptEntry> SimulatedBus::transcript() const {
  // The result is copied before the lock is released, so the caller gets a snapshot that later
  // writes don't alter.
  Lock lock = enter();
  return transcript_;
}

bool SimulatedBus::waitForTranscript(const std::function<bool(const std::vector<SimTranscriptEntry>&)>& condition,
                                     double seconds) {
  Lock lock = enter();
  // `condition` runs with the lock held and so must not call the bus's public methods. It is
  // tested before the first wait, so zero seconds still checks once.
  return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                           [&] { return !batchRunsElsewhereLocked() && condition(transcript_); });
}

double SimulatedBus::maximumImageDeliveryLag() const {
  Lock lock = enter();
  return maximumImageDeliveryLag_;
}

std::vector<std::string> SimulatedBus::violations() const {
  Lock lock = enter();
  return violations_;
}

std::vector<std::uint32_t> SimulatedBus::commandsWritten(SimRole role) const {
  Lock lock = enter();
  std::vector<std::uint32_t> commands;
  for (const SimTranscriptEntry& entry : transcript_) {
    // A short write is left out even if it succeeded: 8 of 12 bytes transferred doesn't count.
    if (entry.kind == SimTranscriptEntry::Kind::Write && entry.role == role && entry.succeeded && entry.command &&
        entry.bytesTransferred == entry.bytes.size()) {
      commands.push_back(*entry.command);
    }
  }
  return commands;
}

std::vector<std::uint32_t> SimulatedBus::commandsWritten() const {
  Lock lock = enter();
  std::vector<std::uint32_t> commands;
  for (const SimTranscriptEntry& entry : transcript_) {
    if (entry.kind == SimTranscriptEntry::Kind::Write && entry.succeeded && entry.command &&
        entry.bytesTransferred == entry.bytes.size()) {
      commands.push_back(*entry.command);
    }
  }
  return commands;
}

Json SimulatedBus::stateJSON() {
  Lock lock = enter();
  // Due actions run first, so the state includes their effects. The lock is passed along because
  // scripted actions run without it.
  runDueActionsLocked(lock);
  Json state = Json::object();
  state["time"] = nowLocked();
  Json docks = Json::array();
  for (const Dock& dock : docks_) {
    docks.push_back({{"attached", dock.usb.attached},
                     {"deviceRegistryEntryID", dock.usb.attached ? dock.usb.deviceID : 0},
                     {"scanning", dock.scanning},
                     {"connected", dock.connected},
                     {"usbSerial", dock.config.usbSerial}});
  }
  Json sensors = Json::array();
  for (const Sensor& sensor : sensors_) {
    sensors.push_back({{"docked", sensor.docked},
                       {"deviceRegistryEntryID", sensor.usb.attached ? sensor.usb.deviceID : 0},
                       {"ready", sensor.ready},
                       {"imageInMemory", sensor.storedImage.has_value()},
                       {"sensorSerial", sensor.config.sensorSerial},
                       {"usbSerial", sensor.config.usbSerial}});
  }
  state["docks"] = std::move(docks);
  state["sensors"] = std::move(sensors);
  state["events"] = eventCounts_;
  state["transcriptEntries"] = transcript_.size();
  state["violations"] = violations_;
  return state;
}

}  // namespace ostrel::sim
