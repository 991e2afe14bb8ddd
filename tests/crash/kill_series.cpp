/*
 * Runs the receiver against a simulator, once undisturbed or once for each kill point, and checks
 * what every run leaves behind. Labels from a trace pass through killPointsFrom, and killSeries
 * shares the chosen points out among threads. Each thread has its own Worker, whose runs share one
 * data folder, and so one lease, while each run gets a new bus and session folder. The setup is
 * shared by all threads, so its callbacks may be called at the same time.
 */
#include "tests/crash/kill_series.h"

#include <signal.h>
#include <sys/stat.h>

#include <set>
#include <thread>

#include "common/private_storage.h"
#include "protocol/exit_status.h"
#include "protocol/progress_events.h"
#include "protocol/receiver_command_line.h"
#include "receiver/main/receiver_lease.h"
#include "tests/support/child_process.h"

namespace ostrel::crash {
namespace {

namespace fs = std::filesystem;

// The stand-in's report of a receiver ended by SIGKILL.
constexpr int kKilledStatus = protocol::signalStatus(SIGKILL);

// One worker's own simulator folders, private storage and session folders.
class Worker {
 public:
  // The index names the folder, so no two workers alive together may have the same one. The setup
  // is kept by reference and must outlive the worker.
  Worker(const SeriesSetup& setup, unsigned index)
      : setup_(setup), folder_(setup.root / ("worker-" + std::to_string(index))) {
    fs::create_directories(folder_);
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::replace);
    // Stays the same for all runs of this worker, so each run meets the lock file the one before
    // it left, killed or not.
    environment_.xdgDataHome = (folder_ / "data").string();
  }

  RunReport run(const std::optional<std::string>& killPoint) {
    RunReport report;
    report.killPoint = killPoint.value_or("");
    const std::string number = std::to_string(++runs_);
    const fs::path bus = folder_ / ("bus-" + number);
    const fs::path session = folder_ / ("session-" + number);
    fs::create_directory(session);
    fs::permissions(session, fs::perms::owner_all, fs::perm_options::replace);

    // Declared before the plan and alive until this function returns, so the controller's
    // reference to it holds for the whole run.
    testing::SpawnedSimulatorDaemon daemon(setup_.simulator, bus, setup_.scenario);
    Error error;
    if (!daemon.ready()) {
      report.faults.push_back("the simulator did not start");
      return report;
    }
    if (setup_.prepareDevices && !setup_.prepareDevices(daemon, &error)) {
      report.faults.push_back("the devices could not be prepared: " + error.message);
      return report;
    }
    RunPlan plan;
    plan.studio = setup_.studio;
    plan.receiver = setup_.receiver;
    plan.arguments = setup_.arguments(session);
    plan.environment = {testing::simulatorFolderVariable(bus), "XDG_DATA_HOME=" + *environment_.xdgDataHome};
    plan.watchedParent = session;
    plan.cycleFolderName = setup_.cycleFolderName;
    plan.killAfter = killPoint;
    // The devices react to the first record of each kind only.
    std::set<std::string> answered;
    plan.controller = [&](const Json& record, ReceiverProcess& process) {
      // insert() reports true only for a new event name, so a repeated event is not passed on.
      // Records without an event name share the empty string and count as one kind.
      if (answered.insert(jsonString(record, protocol::progress_key::kEvent).value_or("")).second) {
        setup_.controller(record, daemon, process);
      }
    };
    report.trace = runAndWatch(plan);

    // Assigns the whole list, so it must come before the two checks below, which append to it.
    report.faults =
        checkCycleFolder(session / setup_.cycleFolderName, report.trace, setup_.layout, setup_.sensorSerial);
    checkStatus(report);
    checkLeaseReleased(report);
    // A session folder with any fault stays on disk.
    if (report.faults.empty()) fs::remove_all(session);
    return report;
  }

 private:
  void checkStatus(RunReport& report) const {
    const RunTrace& trace = report.trace;
    const std::string status = "status " + std::to_string(trace.status);
    // The guard's kill does not set `killed`, so such a run is also reported below as one left
    // alone if its status is not 0.
    if (trace.timedOut) report.faults.push_back("the run did not end within its guard time");
    // Tested first, because a refused lease would otherwise be reported only as a run with a wrong
    // status. After that, a killed run may end with kKilledStatus or 0, and a run left alone only
    // with 0.
    if (trace.status == protocol::exitCode(protocol::ExitStatus::ReceiverBusy) ||
        trace.status == protocol::exitCode(protocol::ExitStatus::LeaseNotEstablished)) {
      report.faults.push_back("the receiver was refused its lease (" + status + ")");
    } else if (trace.killed && trace.status != kKilledStatus && trace.status != 0) {
      report.faults.push_back("a killed run ended with " + status);
    } else if (!trace.killed && trace.status != 0) {
      report.faults.push_back("a run left alone ended with " + status + ": " + trace.standardError);
    }
  }

  // The next receiver takes the lease at once, on the same lock file.
  void checkLeaseReleased(RunReport& report) {
    Error error;
    // Taken in this process with the same data folder the receiver used. The result goes out of
    // scope on return, before this worker's next run.
    auto lease = receiver::OstrelReceiverLease::acquireDefaultLease(environment_, &error);
    if (!lease) {
      report.faults.push_back("the lease was not released: " + error.description());
      return;
    }
    struct stat info {};
    const fs::path lock = fs::path(*environment_.xdgDataHome) / std::string(kPrivateStorageFolderName) /
                          std::string(receiver::kReceiverLeaseFolderName) /
                          std::string(receiver::kReceiverLockFileName);
    // The lock file must have a single name and, from the second run on, the inode noted before.
    // In the first run lock_ is 0 and there is nothing to compare.
    if (::lstat(lock.c_str(), &info) != 0 || info.st_nlink != 1 || (lock_ != 0 && info.st_ino != lock_)) {
      report.faults.push_back("the lock file was replaced");
    }
    lock_ = info.st_ino;
  }

  const SeriesSetup& setup_;
  fs::path folder_;
  PrivateStorageEnvironment environment_;
  unsigned runs_ = 0;
  ino_t lock_ = 0;
};

}  // namespace

// Answers the log's path, or an empty path with `*error` set. `error` is written without a test,
// so it must not be null.
fs::path writeIdentityLog(const SeriesSetup& setup, std::string* error) {
  const fs::path bus = setup.root / "identity-bus";
  const fs::path log = setup.root / "identity.json";
  testing::SpawnedSimulatorDaemon daemon(setup.simulator, bus, setup.scenario);
  if (!daemon.ready()) {
    *error = "the simulator did not start";
    return {};
  }
  // The studio is the program started; the receiver's path and the identity command line are its
  // arguments.
  std::vector<std::string> arguments = {setup.studio.string(), setup.receiver.string()};
  const protocol::ReceiverCommandLine identity = protocol::identityCommandLine(log.string());
  arguments.insert(arguments.end(), identity.begin(), identity.end());
  const testing::ChildResult result = testing::runChild(
      arguments, {testing::simulatorFolderVariable(bus), "XDG_DATA_HOME=" + (setup.root / "identity-data").string()});
  if (result.status != 0) {
    *error = "ostrelctl identity ended with status " + std::to_string(result.status) + ": " + result.standardError;
    return {};
  }
  return log;
}

std::vector<std::string> killPointsFrom(const std::vector<std::string>& labels) {
  std::vector<std::string> points;
  for (const std::string& label : labels) {
    // rfind with position 0 matches only at the start. "progress a #1" is kept and "progress a #2"
    // dropped, while "closed b #2" is kept, as other labels count at every repeat.
    const bool progress = label.rfind("progress ", 0) == 0;
    if (!progress || label.ends_with(" #1")) points.push_back(label);
  }
  return points;
}

RunReport referenceRun(const SeriesSetup& setup) {
  // Index 0 is kept for this run; killSeries numbers its workers from 1, so their folders never
  // meet.
  Worker worker(setup, 0);
  return worker.run(std::nullopt);
}

std::vector<RunReport> killSeries(const SeriesSetup& setup, const std::vector<std::string>& killPoints,
                                  unsigned workers) {
  // Sized in full before any thread starts: each thread writes only its own elements and the
  // vector never grows, so no lock is needed.
  std::vector<RunReport> reports(killPoints.size());
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w) {
    // `w` is captured by value because the loop goes on changing it. The rest may be captured by
    // reference, as the threads are joined before the function returns.
    threads.emplace_back([&, w] {
      Worker worker(setup, w + 1);
      // Steps by the number of workers: with 5 points and 2 workers, one takes 0, 2, 4 and the
      // other 1, 3. `workers` must be at least 1, or no thread starts and the reports stay blank.
      for (std::size_t i = w; i < killPoints.size(); i += workers) reports[i] = worker.run(killPoints[i]);
    });
  }
  for (std::thread& thread : threads) thread.join();
  return reports;
}

}  // namespace ostrel::crash
