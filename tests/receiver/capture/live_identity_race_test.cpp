// The per-poll live identity look against a bus that changes while it is
// being looked at: a sensor lifted halfway through the look (during the dock
// walk, during the sensor walk, or between the sensor walk and the read of
// its serial) has simply left the dock and the run carries on, while a second
// dock that appears halfway through still ends the run.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/simulator/simulated_bus.h"
#include "protocol/usb_identity.h"
#include "tests/support/capture/capture_scenario.h"

namespace ostrel {
namespace {

using fixtures::CaptureRunResult;
using fixtures::CaptureScenario;
using sim::SimulatedBus;

constexpr const char* kIdentityChanged = "The unique live dock or sensor identity changed.";

// Where, inside one look at the bus, the change lands.
enum class Moment {
  DockWalk,         // after the dock walk listed the bus, before it checked the bus was unchanged
  SensorWalk,       // the same for the sensor walk that follows
  SensorSerialRead  // after the sensor walk, as its serial is read (its registry entry is gone by then)
};

// The receiver's USB host over the simulated bus, with one change of the bus
// made at a chosen moment of the first look after arm(). On a real bus the
// registry entry of a device that left cannot be read any more; the simulated
// registry keeps what it listed, so the serial read is answered as missing
// here.
class RacingUSBHost final : public OstrelUSBHost {
 public:
  RacingUSBHost(std::shared_ptr<OstrelUSBHost> inner, std::shared_ptr<SimulatedBus> bus, Moment moment,
                std::function<void(SimulatedBus&)> change)
      : inner_(std::move(inner)), bus_(std::move(bus)), moment_(moment), change_(std::move(change)) {}

  void arm() { armed_ = true; }
  bool changed() const { return changed_; }

  std::unique_ptr<OstrelUSBInterfaceEnumeration> enumerateInterfaces(Error* error) override {
    auto walk = inner_->enumerateInterfaces(error);
    if (!walk) return walk;
    return std::make_unique<Walk>(*this, std::move(walk));
  }
  std::unique_ptr<OstrelUSBInterfaceEnumeration> enumerateDevices(Error* error) override {
    return inner_->enumerateDevices(error);
  }
  std::optional<std::uint64_t> registryEntryID(OstrelRegistryEntry entry) override {
    return inner_->registryEntryID(entry);
  }
  USBEntryKind entryKind(OstrelRegistryEntry entry) override { return inner_->entryKind(entry); }
  std::optional<Json> property(OstrelRegistryEntry entry, std::string_view name) override {
    if (moment_ == Moment::SensorSerialRead && name == kUSBPropertySerialNumber &&
        inner_->property(entry, kUSBPropertyProductID) == Json(protocol::usb::kSensorProductID) && changeNow()) {
      return std::nullopt;
    }
    return inner_->property(entry, name);
  }
  OstrelRegistryEntry copyParentEntry(OstrelRegistryEntry entry) override { return inner_->copyParentEntry(entry); }
  void releaseEntry(OstrelRegistryEntry entry) override { inner_->releaseEntry(entry); }
  std::unique_ptr<OstrelLinkCheckInterface> openInterface(OstrelRegistryEntry entry, Error* error) override {
    return inner_->openInterface(entry, error);
  }
  std::optional<OstrelUSBStandardDescriptors> readStandardDescriptors(OstrelRegistryEntry entry,
                                                                      Error* error) override {
    return inner_->readStandardDescriptors(entry, error);
  }

 private:
  // Only the unique lookups ask whether the bus changed during their walk;
  // a look at the bus is a dock walk and then a sensor walk.
  class Walk final : public OstrelUSBInterfaceEnumeration {
   public:
    Walk(RacingUSBHost& host, std::unique_ptr<OstrelUSBInterfaceEnumeration> inner)
        : host_(host), inner_(std::move(inner)) {}
    OstrelRegistryEntry next() override { return inner_->next(); }
    bool stillValid() override {
      host_.walkEnding();
      return inner_->stillValid();
    }

   private:
    RacingUSBHost& host_;
    std::unique_ptr<OstrelUSBInterfaceEnumeration> inner_;
  };

  void walkEnding() {
    if (!armed_ || changed_) return;
    ++walksEnded_;
    if ((moment_ == Moment::DockWalk && walksEnded_ == 1) || (moment_ == Moment::SensorWalk && walksEnded_ == 2)) {
      changeNow();
    }
  }

  bool changeNow() {
    if (!armed_ || changed_) return false;
    changed_ = true;
    change_(*bus_);
    return true;
  }

  std::shared_ptr<OstrelUSBHost> inner_;
  std::shared_ptr<SimulatedBus> bus_;
  Moment moment_;
  std::function<void(SimulatedBus&)> change_;
  std::atomic<bool> armed_{false};
  bool changed_ = false;
  int walksEnded_ = 0;
};

struct RaceCase {
  std::string name;
  Moment moment;
  std::function<void(SimulatedBus&)> change;
  bool runCarriesOn;
};

void PrintTo(const RaceCase& race, std::ostream* os) { *os << race.name; }

class LiveIdentityRaceTest : public ::testing::TestWithParam<RaceCase> {};

TEST_P(LiveIdentityRaceTest, ChangeHalfwayThroughTheLook) {
  const RaceCase& race = GetParam();
  CaptureScenario s;
  auto host = std::make_shared<RacingUSBHost>(s.services.host, s.bus, race.moment, race.change);
  s.services.host = host;
  // The first cycle is listening long before 0.5 s; the next look after that
  // is caught by the change. The lift is the operator's answer to the
  // listening message; the rest is an ordinary image and an idle redock.
  s.at(0.5, [host](SimulatedBus&) { host->arm(); });
  s.at(1.5, [](SimulatedBus& b) { b.setSensorReady(true); });
  s.controllerWrite(2.0, "NEXT\n");
  s.at(12.0, [](SimulatedBus& b) { b.expose(fixtures::capturePhantomPayload()); });
  s.controllerWrite(16.0, "NEXT\n");
  s.at(18.0, [](SimulatedBus& b) { b.dockSensor(); });

  const CaptureRunResult r = s.run(true);

  ASSERT_TRUE(host->changed()) << "the change never landed inside a look";
  const std::vector<Json> finished = r.events("capture_finished");
  ASSERT_FALSE(finished.empty());
  if (race.runCarriesOn) {
    EXPECT_EQ(r.status, 0) << r.standardError;
    EXPECT_EQ(finished.front()["outcome"], "complete");
    EXPECT_EQ(r.finished()["outcome"], "redocked");
    EXPECT_EQ(r.events("sensor_undocked").size(), 1u);
    EXPECT_EQ(r.standardError.find(kIdentityChanged), std::string::npos);
  } else {
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished.front()["outcome"], "command_channel_error");
    EXPECT_NE(r.standardError.find(kIdentityChanged), std::string::npos);
  }
  EXPECT_TRUE(r.violations.empty()) << ::testing::PrintToString(r.violations);
}

const auto kLift = [](SimulatedBus& b) { b.liftSensor(); };
const auto kSecondDock = [](SimulatedBus& b) {
  sim::SimDockConfig other;
  other.usbSerial = "OSTDOCK00002";
  b.addDock(other);
};

INSTANTIATE_TEST_SUITE_P(
    Moments, LiveIdentityRaceTest,
    ::testing::Values(RaceCase{"lift_during_dock_walk", Moment::DockWalk, kLift, true},
                      RaceCase{"lift_during_sensor_walk", Moment::SensorWalk, kLift, true},
                      RaceCase{"lift_before_serial_read", Moment::SensorSerialRead, kLift, true},
                      RaceCase{"second_dock_during_dock_walk", Moment::DockWalk, kSecondDock, false},
                      RaceCase{"second_dock_during_sensor_walk", Moment::SensorWalk, kSecondDock, false}),
    [](const ::testing::TestParamInfo<RaceCase>& param) { return param.param.name; });

}  // namespace
}  // namespace ostrel
