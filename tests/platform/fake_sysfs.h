#pragma once

// A fake sysfs for the USB registry's tests, laid out as the kernel lays out
// /sys/bus/usb/devices: <root>/devices holds the device tree, <root>/bus the
// flat folder of links that the registry enumerates, <root>/dev the device
// nodes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/usb/link_protocols.h"

namespace ostrel::testing {

namespace fs = std::filesystem;

inline void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

inline std::uint64_t inodeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_ino;
}

// The tree in a fresh temporary folder, with the root hub "usb1" that devices
// attach under; removed again on destruction.
class FakeSysfs {
 public:
  FakeSysfs() {
    std::random_device random;
    root_ = fs::temp_directory_path() / ("ostrel-sysfs-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    fs::create_directories(root_ / "devices" / "usb1");
    fs::create_directories(bus());
    fs::create_directories(dev());
    writeFile(root_ / "devices/usb1/uevent", "DEVTYPE=usb_device\nPRODUCT=1d6b/2/515\n");
    writeFile(root_ / "devices/usb1/idVendor", "1d6b\n");
    writeFile(root_ / "devices/usb1/idProduct", "0002\n");
    link("usb1", "usb1");
  }
  ~FakeSysfs() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path root() const { return root_; }
  fs::path bus() const { return root_ / "bus"; }
  fs::path dev() const { return root_ / "dev"; }
  fs::path device(const std::string& name) const { return root_ / "devices/usb1" / name; }
  fs::path usbInterface(const std::string& name, int number) const {
    return device(name) / (name + ":1." + std::to_string(number));
  }

  // A device on bus 1 with interfaces 0 and 5.
  void attachDevice(const std::string& name, const std::string& product, const std::string& serial,
                    unsigned deviceNumber) {
    const fs::path folder = device(name);
    fs::create_directories(folder);
    const std::string productLine = "PRODUCT=a0a/" + product + "/100\n";
    writeFile(folder / "uevent",
              "MAJOR=189\nMINOR=" + std::to_string(deviceNumber - 1) + "\nDEVTYPE=usb_device\n" + productLine);
    writeFile(folder / "idVendor", "0a0a\n");
    writeFile(folder / "idProduct", product + "\n");
    if (!serial.empty()) writeFile(folder / "serial", serial + "\n");
    writeFile(folder / "busnum", "1\n");
    writeFile(folder / "devnum", std::to_string(deviceNumber) + "\n");
    writeFile(folder / "dev", "189:" + std::to_string(deviceNumber - 1) + "\n");
    link(name, "usb1/" + name);
    for (const int number : {0, 5}) {
      const fs::path usbInterface = this->usbInterface(name, number);
      fs::create_directories(usbInterface);
      writeFile(usbInterface / "uevent", "DEVTYPE=usb_interface\n" + productLine + "INTERFACE=255/0/0\n");
      writeFile(usbInterface / "bInterfaceNumber", "0" + std::to_string(number) + "\n");
      writeFile(usbInterface / "bAlternateSetting", " 0\n");
      link(usbInterface.filename(), "usb1/" + name + "/" + usbInterface.filename().string());
    }
  }

  // The dock as 1-1 and the docked sensor as 1-2, the usual seated pair.
  void attachDockAndSensor() {
    attachDevice("1-1", "f005", "DOCK-01", 2);
    attachDevice("1-2", "f006", "SENSOR-01", 3);
  }

  // The link identity that the registry should give interface 5 of `name`.
  OstrelLinkInterfaceIdentity linkIdentity(const std::string& name, std::uint32_t product,
                                           const std::string& serial) const {
    return {product, inodeOf(usbInterface(name, 5)), inodeOf(device(name)), serial};
  }

  // Detaches a device and attaches it again under new sysfs folders. The old
  // folder is kept aside so that its inode numbers cannot be reused.
  void reattach(const std::string& name, const std::string& product, const std::string& serial, unsigned deviceNumber) {
    fs::rename(device(name), root_ / ("detached-" + std::to_string(++detached_)));
    attachDevice(name, product, serial, deviceNumber);
  }

  void link(const fs::path& name, const std::string& target) {
    std::error_code ignored;
    fs::remove(bus() / name, ignored);
    fs::create_directory_symlink("../devices/" + target, bus() / name);
  }

 private:
  fs::path root_;
  int detached_ = 0;
};

}  // namespace ostrel::testing
