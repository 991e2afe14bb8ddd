#pragma once

// What a cycle folder must look like after its receiver was killed at any
// moment: no file the test saw is gone, moved (other than by an allowed
// rename) or changed after it was closed; the journal is a gapless sequence
// of JSON lines, at most its last line torn; and "manifest.json" is either
// absent or whole, with every file it lists matching its size and digest.

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/crash/crash_run.h"

namespace ostrel::crash {

// How one kind of cycle folder names its evidence.
struct EvidenceLayout {
  std::set<std::string> allowedNames;                 // every name the receiver may write
  std::map<std::string, std::string> renamesAllowed;  // from -> to
  std::map<std::string, std::string> digestKeys;      // file name -> manifest digest key
  std::map<std::string, std::string> byteCountKeys;   // file name -> manifest byte-count key
  std::string journalByteCountKey;                    // empty when the manifest has none
  std::string journalRecordCountKey;                  // empty when the manifest has none
};

EvidenceLayout wirelessCaptureLayout();
EvidenceLayout dockedDownloadLayout();

// Every fault found, as readable sentences; empty when the folder is sound.
std::vector<std::string> checkCycleFolder(const std::filesystem::path& folder, const RunTrace& trace,
                                          const EvidenceLayout& layout, const std::string& sensorSerial);

}  // namespace ostrel::crash
