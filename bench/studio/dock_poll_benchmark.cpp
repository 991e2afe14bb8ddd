// What the dock monitor's poll costs in CPU: one registry reading of a fake
// sysfs tree holding the dock, the docked sensor and 28 other USB devices
// (each with two interfaces, as the kernel lays them out), handed to the
// presence model, as every 0.2 s tick does. Reports the CPU time per poll and
// the share of one core that five polls a second take.

#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/usb/sysfs_usb_registry.h"
#include "studio/dock/dock_monitor.h"
#include "studio/dock/dock_presence_model.h"
#include "studio/dock/dock_registry_reader.h"

namespace {

namespace fs = std::filesystem;
using namespace ostrel::studio;

constexpr int kOtherDevices = 28;
constexpr double kPollsPerSecond = 1.0 / kDockPollIntervalSeconds;

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// <root>/devices holds the device folders, <root>/bus the flat folder of
// links that the registry walks, as /sys/bus/usb/devices is.
class FakeUSBTree {
 public:
  FakeUSBTree() {
    std::random_device random;
    root_ = fs::temp_directory_path() /
            ("ostrel-dock-bench-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    fs::create_directories(root_ / "bus");
    addDevice("usb1", "1d6b", "0002", "");
    addDevice("1-1", "0a0a", "f005", "OSTDOCK00001");
    addDevice("1-2", "0a0a", "f006", "OSTSENSOR001");
    for (int index = 0; index < kOtherDevices; ++index) {
      addDevice("1-" + std::to_string(index + 3), "046d", "c0" + std::to_string(10 + index),
                "OTHER" + std::to_string(index));
    }
  }
  ~FakeUSBTree() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path bus() const { return root_ / "bus"; }

 private:
  void addDevice(const std::string& name, const std::string& vendor, const std::string& product,
                 const std::string& serial) {
    const fs::path folder = root_ / "devices" / name;
    fs::create_directories(folder);
    const std::string productLine = "PRODUCT=" + vendor + "/" + product + "/100\n";
    writeFile(folder / "uevent", "MAJOR=189\nDEVTYPE=usb_device\n" + productLine);
    writeFile(folder / "idVendor", vendor + "\n");
    writeFile(folder / "idProduct", product + "\n");
    if (!serial.empty()) writeFile(folder / "serial", serial + "\n");
    fs::create_directory_symlink("../devices/" + name, bus() / name);
    for (const int number : {0, 1}) {
      const std::string interfaceName = name + ":1." + std::to_string(number);
      const fs::path usbInterface = folder / interfaceName;
      fs::create_directories(usbInterface);
      writeFile(usbInterface / "uevent", "DEVTYPE=usb_interface\n" + productLine + "INTERFACE=255/0/0\n");
      writeFile(usbInterface / "bInterfaceNumber", "0" + std::to_string(number) + "\n");
      fs::create_directory_symlink("../devices/" + name + "/" + interfaceName, bus() / interfaceName);
    }
  }

  fs::path root_;
};

double processCPUSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void BM_DockPoll(benchmark::State& state) {
  const FakeUSBTree tree;
  ostrel::SysfsUSBRegistry registry(tree.bus());
  OstrelDockPresenceModel model;
  model.startAtMonotonicTime(0);
  double time = 0;
  std::size_t matching = 0;
  const double cpuBefore = processCPUSeconds();
  for (auto _ : state) {
    const DockRegistryReading reading = readDockRegistry(registry);
    matching = reading ? reading->size() : 0;
    benchmark::DoNotOptimize(model.consumeRecords(reading, time));
    time += kDockPollIntervalSeconds;
  }
  const double cpuPerPoll = (processCPUSeconds() - cpuBefore) / static_cast<double>(state.iterations());
  if (matching != 2) state.SkipWithError("the fake tree did not read as one dock and one sensor");
  state.counters["cpu_us_per_poll"] = cpuPerPoll * 1e6;
  state.counters["core_percent_at_5Hz"] = cpuPerPoll * kPollsPerSecond * 100;
}
BENCHMARK(BM_DockPoll)->Unit(benchmark::kMicrosecond);

}  // namespace
