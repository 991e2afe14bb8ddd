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
// it does not drive the clock but waits for the command-side reads to move
// time, and those in turn let the reader take what has become due before they
// move time further, so a run is reproducible. In real-time mode (the daemon)
// reads wait on the system clock.
//
// Every OUT transfer and alternate-setting change goes into the transcript,
// and the bus checks each write: once exposure evidence (a status frame with a
// flag of 0x040B, or any byte on 0x82) has been delivered on an opened
// interface, no command may be written on it again, except one 0x06
// completion request. Violations are listed by violations().

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <vector>

#include "common/clock.h"
#include "platform/simulator/bus_port.h"
#include "platform/simulator/image_frame_encoder.h"

namespace ostrel::sim {

enum class SimRole { Dock, Sensor };
const char* roleName(SimRole role);

using RadioAddress = std::array<std::uint8_t, 6>;

// Status flag words of the sensor.
inline constexpr std::uint16_t kStatusExposure = 0x0001;
inline constexpr std::uint16_t kStatusIdle = 0x0004;
inline constexpr std::uint16_t kStatusImageDone = 0x0010;
inline constexpr std::uint16_t kStatusReady = 0x0020;
inline constexpr std::uint16_t kStatusImageInMemory = 0x0200;
inline constexpr std::uint16_t kStatusTransferActive = 0x0400;
inline constexpr std::uint16_t kStatusTransferComplete = 0x0800;
inline constexpr std::uint16_t kExposureEvidenceMask = 0x040B;

// How a device answers standard descriptor reads (the inspection).
struct SimDescriptorBehaviour {
  bool openFails = false;                 // opening the device is refused (access denied)
  bool configurationUnavailable = false;  // the configuration descriptor request stalls
  std::optional<std::vector<std::uint8_t>> configuration{};  // sent instead of the device's own
};

struct SimDockConfig {
  std::string usbSerial = "OSTDOCK0001";
  RadioAddress selfAddress = {0x0a, 0x0a, 0xf0, 0x05, 0x00, 0x01};
  RadioAddress peerAddress = {0x0a, 0x0a, 0xf0, 0x06, 0x00, 0x01};
  Json interfacePropertyOverrides = Json::object();  // replaces registry properties of interface 5
  Json devicePropertyOverrides = Json::object();     // replaces registry properties of the device
  SimDescriptorBehaviour descriptors{};
};

struct SimSensorConfig {
  std::string usbSerial = "OSTSENSOR0001";
  std::string sensorSerial = "S0000001";
  RadioAddress selfAddress = {0x0a, 0x0a, 0xf0, 0x06, 0x00, 0x01};
  RadioAddress peerAddress = {0x0a, 0x0a, 0xf0, 0x05, 0x00, 0x01};
  std::string modelText = "OSTREL IOS      ";     // reply bytes 0-15
  std::string infoText = "IOS WIRELESS 01 ";      // reply bytes 16-31
  std::string roleText = "KTRV-M5         ";      // reply bytes 32-47
  std::string firmwareText = "FW 1.0.0";          // reply bytes 48-55
  std::uint8_t batteryLevel = 80;
  Json interfacePropertyOverrides = Json::object();
  Json devicePropertyOverrides = Json::object();
  SimDescriptorBehaviour descriptors{};
};

// Device timings, all in seconds of the bus's clock.
struct SimTiming {
  double replyDelay = 0.002;            // a reply after its request
  double scanConnectDelay = 0.6;        // scan start to link up (sensor lifted and paired)
  double scanDuration = 8.0;            // a scan without a partner gives up
  double freshFlagsReplyDelay = 0.45;   // first 0x3F after link-up: 0x80 at once, reply this late
  double statusDelay = 0.03;            // 0x2A accepted to the status frame
  double exposureToTransfer = 0.1;      // exposure status to transfer status
  double transferToFirstFrame = 0.05;
  double frameChunkInterval = 0.001;    // between USB transfers of image frames
  std::size_t framesPerChunk = 16;      // frames per USB transfer on 0x82
  double transferCompleteDelay = 0.05;  // last frame to the 0x0A14 status
  double postTransferReadyDelay = 0.3;  // 0x0A14 to the next 0x0224 Ready
};

// How the device answers the next request(s) of one command.
struct SimReplyRule {
  SimRole role = SimRole::Dock;
  std::uint32_t command = 0;
  unsigned count = 1;          // requests this rule applies to; 0 = every one
  bool withhold = false;       // no reply at all
  double delay = 0.0;          // extra delay before the reply
  std::vector<std::size_t> splitAt{};  // the reply's bytes are cut here into separate USB transfers
  double splitDelay = 0.0;     // between the parts
  unsigned duplicates = 0;     // the same reply again, this many times
  bool mergeWithPending = false;  // joined to what is still waiting on 0x81 into one transfer
  std::optional<std::vector<std::uint8_t>> payload{};  // a different reply payload
  std::optional<std::uint32_t> replyCommand{};       // a different reply command code
  std::vector<std::vector<std::uint8_t>> framesBefore{};  // whole frames sent ahead of the reply, same transfer
};

enum class SimTransportFaultKind {
  ReadTimeout,                 // no data although some is due
  ReadTimeoutWithPartialData,  // `bytes` bytes of what is due, reported as a time-out
  ReadIOError,
  ReadStall,
  WriteTimeout,
  WriteShort,                  // only `bytes` bytes reach the device; success is reported
  WriteIOError,
};

struct SimTransportFault {
  SimRole role = SimRole::Dock;
  std::uint8_t endpoint = 0x81;
  SimTransportFaultKind kind = SimTransportFaultKind::ReadTimeout;
  unsigned count = 1;
  std::size_t bytes = 0;
};

struct SimTranscriptEntry {
  enum class Kind { Open, AlternateSetting, Write, Close, DescriptorRead };
  Kind kind = Kind::Write;
  double time = 0.0;
  SimRole role = SimRole::Dock;
  std::uint64_t deviceRegistryEntryID = 0;
  std::uint64_t handle = 0;
  std::uint8_t endpoint = 0;           // writes
  std::uint8_t alternateSetting = 0;   // alternate-setting changes
  std::vector<std::uint8_t> bytes;     // what the host asked to write
  std::size_t bytesTransferred = 0;
  bool succeeded = false;
  std::optional<std::uint32_t> command;  // when the bytes begin with an envelope header
  bool afterExposureEvidence = false;
  bool forbidden = false;
};

struct SimBusConfig {
  SimDockConfig dock;
  SimSensorConfig sensor;
  SimTiming timing;
  bool sensorStartsDocked = true;
  bool imagePipeDrivesClock = false;  // virtual time: let 0x82 reads move the clock too
};

class SimulatedBus final : public SimulatedBusPort {
 public:
  // Virtual time: `clock` is the ManualClock the receiver under test uses.
  static std::unique_ptr<SimulatedBus> withVirtualTime(ManualClock& clock, SimBusConfig config = {});
  // Real time (the daemon).
  static std::unique_ptr<SimulatedBus> withRealTime(Clock& clock, SimBusConfig config = {});
  // Prefer the two factories above; `virtualClock` is null in real time.
  SimulatedBus(Clock& clock, ManualClock* virtualClock, SimBusConfig config);
  ~SimulatedBus() override;

  // ---- Scripting (each happens now; use after() to schedule).
  void after(double seconds, std::function<void(SimulatedBus&)> action);
  void dockSensor(std::size_t sensor = 0);  // seat it (again): a new USB attachment
  void liftSensor(std::size_t sensor = 0);  // out of the dock: its USB device vanishes
  void setSensorReady(bool ready, std::size_t sensor = 0);
  void setSensorInRange(bool inRange, std::size_t sensor = 0);
  // An exposure: on the wireless link when connected, else only into memory.
  void expose(std::vector<std::uint8_t> payload, ImageStreamFaults faults = {});
  void storeImage(std::vector<std::uint8_t> payload, std::size_t sensor = 0);
  void sendStatus(std::uint16_t flags, std::uint16_t errors, std::uint32_t command = 0xB1);
  void sendBattery(std::uint8_t level, std::uint32_t command = 0x90);
  void dropWirelessLink();  // 0x81 notification, link down
  // Any frame, now, on 0x81 of a device (a stale or unsolicited frame).
  void injectCommandFrame(SimRole role, std::uint32_t command, std::vector<std::uint8_t> payload);
  void injectImageBytes(SimRole role, std::vector<std::uint8_t> bytes);
  void unplugDock(std::size_t dock = 0);
  void plugDock(std::size_t dock = 0);
  std::size_t addDock(SimDockConfig config);        // a second dock on the bus
  std::size_t addSensor(SimSensorConfig config, bool docked);  // a second sensor
  void addReplyRule(SimReplyRule rule);
  void addTransportFault(SimTransportFault fault);

  // ---- Observation.
  std::vector<SimTranscriptEntry> transcript() const;
  std::vector<std::string> violations() const;
  // Waits, in real time and at most `seconds`, until the transcript satisfies
  // `condition` (for a test that watches another process or thread).
  bool waitForTranscript(const std::function<bool(const std::vector<SimTranscriptEntry>&)>& condition, double seconds);
  // Command codes written successfully and in full to a device, in order.
  std::vector<std::uint32_t> commandsWritten(SimRole role) const;
  std::vector<std::uint32_t> commandsWritten() const;
  bool wirelessConnected();
  // The longest any image byte waited, in bus time, between becoming due and
  // being read: how faithfully a reader thread followed virtual time.
  double maximumImageDeliveryLag() const;
  std::optional<std::uint64_t> deviceRegistryEntryID(SimRole role, std::size_t index = 0);
  std::optional<std::uint64_t> interfaceRegistryEntryID(SimRole role, std::size_t index = 0);
  double now() const;
  Json stateJSON();

  // ---- SimulatedBusPort.
  std::optional<SimRegistryListing> listRegistry(Error* error) override;
  std::optional<std::uint64_t> registryGeneration(Error* error) override;
  std::optional<std::uint64_t> openInterface(std::uint64_t interfaceEntryID, Error* error) override;
  bool selectAlternateSetting(std::uint64_t handle, std::uint8_t setting, Error* error) override;
  bool hasEndpoint(std::uint64_t handle, std::uint8_t endpoint, Error* error) override;
  SimTransferResult transfer(std::uint64_t handle, std::uint8_t endpoint, std::span<std::uint8_t> data,
                             double timeoutSeconds) override;
  void closeInterface(std::uint64_t handle) override;
  std::optional<OstrelUSBStandardDescriptors> readStandardDescriptors(std::uint64_t deviceEntryID,
                                                                      Error* error) override;

 private:
  struct Chunk {
    double availableAt = 0.0;
    std::vector<std::uint8_t> bytes;
    bool exposureEvidence = false;
  };
  struct Pipe {
    std::deque<Chunk> chunks;  // ordered by availableAt
    int readsInProgress = 0;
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
    std::optional<std::size_t> linkedSensor;
  };
  struct Sensor {
    SimSensorConfig config;
    Attachment usb;
    bool docked = true;
    bool ready = false;
    bool inRange = true;
    bool exposing = false;
    std::optional<std::vector<std::uint8_t>> storedImage;
  };
  struct ScheduledAction {
    double time;
    std::uint64_t order;
    std::function<void(SimulatedBus&)> action;
    bool operator>(const ScheduledAction& other) const {
      return time != other.time ? time > other.time : order > other.order;
    }
  };
  struct WithheldTail {
    std::vector<std::uint8_t> bytes;
    bool pending = false;
  };

  // All below run with mutex_ held.
  double nowLocked() const { return clock_.monotonicSeconds(); }
  void runDueActions();
  void scheduleAt(double time, std::function<void(SimulatedBus&)> action);
  std::optional<double> nextActionTime() const;
  // The USB attachment of a device, when it exists and is attached (lock held).
  const Attachment* attachedUSB(SimRole role, std::size_t index) const;
  void attach(Attachment& usb);
  void detach(Attachment& usb);
  Handle* findHandle(std::uint64_t id, Error* error);
  Handle* openHandleFor(SimRole role, std::size_t index);
  void enqueue(SimRole role, std::size_t index, std::uint8_t endpoint, double at, std::vector<std::uint8_t> bytes,
               bool merge = false);
  void enqueueFrame(SimRole role, std::size_t index, double at, std::uint32_t command,
                    std::span<const std::uint8_t> payload);
  void handleCommand(Handle& handle, std::uint32_t command, std::span<const std::uint8_t> payload);
  std::optional<std::vector<std::uint8_t>> dockReply(std::size_t dock, std::uint32_t command,
                                                     std::span<const std::uint8_t> payload, double& extraDelay);
  std::optional<std::vector<std::uint8_t>> sensorReply(std::size_t sensor, std::uint32_t command,
                                                       std::span<const std::uint8_t> payload);
  void sendReply(Handle& handle, std::uint32_t command, std::vector<std::uint8_t> payload, double delay);
  std::optional<SimReplyRule> takeReplyRule(SimRole role, std::uint32_t command);
  std::optional<SimTransportFault> takeTransportFault(SimRole role, std::uint8_t endpoint);
  void startScan(std::size_t dock);
  void linkUp(std::size_t dock, std::size_t sensor);
  void linkDown(std::size_t dock, bool notify);
  std::optional<std::size_t> liftedSensorInRange() const;
  std::uint16_t sensorFlags(const Sensor& sensor) const;
  // Queues the frames of `payload` on 0x82 from `start`; answers when the last one is due.
  double streamImage(SimRole role, std::size_t index, double start, const std::vector<std::uint8_t>& payload,
                     const ImageStreamFaults& faults, bool opaqueSequence);
  double eventTime() const { return runningActions_ ? actionTime_ : nowLocked(); }
  bool paired(const Dock& dock, const Sensor& sensor) const;
  void connectWhenFound(std::size_t dock);
  void exposeLocked(std::vector<std::uint8_t> payload, const ImageStreamFaults& faults);
  void recordTranscript(SimTranscriptEntry entry);
  SimTransferResult readLocked(std::unique_lock<std::recursive_mutex>& lock, Handle& handle, std::uint8_t endpoint,
                               std::span<std::uint8_t> data, double timeoutSeconds);
  SimTransferResult writeLocked(Handle& handle, std::span<std::uint8_t> data, double timeoutSeconds);
  void advanceClockTo(std::unique_lock<std::recursive_mutex>& lock, double time);
  void letImageReadersCatchUp(std::unique_lock<std::recursive_mutex>& lock);
  bool pipeDrivesClock(std::uint8_t endpoint) const;
  bool imageReaderActive(const Pipe& pipe) const;
  std::optional<double> nextPassiveImageTime() const;

  Clock& clock_;
  ManualClock* virtualClock_;
  SimTiming timing_;
  bool imagePipeDrivesClock_;
  mutable std::recursive_mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<Dock> docks_;
  std::vector<Sensor> sensors_;
  std::map<std::uint64_t, Handle> handles_;
  std::priority_queue<ScheduledAction, std::vector<ScheduledAction>, std::greater<>> actions_;
  std::vector<SimReplyRule> replyRules_;
  std::vector<SimTransportFault> transportFaults_;
  std::vector<SimTranscriptEntry> transcript_;
  std::vector<std::string> violations_;
  WithheldTail withheldTail_;
  std::uint64_t nextRegistryID_ = 0x100000401ull;
  std::uint64_t nextHandle_ = 1;
  std::uint64_t nextActionOrder_ = 0;
  std::uint64_t registryGeneration_ = 1;
  double actionTime_ = 0.0;  // time of the action being run (events it causes are timed from it)
  bool runningActions_ = false;
  std::atomic<int> imageReadsEntering_{0};
  double maximumImageDeliveryLag_ = 0.0;
};

}  // namespace ostrel::sim
