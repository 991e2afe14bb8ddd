// The standards-only USB inspection against the simulated dock and sensor.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "platform/simulator/simulated_bus.h"
#include "platform/simulator/simulated_usb_host.h"
#include "platform/simulator/simulator_server.h"
#include "receiver/diagnostics/usb_inspection.h"
#include "receiver/main/receiver_commands.h"
#include "tests/platform/fake_usb_host.h"

namespace ostrel::receiver {
namespace {

using sim::SimRole;
using sim::SimTranscriptEntry;

// Runs the USB inspection against simulated devices and checks the JSON report, the status and the
// requests made. Most tests adjust a bus configuration, build SimulatedDevices from it and pass
// its host to the inspection directly; one uses a fake host that refuses enumeration. The command
// tests instead serve a simulated bus from a background thread and reach it through an environment
// variable, capturing what the command prints. Status 0 goes with a complete inspection, 2 with a
// report that is incomplete, and 1 with no report at all.
struct SimulatedDevices {
  explicit SimulatedDevices(sim::SimBusConfig config = {})
      : bus(sim::SimulatedBus::withVirtualTime(clock, std::move(config))), host(sim::makeSimulatedUSBHost(*bus)) {}

  // Declaration order matters: the bus is built from the clock and the host from the bus, and
  // members are constructed in this order and destroyed in reverse.
  ManualClock clock;
  std::unique_ptr<sim::SimulatedBus> bus;
  std::unique_ptr<OstrelUSBHost> host;
};

// The total of 57 is one header of 9, three interface records of 9 and three endpoints of 7. There
// are three interface records for two interfaces because interface 5 appears once per alternate
// setting, and its endpoints exist only in setting 1.
const Json kDockDescriptors = Json::array({
    {{"type", "configuration"},
     {"value", 1},
     {"interfaces", 2},
     {"attributes", 0x80},
     {"maxPowerMilliAmps", 500},
     {"totalLength", 57}},
    {{"type", "interface"},
     {"number", 0},
     {"alternateSetting", 0},
     {"endpoints", 0},
     {"class", 0xFF},
     {"subclass", 0},
     {"protocol", 0}},
    {{"type", "interface"},
     {"number", 5},
     {"alternateSetting", 0},
     {"endpoints", 0},
     {"class", 0xFF},
     {"subclass", 0},
     {"protocol", 0}},
    {{"type", "interface"},
     {"number", 5},
     {"alternateSetting", 1},
     {"endpoints", 3},
     {"class", 0xFF},
     {"subclass", 0},
     {"protocol", 0}},
    {{"type", "endpoint"}, {"address", 0x01}, {"attributes", 2}, {"maxPacketSize", 512}, {"interval", 0}},
    {{"type", "endpoint"}, {"address", 0x81}, {"attributes", 2}, {"maxPacketSize", 512}, {"interval", 0}},
    {{"type", "endpoint"}, {"address", 0x82}, {"attributes", 2}, {"maxPacketSize", 512}, {"interval", 0}},
});

TEST(USBInspection, ReadsTheDockAndTheSensorWithDescriptorRequestsOnly) {
  SimulatedDevices devices;
  const DiagnosticOutcome outcome = OstrelInspectUSBDevices(*devices.host);
  ASSERT_EQ(outcome.status, 0) << outcome.message;
  const Json& report = *outcome.report;
  EXPECT_EQ(report["schemaVersion"], 1);
  EXPECT_EQ(report["operation"], "standards-only-usb-inspection");
  EXPECT_EQ(report["vendorRequestsSent"], false);
  EXPECT_EQ(report["deviceCount"], 2);
  EXPECT_EQ(report["inspectionComplete"], true);
  ASSERT_EQ(report["devices"].size(), 2u);

  const Json& dock = report["devices"][0];
  // Compared as a whole object, so an unexpected key, such as an error field on a device that was
  // read without trouble, fails as well.
  EXPECT_EQ(dock, (Json{{"vendorID", "0x0A0A"},
                        {"productID", "0xF005"},
                        {"role", "docking-station"},
                        {"product", "Quenth Docking Station"},
                        {"usbSerial", "redacted"},
                        {"opened", true},
                        {"usbRelease", "0x0200"},
                        {"deviceRelease", "0x0100"},
                        {"maxControlPacketSize", 64},
                        {"configurationCount", 1},
                        {"descriptors", kDockDescriptors},
                        {"descriptorParseComplete", true}}));
  const Json& sensor = report["devices"][1];
  EXPECT_EQ(sensor["productID"], "0xF006");
  EXPECT_EQ(sensor["role"], "wireless-image");
  EXPECT_EQ(sensor["product"], "Quenth Wireless Sensor");
  EXPECT_EQ(sensor["descriptors"][0]["maxPowerMilliAmps"], 100);
  EXPECT_EQ(sensor["descriptorParseComplete"], true);
  // Searches the entire serialized report, so the serial may not turn up under some other key
  // either.
  EXPECT_EQ(report.dump().find("OSTSENSOR"), std::string::npos) << "serials stay redacted";

  // One descriptor reading per device; no interface opened, nothing written.
  const std::vector<SimTranscriptEntry> transcript = devices.bus->transcript();
  ASSERT_EQ(transcript.size(), 2u);
  for (const SimTranscriptEntry& entry : transcript) EXPECT_EQ(entry.kind, SimTranscriptEntry::Kind::DescriptorRead);
  EXPECT_EQ(transcript[0].role, SimRole::Dock);
  EXPECT_EQ(transcript[1].role, SimRole::Sensor);
  EXPECT_TRUE(devices.bus->violations().empty());
}

// An incomplete inspection still delivers its report, with status 2. Completeness takes more than
// readable devices: two docks and no sensor, or a dock alone, are incomplete even though the dock
// itself parsed fully.
TEST(USBInspection, IncompleteInspections) {
  struct Case {
    const char* name;
    std::function<void(sim::SimBusConfig&)> configure;
    std::size_t deviceCount;
    // Receives the report's device array, with the dock at index 0 and the sensor, when listed, at
    // index 1.
    std::function<void(const Json& devices)> check;
  };
  const std::vector<Case> cases = {
      {"dock only", [](sim::SimBusConfig& c) { c.sensorStartsDocked = false; }, 1,
       [](const Json& devices) {
         EXPECT_EQ(devices[0]["productID"], "0xF005");
         EXPECT_EQ(devices[0]["descriptorParseComplete"], true);
       }},
      {"sensor cannot be opened", [](sim::SimBusConfig& c) { c.sensor.descriptors.openFails = true; }, 2,
       [](const Json& devices) {
         const Json& sensor = devices[1];
         EXPECT_EQ(sensor["opened"], false);
         EXPECT_EQ(sensor["openError"], "The simulated device refused to be opened.");
         EXPECT_EQ(sensor["openErrorDomain"], "OstrelUSBHost");
         EXPECT_EQ(sensor["openErrorCode"], static_cast<int>(USBHostErrorCode::AccessDenied));
         EXPECT_FALSE(sensor.contains("openFailureReason"));
         // Fields that could not be read are left out, not set to null, so a reader of the report
         // has to test for the key.
         for (const char* absent : {"descriptors", "descriptorError", "usbRelease", "descriptorParseComplete"}) {
           EXPECT_FALSE(sensor.contains(absent)) << absent;
         }
         // One device that cannot be opened does not end the inspection; the other is still
         // opened.
         EXPECT_EQ(devices[0]["opened"], true);
       }},
      {"configuration descriptor unavailable",
       [](sim::SimBusConfig& c) { c.dock.descriptors.configurationUnavailable = true; }, 2,
       [](const Json& devices) {
         EXPECT_EQ(devices[0]["opened"], true);
         // The device descriptor's fields survive a failed configuration request. The record then
         // has descriptorError in place of descriptors.
         EXPECT_EQ(devices[0]["usbRelease"], "0x0200");
         EXPECT_EQ(devices[0]["descriptorError"], "The configuration descriptor request stalled.");
         EXPECT_FALSE(devices[0].contains("descriptors"));
       }},
      {"last descriptor runs past wTotalLength",
       [](sim::SimBusConfig& c) {
         // The header announces 18 bytes but the array holds 17: the interface descriptor at
         // offset 9 claims 9 bytes and has 8. It is therefore recorded as invalid with offset 9
         // and length 9.
         c.sensor.descriptors.configuration =
             std::vector<std::uint8_t>{9, 2, 18, 0, 1, 1, 0, 0x80, 50, 9, 4, 5, 0, 0, 0xFF, 0, 0};
       },
       2,
       [](const Json& devices) {
         EXPECT_EQ(devices[1]["descriptorParseComplete"], false);
         EXPECT_EQ(devices[1]["descriptors"].back(), (Json{{"type", "invalid"}, {"offset", 9}, {"length", 9}}));
       }},
      {"two docks",
       [](sim::SimBusConfig& c) {
         // The second device keeps everything else of the sensor, so its role here follows from
         // the product ID alone.
         c.sensor.devicePropertyOverrides = {{"idProduct", 0xF005}};
       },
       2, [](const Json& devices) { EXPECT_EQ(devices[1]["role"], "docking-station"); }},
      {"another maker's device is not listed",
       [](sim::SimBusConfig& c) {
         // The vendor ID decides whether a device is listed. With the sensor gone from the list,
         // the count drops to 1 and the inspection is incomplete.
         c.sensor.devicePropertyOverrides = {{"idVendor", 0x1D6B}};
       },
       1, [](const Json& devices) { EXPECT_EQ(devices[0]["productID"], "0xF005"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimBusConfig config;
    c.configure(config);
    SimulatedDevices devices(config);
    const DiagnosticOutcome outcome = OstrelInspectUSBDevices(*devices.host);
    EXPECT_EQ(outcome.status, 2);
    ASSERT_TRUE(outcome.report);
    EXPECT_EQ((*outcome.report)["inspectionComplete"], false);
    EXPECT_EQ((*outcome.report)["deviceCount"], c.deviceCount);
    // Must be an ASSERT: the check that follows indexes the array, in some cases at position 1.
    ASSERT_EQ((*outcome.report)["devices"].size(), c.deviceCount);
    c.check((*outcome.report)["devices"]);
  }
}

TEST(USBInspection, DeviceRecordsWithoutOptionalProperties) {
  struct Case {
    const char* name;
    Json overrides;
    const char* product;
    const char* productID;
    const char* role;
  };
  // A null product name and one that is not text lead to the same fallback name. A device with an
  // unfamiliar product ID is still listed under its own name, but with the role "unknown".
  for (const Case& c :
       {Case{"no product name", {{"USB Product Name", nullptr}}, "Unknown Quenth device", "0xF006", "wireless-image"},
        Case{"product name not text", {{"USB Product Name", 7}}, "Unknown Quenth device", "0xF006", "wireless-image"},
        Case{"unknown product", {{"idProduct", 0x00AB}}, "Quenth Wireless Sensor", "0x00AB", "unknown"}}) {
    SCOPED_TRACE(c.name);
    sim::SimBusConfig config;
    config.sensor.devicePropertyOverrides = c.overrides;
    SimulatedDevices devices(config);
    const DiagnosticOutcome outcome = OstrelInspectUSBDevices(*devices.host);
    ASSERT_TRUE(outcome.report);
    const Json& sensor = (*outcome.report)["devices"][1];
    EXPECT_EQ(sensor["product"], c.product);
    EXPECT_EQ(sensor["productID"], c.productID);
    EXPECT_EQ(sensor["role"], c.role);
  }
}

TEST(USBInspection, SpeedSetsTheUnits) {
  sim::SimBusConfig config;
  config.dock.devicePropertyOverrides = {{"USBSpeed", static_cast<int>(OstrelUSBSpeed::Super)}};
  SimulatedDevices devices(config);
  const DiagnosticOutcome outcome = OstrelInspectUSBDevices(*devices.host);
  ASSERT_EQ(outcome.status, 0);
  // The same descriptor reads 500 mA in kDockDescriptors. That is 250 units of 2 mA, and
  // SuperSpeed counts units of 8 mA: 250 * 8 = 2000.
  EXPECT_EQ((*outcome.report)["devices"][0]["descriptors"][0]["maxPowerMilliAmps"], 2000);
}

TEST(USBInspection, AnEnumerationFailureHasNoReport) {
  testing::FakeUSBHost host;  // refuses to list devices with code 8
  const DiagnosticOutcome outcome = OstrelInspectUSBDevices(host);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_FALSE(outcome.report);
  // The host's error code is printed as eight hexadecimal digits, padded with zeros.
  EXPECT_EQ(outcome.message, "Unable to enumerate USB devices (0x00000008).");
}

// The command as ostrelctl runs it: the process's USB host is the simulator
// daemon named by OSTREL_SIMULATOR_DIR.
class USBInspectionCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array and not a string literal, because mkdtemp replaces the X characters in
    // place with the name it chose.
    char pattern[] = "/tmp/ostrel-inspect-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    Error error;
    // Opened on the test thread, so a failure ends SetUp before the server thread is started.
    listener_ = sim::listenInSimulatorFolder(root_ / "bus", &error);
    ASSERT_TRUE(listener_) << error.debugString();
    sim::SimBusConfig config;
    // With the sensor undocked the inspection finds one device and is incomplete, which is what
    // the test expecting status 2 relies on.
    config.sensorStartsDocked = false;
    bus_ = sim::SimulatedBus::withRealTime(clock_, config);
    server_ = std::make_unique<sim::SimulatorServer>(*bus_, sim::ScriptContext{});
    // The thread uses server_, listener_ and stop_ of this fixture, so it has to be joined before
    // any of them goes away.
    thread_ = std::thread([this] { EXPECT_TRUE(server_->serve(listener_.get(), stop_, nullptr)); });
  }
  void TearDown() override {
    ::unsetenv("OSTREL_SIMULATOR_DIR");
    // The order is fixed: ask the thread to stop, wait for it, and only then destroy the server it
    // was running and delete the folder.
    stop_.store(true);
    // gtest calls TearDown even when an ASSERT ended SetUp early. The thread may then never have
    // been started, and joining it would throw.
    if (thread_.joinable()) thread_.join();
    server_.reset();
    std::filesystem::remove_all(root_);
  }

  std::filesystem::path root_;
  UniqueFd listener_;
  SystemClock clock_;
  std::unique_ptr<sim::SimulatedBus> bus_;
  std::unique_ptr<sim::SimulatorServer> server_;
  // Atomic because the test thread sets it while the server thread is running with it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(USBInspectionCommand, PrintsTheIncompleteReportAndExitsWith2) {
  ASSERT_EQ(::setenv("OSTREL_SIMULATOR_DIR", (root_ / "bus").c_str(), 1), 0);
  ::testing::internal::CaptureStdout();
  const int status = runInspectCommand();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 2);
  // The whole captured text is parsed, so standard output must hold the report and nothing else.
  const Json report = Json::parse(printed);
  EXPECT_EQ(report["deviceCount"], 1);
  EXPECT_EQ(report["inspectionComplete"], false);
  EXPECT_EQ(report["devices"][0]["role"], "docking-station");
}

TEST_F(USBInspectionCommand, AnUnreachableHostIsStatus1WithoutAReport) {
  // Nothing creates this folder. The fixture's server is still running in "bus", so the failure
  // comes from the path alone.
  ASSERT_EQ(::setenv("OSTREL_SIMULATOR_DIR", (root_ / "missing").c_str(), 1), 0);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int status = runInspectCommand();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  const std::string message = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(printed, "");
  // Compared in full, line end included. Unlike the message for the refusing fake host, this one
  // carries no error code.
  EXPECT_EQ(message, "Unable to enumerate the USB host's devices.\n");
}

}  // namespace
}  // namespace ostrel::receiver
