/*
 * Runs an X server for one test and drives programs on it with command-line tools.
 * DisplayTools::find supplies the program paths, VirtualDisplay starts the server and learns its
 * display name, and that name is then passed to runOnDisplay and visibleWindowOf. Check that the
 * name is not empty first, since a failed start is reported only that way.
 */
#include "tests/studio/support/virtual_display.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "tests/support/child_process.h"

namespace ostrel::studio::testing {

namespace fs = std::filesystem;

std::optional<fs::path> programOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  // An unset PATH is read as an empty one, so nothing is found.
  std::stringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const fs::path candidate = fs::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

VirtualDisplay::VirtualDisplay(const fs::path& server, const std::string& screenSize) {
  platform::SpawnOptions options;
  // "-displayfd 1" makes the server choose a free display and write its number to standard output,
  // which is the pipe set up below.
  options.arguments = {server.string(), "-displayfd", "1", "-screen", "0", screenSize, "-nolisten", "tcp"};
  options.standardInput = platform::ChildStream::nullDevice();
  options.standardOutput = platform::ChildStream::pipe();
  options.standardError = platform::ChildStream::nullDevice();
  Error error;
  server_ = platform::ChildProcess::spawn(options, &error);
  if (!server_) return;
  // The server writes its display number once it accepts connections.
  std::string number;
  // Blocks until a newline arrives or the pipe closes. "99" and a newline give ":99"; a server
  // that exits without writing leaves the name empty.
  char byte = 0;
  while (::read(server_->standardOutput(), &byte, 1) == 1 && byte != '\n') number += byte;
  if (!number.empty()) name_ = ":" + number;
}

VirtualDisplay::~VirtualDisplay() {
  if (!server_) return;
  Error ignored;
  // Waits only when the signal was sent, as waiting on a server that was not told to stop could
  // block the test.
  if (server_->signal(SIGTERM, &ignored)) static_cast<void>(server_->wait(&ignored));
}

std::optional<DisplayTools> DisplayTools::find() {
  std::optional<fs::path> server = programOnPath("Xvfb");
  std::optional<fs::path> xdotool = programOnPath("xdotool");
  std::optional<fs::path> import = programOnPath("import");
  if (!server || !xdotool || !import) return std::nullopt;
  return DisplayTools{*server, *xdotool, *import};
}

std::string runOnDisplay(const std::string& display, const fs::path& program, std::vector<std::string> arguments) {
  // The program goes first, as the child's argv[0]. The vector was taken by value, so the caller's
  // list is unchanged.
  arguments.insert(arguments.begin(), program.string());
  return ostrel::testing::runChild(arguments, {"DISPLAY=" + display}).standardOutput;
}

std::optional<std::string> visibleWindowOf(const std::string& display, const fs::path& xdotool, pid_t pid,
                                           const std::string& namePattern) {
  const std::string windows =
      runOnDisplay(display, xdotool, {"search", "--onlyvisible", "--pid", std::to_string(pid), "--name", namePattern});
  if (windows.empty()) return std::nullopt;
  // xdotool prints one window id per line, so "123" and "456" on two lines give "123". With no
  // newline, find returns npos and the whole text is kept.
  return windows.substr(0, windows.find('\n'));
}

}  // namespace ostrel::studio::testing
