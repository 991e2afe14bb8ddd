#pragma once

// An X server of a test's own (Xvfb) and the X tools the end-to-end tests
// drive the real studio with.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/child_process.h"

namespace ostrel::studio::testing {

// The executable `name` found on PATH.
std::optional<std::filesystem::path> programOnPath(const std::string& name);

// Xvfb on a free display it picks and names; ended (SIGTERM, waited for) on
// destruction.
class VirtualDisplay {
 public:
  static constexpr const char* kDefaultScreenSize = "1600x1100x24";

  explicit VirtualDisplay(const std::filesystem::path& server, const std::string& screenSize = kDefaultScreenSize);
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // Empty when the server did not start.
  [[nodiscard]] const std::string& name() const { return name_; }

 private:
  std::optional<platform::ChildProcess> server_;
  std::string name_;
};

// Xvfb with xdotool and ImageMagick's import to drive and photograph it.
struct DisplayTools {
  std::filesystem::path server;
  std::filesystem::path xdotool;
  std::filesystem::path import;

  // nullopt when one of them is missing.
  static std::optional<DisplayTools> find();
};

// An X tool run against `display` to its end; its standard output.
std::string runOnDisplay(const std::string& display, const std::filesystem::path& program,
                         std::vector<std::string> arguments);

// The first visible window of process `pid` whose name matches `namePattern`
// (a regular expression), as xdotool names it; nullopt while there is none.
std::optional<std::string> visibleWindowOf(const std::string& display, const std::filesystem::path& xdotool, pid_t pid,
                                           const std::string& namePattern);

}  // namespace ostrel::studio::testing
