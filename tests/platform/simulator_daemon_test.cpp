// The simulator as a daemon: the same device model served on a private Unix
// socket, reached through the development USB host, scripted on the socket.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/simulator/message_channel.h"
#include "platform/simulator/simulated_host_factory.h"
#include "platform/simulator/simulator_server.h"
#include "platform/simulator/socket_protocol.h"
#include "platform/usb/link_environment.h"
#include "protocol/device_protocol.h"
#include "protocol/usb_identity.h"

namespace ostrel::sim {
namespace {

// Serves a SimulatedBus through a SimulatorServer on its own thread and tests it from outside. Two
// kinds of client reach it over the socket: the host from OstrelConnectSimulatedUSBHost, and bare
// MessageChannel connections that speak the JSON operations. Both end at the same bus_, which the
// tests also ask directly for registry IDs and the transcript, so the two views can be compared.
// SetUp gives each test a fresh folder and a listening socket before the thread starts. TearDown
// must stop and join that thread before the server goes away, because the thread uses server_,
// listener_ and stop_.
class SimulatorDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/ostrel-devsim-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    // mkdtemp creates only the root; "bus" does not exist until listenInSimulatorFolder makes it,
    // which is why its mode can be tested later.
    folder_ = root_ / "bus";
    Error error;
    listener_ = listenInSimulatorFolder(folder_, &error);
    ASSERT_TRUE(listener_) << error.debugString();
    bus_ = SimulatedBus::withRealTime(clock_);
    server_ = std::make_unique<SimulatorServer>(*bus_, ScriptContext{});
    // The listener is made before the thread, so a test can connect at once without waiting for
    // serve() to begin. A false result from serve() is recorded as a failure from this thread.
    thread_ = std::thread([this] { EXPECT_TRUE(server_->serve(listener_.get(), stop_, nullptr)); });
  }

  void TearDown() override {
    stop_.store(true);
    // GoogleTest calls TearDown even after a fatal failure in SetUp, when the thread may never
    // have started; joining it then would throw. A started thread must be joined, since destroying
    // a joinable std::thread ends the process.
    if (thread_.joinable()) thread_.join();
    server_.reset();
    std::filesystem::remove_all(root_);
  }

  // A script command sent by a separate client, as `ostrel-devsim send` does.
  Json script(const Json& command) {
    Error error;
    UniqueFd folderFd = openPrivateSimulatorFolder(folder_, &error);
    MessageChannel channel(connectSimulatorSocket(folderFd.get(), &error));
    EXPECT_TRUE(channel.send(Json{{"op", "hello"}, {"session", "script"}}, &error)) << error.debugString();
    // The answer to "hello" has to be taken off the channel first, or the next receive would
    // return it in place of the script's answer.
    EXPECT_TRUE(channel.receive(&error));
    EXPECT_TRUE(channel.send(Json{{"op", "script"}, {"command", command}}, &error));
    std::optional<Json> answer = channel.receive(&error);
    // With no answer the caller gets a null Json, not the dereference of an empty optional.
    return answer.value_or(Json());
  }

  std::filesystem::path root_;
  std::filesystem::path folder_;
  UniqueFd listener_;
  SystemClock clock_;
  // Declared before server_, which refers to it: members are destroyed in reverse order, so the
  // bus outlives the server.
  std::unique_ptr<SimulatedBus> bus_;
  std::unique_ptr<SimulatorServer> server_;
  // Set by the test thread while the serving thread reads it, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(SimulatorDaemonTest, SocketAndFolderArePrivate) {
  // The keyword "struct" is required here because stat also names the function called below.
  struct stat folder {
  }, socket{};
  ASSERT_EQ(::stat(folder_.c_str(), &folder), 0);
  // lstat does not follow links, so a symbolic link under this name would fail S_ISSOCK even if it
  // led to a socket.
  ASSERT_EQ(::lstat((folder_ / "devsim.sock").c_str(), &socket), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_TRUE(S_ISSOCK(socket.st_mode));
  EXPECT_EQ(socket.st_mode & 0777, 0600u);

  Error error;
  EXPECT_FALSE(listenInSimulatorFolder(folder_, &error)) << "a second daemon on a live socket is refused";

  // 0750 lets the group list and enter the folder. That bit change alone causes the refusal: with
  // 0700 restored, the same call below succeeds.
  ASSERT_EQ(::chmod(folder_.c_str(), 0750), 0);
  EXPECT_FALSE(OstrelConnectSimulatedUSBHost(folder_.string(), &error));
  EXPECT_EQ(error.domain, kSimulatorConnectErrorDomain);
  EXPECT_EQ(error.code, 2);
  ASSERT_EQ(::chmod(folder_.c_str(), 0700), 0);
  EXPECT_TRUE(OstrelConnectSimulatedUSBHost(folder_.string(), &error)) << error.debugString();
}

TEST_F(SimulatorDaemonTest, IdentityExchangeThroughTheDevelopmentHost) {
  Error error;
  std::shared_ptr<OstrelUSBHost> host = OstrelConnectSimulatedUSBHost(folder_.string(), &error);
  ASSERT_TRUE(host) << error.debugString();
  LKUSBEnvironment environment(host);
  std::optional<OstrelLinkSnapshot> snapshot = environment.snapshotWithError(&error);
  ASSERT_TRUE(snapshot) << error.debugString();
  EXPECT_EQ((*snapshot)[kLinkSensorIndex].deviceRegistryEntryID, bus_->deviceRegistryEntryID(SimRole::Sensor));

  std::unique_ptr<OstrelLinkCheckInterface> sensor = environment.openDevice((*snapshot)[kLinkSensorIndex], &error);
  ASSERT_TRUE(sensor) << error.debugString();
  // In USB, endpoints belong to an alternate setting, so the setting is selected before the pipes
  // are looked up by address.
  ASSERT_TRUE(sensor->selectAlternateSetting(protocol::usb::kBulkAlternateSetting, &error)) << error.debugString();
  std::shared_ptr<OstrelLinkCheckPipe> out = sensor->copyPipeWithAddress(protocol::usb::kCommandOutEndpoint, &error);
  std::shared_ptr<OstrelLinkCheckPipe> in = sensor->copyPipeWithAddress(protocol::usb::kCommandInEndpoint, &error);
  ASSERT_TRUE(out && in) << error.debugString();
  std::vector<std::uint8_t> request = protocol::encodeEnvelope(0x49);
  std::size_t written = 0;
  ASSERT_TRUE(out->sendIORequestWithData(request, &written, 1.0, &error)) << error.debugString();
  // A command without payload is just the 8-byte envelope.
  EXPECT_EQ(written, 8u);
  std::vector<std::uint8_t> reply(512);
  std::size_t read = 0;
  ASSERT_TRUE(in->sendIORequestWithData(reply, &read, 0.2, &error)) << error.debugString();
  // 80 bytes are the 8-byte envelope and a 72-byte payload. The serial fills payload bytes 56 to
  // 63, which are bytes 64 to 71 of the reply. The buffer keeps its 512 bytes, so only "read"
  // tells how much is valid.
  ASSERT_EQ(read, 80u);
  EXPECT_EQ(std::string(reply.begin() + 8 + 56, reply.begin() + 8 + 64), "S0000001");

  // Nothing more is due: a read ends by its time-out, as on a real bus.
  EXPECT_FALSE(in->sendIORequestWithData(reply, &read, 0.05, &error));
  EXPECT_TRUE(isUSBHostError(error, USBHostErrorCode::Timeout));

  // Lifting the sensor, scripted on the socket, takes it off the bus.
  EXPECT_TRUE(jsonBoolEquals(script(Json{{"action", "lift"}}), "ok", true));
  EXPECT_FALSE(environment.snapshotWithError(&error));
  EXPECT_EQ(error.message, kLinkUniqueSeatedPairRequired);
  // The same call on the same pipe timed out before the lift; now it must report the lost device,
  // so a caller can tell silence from removal.
  EXPECT_FALSE(in->sendIORequestWithData(reply, &read, 0.05, &error));
  EXPECT_TRUE(isUSBHostError(error, USBHostErrorCode::NoDevice));
}

TEST_F(SimulatorDaemonTest, StandardDescriptorsThroughTheDevelopmentHost) {
  // A second sensor that refuses to be opened and a second dock whose
  // configuration request stalls, both set up on the socket.
  EXPECT_TRUE(
      jsonBoolEquals(script(Json{{"action", "add-sensor"},
                                 {"config", {{"usbSerial", "OSTSENSOR002"}, {"descriptors", {{"openFails", true}}}}}}),
                     "ok", true));
  EXPECT_TRUE(jsonBoolEquals(
      script(Json{{"action", "add-dock"},
                  {"config", {{"usbSerial", "OSTDOCK00002"}, {"descriptors", {{"configurationUnavailable", true}}}}}}),
      "ok", true));

  Error error;
  std::shared_ptr<OstrelUSBHost> host = OstrelConnectSimulatedUSBHost(folder_.string(), &error);
  ASSERT_TRUE(host) << error.debugString();
  auto walk = host->enumerateDevices(&error);
  ASSERT_TRUE(walk) << error.debugString();
  std::vector<std::string> outcomes;
  while (const OstrelRegistryEntry next = walk->next()) {
    const ScopedRegistryEntry entry(*host, next);
    const std::optional<Json> name = host->property(entry.get(), kUSBPropertyProductName);
    EXPECT_EQ(host->property(entry.get(), kUSBPropertySpeed), Json(static_cast<int>(OstrelUSBSpeed::High)));
    const std::optional<OstrelUSBStandardDescriptors> descriptors = host->readStandardDescriptors(entry.get(), &error);
    std::string outcome = name.value_or(Json("?")).get<std::string>() + ": ";
    // Failures come at two levels. A device that cannot be opened yields no descriptors and fills
    // "error"; a stalled configuration request still yields descriptors, with the configuration
    // empty and its own configurationError.
    if (!descriptors) {
      outcome += "open failed, " + error.domain + " " + std::to_string(error.code);
    } else if (!descriptors->configuration) {
      outcome += "no configuration, " + descriptors->configurationError.message;
    } else {
      // 18 bytes is the fixed length of a USB device descriptor.
      EXPECT_EQ(descriptors->device->size(), 18u);
      outcome += "configuration of " + std::to_string(descriptors->configuration->size()) + " bytes";
    }
    outcomes.push_back(outcome);
  }
  // The comparison covers the order too: both docks come before both sensors, although the script
  // added its sensor before its dock.
  EXPECT_EQ(outcomes, (std::vector<std::string>{
                          "Quenth Docking Station: configuration of 57 bytes",
                          "Quenth Docking Station: no configuration, The configuration descriptor request stalled.",
                          "Quenth Wireless Sensor: configuration of 57 bytes",
                          "Quenth Wireless Sensor: open failed, OstrelUSBHost 6",
                      }));
  // Each reading is in the transcript; nothing was opened or written.
  for (const SimTranscriptEntry& entry : bus_->transcript()) {
    EXPECT_EQ(entry.kind, SimTranscriptEntry::Kind::DescriptorRead);
  }
}

TEST_F(SimulatorDaemonTest, ClientThatGoesAwayReleasesItsInterfaces) {
  Error error;
  {
    UniqueFd folderFd = openPrivateSimulatorFolder(folder_, &error);
    MessageChannel channel(connectSimulatorSocket(folderFd.get(), &error));
    ASSERT_TRUE(channel.send(Json{{"op", "hello"}, {"session", "crashing-client"}}, &error));
    ASSERT_TRUE(channel.receive(&error));
    ASSERT_TRUE(channel.send(Json{{"op", "open"}, {"entry", *bus_->interfaceRegistryEntryID(SimRole::Dock)}}, &error));
    std::optional<Json> answer = channel.receive(&error);
    ASSERT_TRUE(answer && jsonBoolEquals(*answer, "ok", true)) << error.debugString();
  }  // the connection ends without a "close", as when a client dies
  // The daemon notices the closed connection and closes what it opened.
  EXPECT_TRUE(bus_->waitForTranscript(
      [](const std::vector<SimTranscriptEntry>& entries) {
        return !entries.empty() && entries.back().kind == SimTranscriptEntry::Kind::Close;
      },
      5.0));
}

TEST_F(SimulatorDaemonTest, BadScriptCommandsAreRefusedOnTheSocket) {
  // 0x81 has the direction bit of an IN endpoint, which the host reads, so a write fault cannot
  // apply to it. The refusal arrives as an ordinary answer with "ok" false, and the connection
  // still delivers it.
  const Json answer = script(Json{{"action", "fault"}, {"endpoint", "0x81"}, {"kind", "write-short"}});
  EXPECT_TRUE(jsonBoolEquals(answer, "ok", false));
  EXPECT_EQ(answer["error"]["message"],
            "Write faults belong to endpoint 0x01, read faults to 0x81 or 0x82, \"alternate-setting-refused\" to the "
            "control pipe 0x00.");
}

}  // namespace
}  // namespace ostrel::sim
