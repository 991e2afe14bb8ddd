#pragma once

// One receiver run watched from outside: its progress lines (standard error),
// its report (standard output) and the file events of its cycle folder
// (inotify), each turned into a label such as "progress sensor_ready #1" or
// "closed manifest.json #1". The run can be killed with SIGKILL right after a
// chosen label was observed; whatever happens, the files of the cycle folder
// are recorded as they are seen (inode at creation, size and digest when
// closed after writing), and the file events that would mean a replaced or
// rewritten file are collected as faults.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/json.h"
#include "tests/crash/child_processes.h"

namespace ostrel::crash {

// What the test saw of one file before the receiver ended.
struct SeenFile {
  ino_t inode = 0;
  bool closedAfterWriting = false;
  std::uint64_t size = 0;  // at the (last) close after writing
  std::string sha256;      // of the content at that close
};

struct RunTrace {
  std::vector<std::string> labels;             // in the order observed
  std::map<std::string, SeenFile> files;       // by name, seen before the run ended
  std::map<std::string, std::string> renames;  // from name -> to name (one inotify move)
  std::vector<std::string> faults;             // file events that break "nothing replaced"
  bool killed = false;
  bool timedOut = false;
  int status = -1;
  std::string standardOutput;
  std::string standardError;
  std::vector<Json> progress;  // every progress record, in order
};

struct RunPlan {
  std::filesystem::path studio;
  std::filesystem::path receiver;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
  std::filesystem::path watchedParent;  // exists before the run; the cycle folder appears in it
  std::string cycleFolderName;
  std::optional<std::string> killAfter;  // a label
  // Called for every progress record; may drive the simulated devices or
  // write the controller's acknowledgement.
  std::function<void(const Json& record, ReceiverProcess& process)> controller;
  std::chrono::seconds guard{90};  // failure guard only
};

RunTrace runAndWatch(const RunPlan& plan);

}  // namespace ostrel::crash
