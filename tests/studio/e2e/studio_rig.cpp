/*
 * Drives a studio process from outside and turns what it leaves behind into answers a test can
 * poll for. The constructor lays out private folders, writes the scenario, then starts the display
 * and the simulator daemon; launchStudio spawns the program with an environment pointing at these
 * and remembers its window. The waits funnel through waitFor, which re-reads the view trace, the
 * journal or the window list until a condition holds or patience runs out. Clicks, keys and
 * screenshots go through command-line tools run on the rig's display. quitStudio asks for an
 * orderly end, and report gathers the evidence for a failure message.
 */
#include "tests/studio/e2e/studio_rig.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/json.h"
#include "tests/studio/support/journal_reading.h"
#include "tests/support/file_reading.h"

namespace ostrel::studio::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const fs::path kStudio = OSTREL_STUDIO_PROGRAM;
const fs::path kSimulator = OSTREL_SIMULATOR_DAEMON;
const fs::path kArtifacts = OSTREL_END_TO_END_ARTIFACTS_DIR;
// Bounds how late a wait notices a change; the conditions re-read whole files or run xdotool, so a
// shorter pause costs more work per second.
constexpr auto kPollInterval = std::chrono::milliseconds(20);
// The daemon ends itself should the test die first.
constexpr std::chrono::seconds kDaemonSafetyNet{300};
// Must equal the folder name the studio uses below XDG_DATA_HOME, or the journal, captures and
// lease are looked for in the wrong place.
constexpr const char* kPrivateStorageName = "Ostrel Studio";
// The anchors admit the exact title alone, which keeps a sheet with a longer title from being
// taken for the workspace window.
constexpr const char* kWindowTitlePattern = "^Ostrel Studio$";
// A sheet carries the window's title in its own.
constexpr const char* kWindowTitleText = "Ostrel Studio";
constexpr std::size_t kReportedTraceLines = 40;
constexpr std::size_t kReportedSpoolBytes = 600;

// An empty line gives no fields at all, and an empty field after a final tab is dropped: "a\tb\t"
// gives a and b.
std::vector<std::string> splitAtTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream stream(line);
  for (std::string field; std::getline(stream, field, '\t');) fields.push_back(field);
  return fields;
}

// The mode is set explicitly because create_directories is subject to the umask and leaves the
// mode of an existing folder alone.
void makePrivateFolder(const fs::path& folder) {
  fs::create_directories(folder);
  if (::chmod(folder.c_str(), 0700) != 0) throw std::runtime_error("cannot secure " + folder.string());
}

}  // namespace

// A display or daemon that fails to come up is reported by unusableReason, while a folder that
// cannot be secured throws from here.
StudioRig::StudioRig(const DisplayTools& tools, const Json& scenario) : tools_(tools) {
  for (const char* name : {"home", "data", "config", "cache", "runtime"}) makePrivateFolder(folder_ / name);
  fs::create_directories(kArtifacts);
  // The temporary stream closes at the end of this statement, so the scenario is flushed to disk
  // before the daemon is given its path.
  std::ofstream(folder_ / "scenario.json") << scenario.dump(2);
  display_ = std::make_unique<VirtualDisplay>(tools_.server);
  daemon_ = std::make_unique<ostrel::testing::SpawnedSimulatorDaemon>(kSimulator, folder_ / "bus",
                                                                      folder_ / "scenario.json", kDaemonSafetyNet);
}

// After this body the members go in reverse order of declaration: the lease is released, then the
// daemon, the display and finally the folder they used.
StudioRig::~StudioRig() {
  // A studio still running (a failed test) goes before its display.
  studio_.reset();
}

std::string StudioRig::unusableReason() const {
  if (display_->name().empty()) return "Xvfb did not start";
  if (!daemon_->ready()) return "the simulator daemon did not start";
  return {};
}

fs::path StudioRig::storage() const { return folder_ / "data" / kPrivateStorageName; }

// Creates the folders itself, so it works before the studio has ever run. The lock belongs to the
// open descriptor and lasts as long as lease_ keeps it open; LOCK_NB makes a lease held elsewhere
// return false at once instead of blocking.
bool StudioRig::holdReceiverLease() {
  const fs::path folder = storage() / "Receiver";
  makePrivateFolder(storage());
  makePrivateFolder(folder);
  lease_ = UniqueFd(::open((folder / "receiver.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  return lease_ && ::flock(lease_.get(), LOCK_EX | LOCK_NB) == 0;
}

// False means either that the spawn failed or that no window came within the patience. In the
// second case the process keeps running until quitStudio or the destructor ends it.
bool StudioRig::launchStudio() {
  platform::SpawnOptions options;
  options.arguments = {kStudio.string()};
  options.standardInput = platform::ChildStream::nullDevice();
  options.standardOutput = platform::ChildStream::nullDevice();
  options.standardError = platform::ChildStream::nullDevice();
  options.environmentAdditions = {"DISPLAY=" + display_->name(),
                                  "QT_QPA_PLATFORM=xcb",
                                  "HOME=" + (folder_ / "home").string(),
                                  "XDG_DATA_HOME=" + (folder_ / "data").string(),
                                  "XDG_CONFIG_HOME=" + (folder_ / "config").string(),
                                  "XDG_CACHE_HOME=" + (folder_ / "cache").string(),
                                  "XDG_RUNTIME_DIR=" + (folder_ / "runtime").string(),
                                  ostrel::testing::simulatorFolderVariable(daemon_->folder()),
                                  "OSTREL_DEVELOPMENT_VIEW_TRACE=" + traceFile().string()};
  // Nothing of the desktop around the test: no scaling, no session bus.
  options.environmentRemovals = {"QT_SCALE_FACTOR", "QT_FONT_DPI", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"};
  Error error;
  // studio_ has to be set before waitForWindow, which searches by the process id taken from it.
  studio_ = platform::ChildProcess::spawn(options, &error);
  if (!studio_) return false;
  window_ = waitForWindow();
  return window_.has_value();
}

// The condition is tested before the deadline, so it runs at least once even with zero patience. A
// slow condition can overrun the deadline, since time is checked between calls.
bool StudioRig::waitFor(const std::function<bool()>& condition, std::chrono::milliseconds patience) {
  const auto deadline = Clock::now() + patience;
  while (!condition()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
  return true;
}

std::vector<std::string> StudioRig::traceLines() const {
  // A line still being written has no line feed yet and is left for later.
  std::vector<std::string> lines;
  // The file is read afresh on each call. With "a\nb\nc" the result is a and b; c appears once its
  // line feed is there.
  const std::string text = ostrel::testing::readWhole(traceFile());
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The whole line must match, so text has to include the remaining fields with their tabs. Any
// earlier line counts too: to wait for a second occurrence, count lines instead.
bool StudioRig::traceHas(const std::string& what, const std::string& text) const {
  const std::vector<std::string> lines = traceLines();
  return std::find(lines.begin(), lines.end(), what + "\t" + text) != lines.end();
}

bool StudioRig::waitForTrace(const std::string& what, const std::string& text) const {
  return waitFor([&] { return traceHas(what, text); });
}

// Lines of other kinds do not break a run of repeats. For phases 1, 2, 2, 1 the result is two
// entries for phase 1 and one for phase 2.
int StudioRig::phaseEntries(unsigned phase) const {
  int entries = 0;
  std::string previous;
  for (const std::string& line : traceLines()) {
    if (!line.starts_with("phase\t")) continue;
    if (line != previous && line == "phase\t" + std::to_string(phase)) ++entries;
    previous = line;
  }
  return entries;
}

// Searches backwards for the newest line. "tool-panel\tdetails\topen" gives details and open; an
// empty result means either no such line or one without further fields.
std::vector<std::string> StudioRig::lastTraceFields(const std::string& what) const {
  const std::vector<std::string> lines = traceLines();
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    std::vector<std::string> fields = splitAtTabs(*line);
    if (!fields.empty() && fields.front() == what) return {fields.begin() + 1, fields.end()};
  }
  return {};
}

// Without a launch folder there is no path, and journalRecords then returns an empty list, so a
// wait begun before the journal exists just keeps polling.
std::optional<fs::path> StudioRig::journalFile() const {
  const std::optional<fs::path> launch = onlyLaunchFolder(storage() / "Diagnostics");
  if (!launch) return std::nullopt;
  return *launch / "application.jsonl";
}

std::vector<Json> StudioRig::journalRecords() const {
  const std::optional<fs::path> file = journalFile();
  return file ? testing::journalRecords(*file) : std::vector<Json>{};
}

std::vector<std::string> StudioRig::journalEvents() const { return eventNames(journalRecords()); }

bool StudioRig::waitForJournalEvent(const std::string& event) const {
  return waitFor([&] {
    const std::vector<std::string> events = journalEvents();
    return std::find(events.begin(), events.end(), event) != events.end();
  });
}

// The error code turns a folder that cannot be opened into an empty range instead of an exception.
// Sorting is needed because directory order is unspecified.
std::vector<fs::path> StudioRig::filesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code failed;
  for (const auto& entry : fs::directory_iterator(folder, failed)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<fs::path> StudioRig::sessionFolders() const {
  std::vector<fs::path> sessions;
  std::error_code failed;
  for (const auto& entry : fs::directory_iterator(capturesFolder(), failed)) {
    if (entry.is_directory() && entry.path().filename().string().starts_with("session-")) {
      sessions.push_back(entry.path());
    }
  }
  std::sort(sessions.begin(), sessions.end());
  return sessions;
}

// failure must not be null; it is written when the command fails and left untouched otherwise.
bool StudioRig::simulator(const Json& command, std::string* failure) {
  Error error;
  if (daemon_->send(command, &error)) return true;
  *failure = error.debugString();
  return false;
}

std::optional<std::string> StudioRig::waitForWindow() const {
  std::optional<std::string> found;
  // The result of waitFor can be dropped because found is empty exactly when the wait ran out.
  static_cast<void>(waitFor([&] {
    found = visibleWindowOf(display_->name(), tools_.xdotool, studioPid(), kWindowTitlePattern);
    return found.has_value();
  }));
  return found;
}

std::optional<std::string> StudioRig::waitForSheetWindow() const {
  std::optional<std::string> found;
  static_cast<void>(waitFor([&] {
    std::stringstream windows(
        runOnDisplay(display_->name(), tools_.xdotool,
                     {"search", "--onlyvisible", "--pid", std::to_string(studioPid()), "--name", kWindowTitleText}));
    for (std::string window; std::getline(windows, window);) {
      // xdotool prints one window id per line. The workspace window also matches the looser title,
      // so it is excluded by the id that launchStudio stored; of several others the last one
      // listed wins.
      if (!window.empty() && window != window_) found = window;
    }
    return found.has_value();
  }));
  return found;
}

// Coordinates are those of the whole screen, as no window is named. --sync holds the click back
// until the pointer has moved.
void StudioRig::clickAt(int x, int y) const {
  runOnDisplay(display_->name(), tools_.xdotool,
               {"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
}

void StudioRig::pressKey(const std::string& window, const std::string& key) const {
  runOnDisplay(display_->name(), tools_.xdotool, {"windowfocus", "--sync", window, "key", key});
}

// Captures the root window, so sheets and anything else on the display are in the picture. Does
// nothing until launchStudio has found a window.
void StudioRig::screenshot(const std::string& name) const {
  if (!window_) return;
  runOnDisplay(display_->name(), tools_.import, {"-window", "root", (kArtifacts / (name + ".png")).string()});
}

std::optional<platform::ChildExit> StudioRig::quitStudio() {
  Error error;
  if (!studio_ || !studio_->signal(SIGTERM, &error)) return std::nullopt;
  // A pidfd becomes readable when its process ends, which gives a wait with a time limit; the wait
  // below then collects the exit without blocking for long.
  pollfd ended{studio_->pidfd(), POLLIN, 0};
  const int patience = static_cast<int>(std::chrono::milliseconds(kRigPatience).count());
  if (::poll(&ended, 1, patience) != 1) return std::nullopt;
  return studio_->wait(&error);
}

std::string StudioRig::report() const {
  std::string text = "view trace (last lines):\n";
  const std::vector<std::string> lines = traceLines();
  // Guards the unsigned subtraction: 100 lines start at index 60, while 40 or fewer start at 0.
  const std::size_t first = lines.size() > kReportedTraceLines ? lines.size() - kReportedTraceLines : 0;
  for (std::size_t i = first; i < lines.size(); ++i) text += "  " + lines[i] + "\n";
  text += "journal events:";
  for (const std::string& event : journalEvents()) text += " " + event;
  text += "\n";
  // What the receivers said, the end of each spool.
  for (const fs::path& session : sessionFolders()) {
    for (const fs::path& file : filesIn(session)) {
      if (!file.filename().string().ends_with("stderr.log")) continue;
      const std::string spool = ostrel::testing::readWhole(file);
      const std::size_t from = spool.size() > kReportedSpoolBytes ? spool.size() - kReportedSpoolBytes : 0;
      text += file.string() + ":\n" + spool.substr(from) + "\n";
    }
  }
  return text;
}

}  // namespace ostrel::studio::testing
