// What the receiver-command gate costs the main thread before a launch: it
// reads the identity document the command is bound to and checks it against
// the docked pair, then asks for the sensor's calibration profile, which is
// the held one when its digest still stands and is otherwise read from its
// file and validated. Each part is timed on its own, over a real identity
// document and the development calibration file.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <ostrel_build_settings.h>

#include "bench/studio/timed_main_queue.h"
#include "imaging/calibration/calibration_store.h"
#include "protocol/approved_link_pair.h"
#include "protocol/identity_document.h"
#include "protocol/usb_identity.h"
#include "studio/controller/studio_controller.h"
#include "studio/ports/windowless_presenter.h"
#include "studio/runtime/studio_clock.h"
#include "studio/runtime/system_log.h"
#include "studio/supervision/identity_document_check.h"

namespace ostrel::studio {
namespace {

namespace fs = std::filesystem;

// The development sensor whose calibration file the build writes.
constexpr const char* kSensorSerial = "S0000001";
constexpr const char* kCapturedAtUTC = "2026-12-17T09:14:03Z";

class NoPresenter final : public WindowlessPresenter {};

// A docked pair as the dock monitor settles it, the approved pair's.
OstrelDockPresenceSnapshot dockedPair() {
  const protocol::LinkPair pair = protocol::approvedLinkPair();
  OstrelDockPresenceSnapshot snapshot;
  snapshot.settled = true;
  snapshot.state = OstrelDockPresenceState::Docked;
  snapshot.dockContinuityEpoch = 1;
  snapshot.sensorDockEpoch = 1;
  snapshot.docks.emplace_back(protocol::usb::kVendorID, protocol::usb::kDockProductID, 4101, pair.dockUSBSerial);
  snapshot.sensors.emplace_back(protocol::usb::kVendorID, protocol::usb::kSensorProductID, 4102,
                                pair.sensorUSBSerial);
  return snapshot;
}

// A session folder holding the identity document of the docked sensor.
struct GateFixture {
  GateFixture() {
    std::string pattern = (fs::temp_directory_path() / "ostrel-gate-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    folder = pattern;
    identity = folder / protocol::kIdentityDocumentFileName;
    std::ofstream(identity) << protocol::makeIdentityDocument(kSensorSerial, protocol::approvedLinkPair().sensorUSBSerial,
                                                              kCapturedAtUTC)
                                   .dump();
    if (!readAutomaticIdentityAtURL(identity)) throw std::runtime_error("the identity document does not read");
    if (!verifiedProtocolSerial(readAutomaticIdentityAtURL(identity), snapshot)) {
      throw std::runtime_error("the identity document does not prove the docked sensor");
    }
  }
  ~GateFixture() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  OstrelDockPresenceSnapshot snapshot = dockedPair();
  fs::path folder;
  fs::path identity;
};

GateFixture& fixture() {
  static GateFixture made;
  return made;
}

struct GateController {
  GateController() {
    CaptureServices services;
    services.calibrationStore = std::make_shared<const OstrelCalibrationStore>(
        std::vector<fs::path>{build::kDevelopmentCalibrationDirectory}, OstrelKnownProfileTable::builtIn());
    controller->setCaptureServices(std::move(services));
  }

  TimedMainQueue executor;
  NoPresenter presenter;
  std::shared_ptr<OstrelStudioController> controller = OstrelStudioController::create(
      ControllerServices{executor, systemStudioClock(), presenter, systemLog(), nullptr, ApplicationFacts{}, nullptr});
};

// Reading the bound identity document and proving the docked sensor with it.
void BM_GateIdentityDocument(benchmark::State& state) {
  const GateFixture& made = fixture();
  for (auto _ : state) {
    const std::optional<Json> document = readAutomaticIdentityAtURL(made.identity);
    std::optional<std::string> serial = verifiedProtocolSerial(document, made.snapshot);
    if (!serial) state.SkipWithError("the identity document does not prove the docked sensor");
    benchmark::DoNotOptimize(serial);
  }
}
BENCHMARK(BM_GateIdentityDocument)->Unit(benchmark::kMicrosecond);

// The first launch for a sensor: its calibration file is read and validated.
void BM_GateCalibrationFirstLaunch(benchmark::State& state) {
  GateController gate;
  for (auto _ : state) {
    gate.controller->mutableState().calibration.holdForSession(nullptr);
    std::shared_ptr<const OstrelCalibrationProfile> profile =
        gate.controller->calibrationProfileForSensorSerial(kSensorSerial);
    if (!profile) state.SkipWithError("the development calibration does not load");
    benchmark::DoNotOptimize(profile);
  }
}
BENCHMARK(BM_GateCalibrationFirstLaunch)->Unit(benchmark::kMillisecond);

// Every later launch of the same sensor: the held profile serves while its
// digest stands.
void BM_GateCalibrationHeldProfile(benchmark::State& state) {
  GateController gate;
  gate.controller->mutableState().calibration.holdForSession(
      gate.controller->calibrationProfileForSensorSerial(kSensorSerial));
  if (!gate.controller->state().calibration.sessionProfile()) {
    state.SkipWithError("the development calibration does not load");
    return;
  }
  for (auto _ : state) {
    std::shared_ptr<const OstrelCalibrationProfile> profile =
        gate.controller->calibrationProfileForSensorSerial(kSensorSerial);
    benchmark::DoNotOptimize(profile);
  }
}
BENCHMARK(BM_GateCalibrationHeldProfile)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ostrel::studio
