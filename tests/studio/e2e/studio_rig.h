#pragma once

// The real OstrelStudio in automatic mode on a virtual X server, with the
// real ostrelctl beside it and the simulator daemon playing a scenario.
// Each rig has its own home, XDG folders, simulator folder and display, and
// watches the program from outside: the development view trace (what the
// window shows), the diagnostics journal and the files it writes.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/unique_fd.h"
#include "platform/process/child_process.h"
#include "tests/studio/support/virtual_display.h"
#include "tests/support/simulator_daemon.h"
#include "tests/support/temporary_folder.h"

namespace ostrel::studio::testing {

inline constexpr std::chrono::seconds kRigPatience{60};

class StudioRig {
 public:
  // `scenario` is the simulator's scenario document. Check usable() before
  // anything else.
  StudioRig(const DisplayTools& tools, const Json& scenario);
  ~StudioRig();
  StudioRig(const StudioRig&) = delete;
  StudioRig& operator=(const StudioRig&) = delete;

  // Empty when the display and the simulator are up, else what is missing.
  [[nodiscard]] std::string unusableReason() const;

  [[nodiscard]] std::filesystem::path storage() const;  // the studio's private base
  [[nodiscard]] std::filesystem::path capturesFolder() const { return storage() / "Captures"; }
  [[nodiscard]] std::filesystem::path exportsFolder() const { return storage() / "Exports"; }

  // Holds the receivers' per-user lease as another receiver would, until
  // the rig goes.
  [[nodiscard]] bool holdReceiverLease();

  [[nodiscard]] bool launchStudio();
  [[nodiscard]] pid_t studioPid() const { return studio_ ? studio_->pid() : -1; }

  // Polls `condition` every few milliseconds until it holds or `patience`
  // has passed.
  [[nodiscard]] static bool waitFor(const std::function<bool()>& condition,
                                    std::chrono::milliseconds patience = kRigPatience);

  // The trace's lines, each "<what>\t<text>".
  [[nodiscard]] std::vector<std::string> traceLines() const;
  [[nodiscard]] bool traceHas(const std::string& what, const std::string& text) const;
  [[nodiscard]] bool waitForTrace(const std::string& what, const std::string& text) const;
  // How often the status strip has entered `phase` (repeats of the same
  // phase count once).
  [[nodiscard]] int phaseEntries(unsigned phase) const;
  // The fields after `what` of its last line ("download": state, x, y).
  [[nodiscard]] std::vector<std::string> lastTraceFields(const std::string& what) const;

  [[nodiscard]] std::vector<std::string> journalEvents() const;
  [[nodiscard]] std::vector<Json> journalRecords() const;
  [[nodiscard]] bool waitForJournalEvent(const std::string& event) const;

  // Regular files directly in `folder`, sorted; none when it is missing.
  [[nodiscard]] static std::vector<std::filesystem::path> filesIn(const std::filesystem::path& folder);
  // The session folders the runs made, sorted by name.
  [[nodiscard]] std::vector<std::filesystem::path> sessionFolders() const;

  [[nodiscard]] bool simulator(const Json& command, std::string* failure);

  // The studio's workspace window once visible; its X window id.
  [[nodiscard]] std::optional<std::string> waitForWindow() const;
  // A visible window of the studio other than the workspace window (a sheet).
  [[nodiscard]] std::optional<std::string> waitForSheetWindow() const;
  void clickAt(int x, int y) const;
  // Gives `window` the keyboard and presses `key` (an X key name).
  void pressKey(const std::string& window, const std::string& key) const;
  // The studio's window into the artefacts folder as `name`.png.
  void screenshot(const std::string& name) const;

  // SIGTERM to the studio; its exit once it ended within the patience.
  [[nodiscard]] std::optional<platform::ChildExit> quitStudio();

  // The trace's tail and the journal, for failure messages.
  [[nodiscard]] std::string report() const;

 private:
  [[nodiscard]] std::filesystem::path traceFile() const { return folder_ / "view-trace.txt"; }
  [[nodiscard]] std::optional<std::filesystem::path> journalFile() const;

  DisplayTools tools_;
  ostrel::testing::TemporaryFolder folder_;
  std::unique_ptr<VirtualDisplay> display_;
  std::unique_ptr<ostrel::testing::SpawnedSimulatorDaemon> daemon_;
  std::optional<platform::ChildProcess> studio_;
  std::optional<std::string> window_;
  UniqueFd lease_;
};

}  // namespace ostrel::studio::testing
