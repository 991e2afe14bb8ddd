#pragma once

// A series of receiver runs against fresh simulated devices: one reference
// run that ends by itself, then one run per kill point (a label the
// reference run showed), each killed with SIGKILL right after that label and
// its cycle folder checked. Runs are spread over a few workers, each with its
// own simulator folder and its own private storage, so every later run of a
// worker is also "the next receiver" after a killed one.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "tests/crash/child_processes.h"
#include "tests/crash/crash_run.h"
#include "tests/crash/evidence_check.h"
#include "tests/support/simulator_daemon.h"

namespace ostrel::crash {

struct SeriesSetup {
  std::filesystem::path root;    // private test folder
  std::filesystem::path studio;  // the stand-in OstrelStudio, with ostrelctl beside it
  std::filesystem::path receiver;
  std::filesystem::path simulator;
  std::filesystem::path scenario;
  EvidenceLayout layout;
  std::string sensorSerial;
  std::string cycleFolderName;
  // The receiver's arguments for a run whose session folder is given.
  std::function<std::vector<std::string>(const std::filesystem::path& session)> arguments;
  // Prepares the fresh devices before the receiver starts (e.g. stores an image).
  std::function<bool(testing::SpawnedSimulatorDaemon& daemon, Error* error)> prepareDevices;
  // Drives the devices from the receiver's progress records.
  std::function<void(const Json& record, testing::SpawnedSimulatorDaemon& daemon, ReceiverProcess& process)> controller;
};

struct RunReport {
  std::string killPoint;  // empty for the reference run
  RunTrace trace;
  std::vector<std::string> faults;  // folder, lease and status faults
};

// The private identity log for the simulated sensor, written by a real
// `ostrelctl identity` run; empty path with a message in `error` on failure.
[[nodiscard]] std::filesystem::path writeIdentityLog(const SeriesSetup& setup, std::string* error);

// The kill points a reference run offers: every file event, and the first
// record of each kind of progress line (repeats such as transfer progress and
// battery reports add time, not phases).
std::vector<std::string> killPointsFrom(const std::vector<std::string>& labels);

// The reference run (worker 0).
RunReport referenceRun(const SeriesSetup& setup);

// One run per kill point over `workers` workers; reports in the order of
// `killPoints`.
std::vector<RunReport> killSeries(const SeriesSetup& setup, const std::vector<std::string>& killPoints,
                                  unsigned workers);

}  // namespace ostrel::crash
