#pragma once

// The simulated dock and sensor: one device model that speaks the dock's and
// the sensor's USB protocol (command envelopes on 0x01 answered on 0x81,
// status, notification and battery frames, the image stream on 0x82, the
// docked memory image) and can be told what to do (dock, lift, become Ready,
// expose, redock) and which faults to show.
//
// Time: every event happens at a time of the bus's Clock. In virtual-time
// mode (a ManualClock) a read on a pipe that drives the clock returns at once:
// it advances the clock to the next scheduled event or by its time-out. The
// image pipe 0x82 is normally read by the receiver's reader thread; by default
// it does not drive the clock but waits for the command-side reads (and
// advanceTime()) to move time, and those in turn let the reader take what has
// become due before they move time further. A reader that announced itself
// through its pipe holds the clock until it waits in its next read, so a run
// is reproducible however the threads are scheduled. In real-time mode (the
// daemon) reads wait on the system clock.
//
// Every OUT transfer and alternate-setting change goes into the transcript,
// and the bus checks each write: once exposure evidence (a status frame with a
// flag of 0x040B, or any byte on 0x82) has been delivered on an opened
// interface, no command may be written on it again, except one 0x06
// completion request. Violations are listed by violations().
//
// The implementation is split by part: simulated_bus.cpp (construction,
// locking, observation), bus_schedule.cpp (scheduled actions and virtual
// time), bus_registry.cpp (attachments, the registry, opened interfaces),
// bus_pipes.cpp (the IN queues and transfers), bus_devices.cpp (the devices'
// answers and the wireless link) and bus_script.cpp (scripted actions, reply
// rules and transport faults).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "platform/simulator/bus_config.h"
#include "platform/simulator/bus_port.h"
#include "platform/simulator/image_frame_encoder.h"
#include "protocol/device_protocol.h"

namespace ostrel::sim {

struct SimTranscriptEntry {
  enum class Kind { Open, AlternateSetting, Write, Close, DescriptorRead };
  Kind kind = Kind::Write;
  double time = 0.0;
  SimRole role = SimRole::Dock;
  std::uint64_t deviceRegistryEntryID = 0;
  std::uint64_t handle = 0;
  std::uint8_t endpoint = 0;          // writes
  std::uint8_t alternateSetting = 0;  // alternate-setting changes
  std::vector<std::uint8_t> bytes;    // what the host asked to write
  std::size_t bytesTransferred = 0;
  bool succeeded = false;
  std::optional<std::uint32_t> command;  // when the bytes begin with an envelope header
  bool afterExposureEvidence = false;
  bool forbidden = false;
};

class SimulatedBus final : public SimulatedBusPort {
 public:
  // Virtual time: `clock` is the ManualClock the receiver under test uses.
  [[nodiscard]] static std::unique_ptr<SimulatedBus> withVirtualTime(ManualClock& clock, SimBusConfig config = {});
  // Real time (the daemon).
  [[nodiscard]] static std::unique_ptr<SimulatedBus> withRealTime(Clock& clock, SimBusConfig config = {});
  // Prefer the two factories above; `virtualClock` is null in real time.
  SimulatedBus(Clock& clock, ManualClock* virtualClock, SimBusConfig config);
  ~SimulatedBus() override;

  // ---- Scripting (each happens now; use after() to schedule).
  //
  // A scheduled action scripts the bus through these same methods. It runs
  // when the bus is next touched at or after its time, on the thread that
  // touched it; the actions due together form a batch, and no other thread
  // sees the bus until the whole batch has run.
  void after(double seconds, std::function<void(SimulatedBus&)> action);
  // Runs the actions that are due now (the daemon touches a quiet bus so).
  void runDueActions();
  void dockSensor(std::size_t sensor = 0);  // seat it (again): a new USB attachment
  void liftSensor(std::size_t sensor = 0);  // out of the dock: its USB device vanishes
  void setSensorReady(bool ready, std::size_t sensor = 0);
  void setSensorInRange(bool inRange, std::size_t sensor = 0);
  // An exposure: on the wireless link when connected, else only into memory.
  void expose(std::vector<std::uint8_t> payload, ImageStreamFaults faults = {});
  // An image in the sensor's memory; `faults` shape both of its downloads
  // (over the link after 0x72, docked after 0x4D) as they shape an exposure.
  void storeImage(std::vector<std::uint8_t> payload, std::size_t sensor = 0, ImageStreamFaults faults = {});
  void sendStatus(std::uint16_t flags, std::uint16_t errors,
                  std::uint32_t command = protocol::command::kStatusAlternate);
  void sendBattery(std::uint8_t level, std::uint32_t command = protocol::command::kBatteryLevel);
  void dropWirelessLink();  // 0x81 notification, link down
  // Any frame, now, on 0x81 of a device (a stale or unsolicited frame);
  // `repeat` copies of it go out back to back in one USB transfer, which a
  // host reads in as few reads as its buffer allows (a flood of frames).
  void injectCommandFrame(SimRole role, std::uint32_t command, std::vector<std::uint8_t> payload,
                          std::size_t repeat = 1);
  void injectImageBytes(SimRole role, std::vector<std::uint8_t> bytes);
  void unplugDock(std::size_t dock = 0);
  void plugDock(std::size_t dock = 0);
  std::size_t addDock(SimDockConfig config);                   // a second dock on the bus
  std::size_t addSensor(SimSensorConfig config, bool docked);  // a second sensor
  void addReplyRule(SimReplyRule rule);
  void addTransportFault(SimTransportFault fault);

  // ---- Events a scripted step may wait for, so that a scenario follows the
  // receiver instead of racing it. The bus notes two itself: kListeningEvent
  // when a host first reads the image pipe of a dock interface it opened (the
  // receiver armed its image reader and listens), and kReadyEvent whenever a
  // host has read a dock's status frame with the Ready flag and no error
  // flags. noteEvent() adds any other, such as a harness passing on the
  // receiver's progress ("cycle_waiting").
  static constexpr std::string_view kListeningEvent = "listening";
  static constexpr std::string_view kReadyEvent = "ready";
  void noteEvent(const std::string& name);
  // Runs `action` `seconds` after the `occurrence`-th event `name` since the
  // bus began (`seconds` from now when that many have happened already).
  void afterEvent(const std::string& name, unsigned occurrence, double seconds,
                  std::function<void(SimulatedBus&)> action);
  unsigned eventCount(const std::string& name) const;

  // Moves virtual time on by `seconds` for a host thread that waits (the
  // receiver's own sleeps), as a driving read that finds nothing moves it:
  // through each scheduled action's and each image byte's time, and at each
  // step and at the end only once the continuous image readers have taken
  // what is due and wait in their next read. In real time it just sleeps.
  void advanceTime(double seconds);

  // ---- Observation.
  std::vector<SimTranscriptEntry> transcript() const;
  std::vector<std::string> violations() const;
  // Waits, in real time and at most `seconds`, until the transcript satisfies
  // `condition` (for a test that watches another process or thread); false
  // when the time ran out first.
  [[nodiscard]] bool waitForTranscript(const std::function<bool(const std::vector<SimTranscriptEntry>&)>& condition,
                                       double seconds);
  // Command codes written successfully and in full to a device, in order.
  std::vector<std::uint32_t> commandsWritten(SimRole role) const;
  std::vector<std::uint32_t> commandsWritten() const;
  bool wirelessConnected();
  // The longest any image byte waited, in bus time, between becoming due and
  // being read: how faithfully a reader thread followed virtual time.
  double maximumImageDeliveryLag() const;
  [[nodiscard]] std::optional<std::uint64_t> deviceRegistryEntryID(SimRole role, std::size_t index = 0);
  [[nodiscard]] std::optional<std::uint64_t> interfaceRegistryEntryID(SimRole role, std::size_t index = 0);
  double now() const;
  Json stateJSON();

  // ---- SimulatedBusPort.
  [[nodiscard]] std::optional<SimRegistryListing> listRegistry(Error* error) override;
  [[nodiscard]] std::optional<std::uint64_t> registryGeneration(Error* error) override;
  [[nodiscard]] std::optional<std::uint64_t> openInterface(std::uint64_t interfaceEntryID, Error* error) override;
  [[nodiscard]] bool selectAlternateSetting(std::uint64_t handle, std::uint8_t setting, Error* error) override;
  [[nodiscard]] bool hasEndpoint(std::uint64_t handle, std::uint8_t endpoint, Error* error) override;
  [[nodiscard]] SimTransferResult transfer(std::uint64_t handle, std::uint8_t endpoint, std::span<std::uint8_t> data,
                                           double timeoutSeconds) override;
  void closeInterface(std::uint64_t handle) override;
  void noteContinuousReader(std::uint64_t handle, std::uint8_t endpoint, bool begins) override;
  [[nodiscard]] std::optional<OstrelUSBStandardDescriptors> readStandardDescriptors(std::uint64_t deviceEntryID,
                                                                                    Error* error) override;

 private:
  using Lock = std::unique_lock<std::mutex>;

  struct Chunk {
    double availableAt = 0.0;
    std::vector<std::uint8_t> bytes;
    bool exposureEvidence = false;
    bool readyStatus = false;  // a status frame with Ready and no error flags
  };
  struct Pipe {
    std::deque<Chunk> chunks;  // ordered by availableAt
    int readsInProgress = 0;
    int continuousReaders = 0;  // readers that said they keep reading (image pipe)
    std::chrono::steady_clock::time_point lastReadEnded{};
  };
  struct Attachment {  // one USB attachment of a dock or a sensor
    SimRole role = SimRole::Dock;
    std::size_t index = 0;
    std::uint64_t deviceID = 0;
    std::uint64_t interfaceID = 0;
    std::uint64_t otherInterfaceID = 0;  // interface 0, which no tool uses
    bool attached = false;
  };
  struct Handle {
    std::uint64_t id = 0;
    SimRole role = SimRole::Dock;
    std::size_t index = 0;
    std::uint64_t deviceID = 0;
    std::uint8_t alternateSetting = 0;
    bool open = true;
    bool evidenceDelivered = false;
    bool completionRequestWritten = false;
    bool imagePipeRead = false;
    Pipe in81;
    Pipe in82;
  };
  struct Dock {
    SimDockConfig config;
    Attachment usb;
    bool scanning = false;
    double scanEndsAt = 0.0;
    bool connected = false;
    bool connectionFresh = false;
    // When the last reply the dock owes (a late one included) goes out: it
    // answers in order, so a status it is asked for follows that reply.
    double repliesOwedUntil = 0.0;
    std::optional<std::size_t> linkedSensor;
  };
  struct Sensor {
    SimSensorConfig config;
    Attachment usb;
    bool docked = true;
    bool ready = false;
    bool inRange = true;
    std::optional<std::vector<std::uint8_t>> storedImage;
    ImageStreamFaults storedImageFaults;
    bool storedEarlyBytesPending = false;  // the docked download's early bytes are still to go out
  };
  // Exactly one of the two is set. A scripted action uses the public methods
  // and so runs without the lock; a device event (a scan that finds its
  // partner or gives up) is the model's own and runs with it.
  struct ScheduledAction {
    double time = 0.0;
    std::uint64_t order = 0;
    std::function<void(SimulatedBus&)> scripted;
    std::function<void()> deviceEvent;
  };
  struct EventWait {
    std::string name;
    unsigned occurrence = 1;
    double delay = 0.0;
    std::function<void(SimulatedBus&)> action;
  };
  struct WithheldTail {
    std::vector<std::uint8_t> bytes;
    bool pending = false;
  };

  // Seconds of bus time closer than this count as the same moment.
  static constexpr double kTimeEpsilon = 1e-7;
  // Real time a passive read waits for the clock to move before it times out.
  static constexpr double kPassiveReadIdleSeconds = 0.005;
  // Real time a driving read waits for an image reader that did not say it
  // keeps reading to take what is due.
  static constexpr double kReaderCatchUpLimitSeconds = 1.0;
  // Real time a driving read waits for a continuous image reader to come back
  // to its pipe. It always does unless something holds it (a fault of the
  // harness, which the bus then lists as a violation).
  static constexpr double kContinuousReaderLimitSeconds = 30.0;
  // A reader that read this recently (real time) is still reading.
  static constexpr double kReaderRecentSeconds = 0.05;

  // ---- Locking (simulated_bus.cpp). Every public method takes the lock with
  // enter() and works through the members below, all of which expect it held.
  // enter() and waitForChangeLocked() also wait while a batch of scheduled
  // actions runs on another thread, so that no thread sees half a batch.
  Lock enter() const;
  bool batchRunsElsewhereLocked() const;
  void waitForChangeLocked(Lock& lock, std::chrono::duration<double> timeout) const;

  // ---- Schedule (bus_schedule.cpp).
  double nowLocked() const { return clock_.monotonicSeconds(); }
  // The time new events are timed from: the running action's, else now.
  double eventTimeLocked() const { return runningActions_ ? actionTime_ : nowLocked(); }
  void runDueActionsLocked(Lock& lock);
  // The heap order of the schedule: the earliest time first, then the order of scheduling.
  static bool runsLater(const ScheduledAction& left, const ScheduledAction& right);
  void scheduleLocked(double time, std::function<void(SimulatedBus&)> action);
  void scheduleDeviceEventLocked(double time, std::function<void()> event);
  std::optional<double> nextActionTimeLocked() const;
  void noteEventLocked(const std::string& name);
  bool pipeDrivesClock(std::uint8_t endpoint) const;
  bool imageReaderActiveLocked(const Pipe& pipe) const;
  // Whether time must not move yet: a continuous reader has bytes due or is
  // between two reads, or a reader that did not say so is reading with bytes due.
  bool imageReaderHoldsClockLocked(const Handle& handle, double current) const;
  // The earliest time after now at which image bytes fall due for a reader
  // that is there to take them.
  std::optional<double> nextPassiveImageTimeLocked() const;
  void advanceClockToLocked(Lock& lock, double time);
  void letImageReadersCatchUpLocked(Lock& lock);

  // ---- Registry (bus_registry.cpp).
  // The USB attachment of a device, when it exists and is attached.
  const Attachment* attachedUSBLocked(SimRole role, std::size_t index) const;
  void attachLocked(Attachment& usb);
  void detachLocked(Attachment& usb);
  [[nodiscard]] Handle* findHandleLocked(std::uint64_t id, Error* error);
  Handle* openHandleForLocked(SimRole role, std::size_t index);

  // ---- Pipes (bus_pipes.cpp).
  void enqueueLocked(SimRole role, std::size_t index, std::uint8_t endpoint, double at, std::vector<std::uint8_t> bytes,
                     bool merge = false);
  void enqueueFrameLocked(SimRole role, std::size_t index, double at, std::uint32_t command,
                          std::span<const std::uint8_t> payload);
  SimTransferResult readLocked(Lock& lock, Handle& handle, std::uint8_t endpoint, std::span<std::uint8_t> data,
                               double timeoutSeconds);
  SimTransferResult writeLocked(Lock& lock, Handle& handle, std::span<std::uint8_t> data, double timeoutSeconds);
  // Waits without moving virtual time until `time`; false when virtual time
  // stood still too long (nobody drives it any more).
  bool waitPassivelyUntilLocked(Lock& lock, double time);
  void recordTranscriptLocked(SimTranscriptEntry entry);

  // ---- Devices and the wireless link (bus_devices.cpp).
  void handleCommandLocked(Handle& handle, std::uint32_t command, std::span<const std::uint8_t> payload);
  std::optional<std::vector<std::uint8_t>> dockReplyLocked(std::size_t dock, std::uint32_t command,
                                                           std::span<const std::uint8_t> payload, double& extraDelay);
  std::optional<std::vector<std::uint8_t>> sensorReplyLocked(std::size_t sensor, std::uint32_t command,
                                                             std::span<const std::uint8_t> payload);
  std::uint16_t sensorFlags(const Sensor& sensor) const;
  // The linked sensor's status frame from the dock at `at` (or after the
  // replies it still owes), with the flags of then.
  void sendLinkedSensorStatusLocked(std::size_t dock, double at);
  void startScanLocked(std::size_t dock);
  void connectWhenFoundLocked(std::size_t dock);
  void linkUpLocked(std::size_t dock, std::size_t sensor);
  void linkDownLocked(std::size_t dock, bool notify);
  std::optional<std::size_t> liftedSensorInRangeLocked() const;
  bool paired(const Dock& dock, const Sensor& sensor) const;

  // ---- Scripted actions, rules and faults (bus_script.cpp).
  void exposeLocked(std::vector<std::uint8_t> payload, const ImageStreamFaults& faults);
  // The encoding of an image stream on a device's 0x82.
  static ImageFrameEncoding streamEncoding(SimRole role, const ImageStreamFaults& faults);
  // Queues the first `faults.earlyBytes` stream bytes on 0x82 at `at`.
  void sendEarlyImageBytesLocked(SimRole role, std::size_t index, double at, const std::vector<std::uint8_t>& payload,
                                 const ImageStreamFaults& faults);
  // Queues the frames of `payload` on 0x82 from `start`, less the early bytes
  // already sent; answers when the last one is due.
  double streamImageLocked(SimRole role, std::size_t index, double start, const std::vector<std::uint8_t>& payload,
                           const ImageStreamFaults& faults);
  std::optional<SimReplyRule> takeReplyRuleLocked(SimRole role, std::uint32_t command);
  std::optional<SimTransportFault> takeTransportFaultLocked(SimRole role, std::uint8_t endpoint);

  Clock& clock_;
  ManualClock* virtualClock_;
  SimTiming timing_;
  bool imagePipeDrivesClock_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Dock> docks_;
  std::vector<Sensor> sensors_;
  std::map<std::uint64_t, Handle> handles_;
  std::vector<ScheduledAction> actions_;  // a heap, earliest (time, order) first
  std::vector<SimReplyRule> replyRules_;
  std::vector<SimTransportFault> transportFaults_;
  std::vector<SimTranscriptEntry> transcript_;
  std::vector<std::string> violations_;
  WithheldTail withheldTail_;
  std::map<std::string, unsigned> eventCounts_;
  std::vector<EventWait> eventWaits_;
  // Registry identifiers start above 32 bits so that every reader keeps all 64.
  std::uint64_t nextRegistryID_ = 0x100000401ull;
  std::uint64_t nextHandle_ = 1;
  std::uint64_t nextActionOrder_ = 0;
  std::uint64_t registryGeneration_ = 1;
  double actionTime_ = 0.0;  // time of the action being run (events it causes are timed from it)
  bool runningActions_ = false;
  std::thread::id actionThread_{};  // the thread running the batch, while runningActions_
  std::atomic<int> imageReadsEntering_{0};
  double maximumImageDeliveryLag_ = 0.0;
};

}  // namespace ostrel::sim
