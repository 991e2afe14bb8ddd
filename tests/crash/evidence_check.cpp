/*
 * Judges a cycle folder after its run by comparing three accounts of it: what the watcher
 * recorded, what the folder holds now and what the manifest says. The folder's files are read once
 * into memory, and the later steps work on those contents. The journal is checked before the
 * manifest, because the number of records found in it is compared with the manifest's count. Most
 * faults are gathered without stopping, so one folder can yield several.
 */
#include "tests/crash/evidence_check.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <limits>
#include <optional>

#include "common/digest.h"
#include "common/unique_fd.h"
#include "protocol/evidence_names.h"
#include "protocol/manifest_keys.h"
#include "tests/crash/folder_files.h"

namespace ostrel::crash {
namespace {

namespace keys = protocol::manifest;

// Strings, since they serve as keys of the layouts and of the contents map. They may be built
// during start-up, so the layout functions must not be called from another file's static
// initializers.
const std::string kJournal(protocol::kEventJournalFileName);
const std::string kManifest(protocol::kManifestFileName);
const std::string kUncommittedManifest(protocol::kUncommittedManifestFileName);
const std::string kImageStream(protocol::kImageStreamFileName);
const std::string kCommandStream(protocol::kCommandStreamFileName);
const std::string kImagePayload(protocol::kImagePayloadFileName);

// Compared for equality with all permission bits, so a stricter mode such as 0400 is a fault just
// as 0640 is.
constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kPrivateFolderMode = 0700;

// Manifests hold read diagnostics and grow past the default reader bounds.
constexpr JSONReadLimits kManifestLimits{16u << 20, 32, 1u << 20, true};

std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Checks the journal's lines; answers the number of whole records.
std::size_t checkJournal(const std::string& journal, const std::string& sensorSerial,
                         std::vector<std::string>& faults) {
  // Also the sequence number the next line must carry, as numbering starts at 0: three whole lines
  // carry 0, 1, 2 and the answer is 3.
  std::size_t records = 0;
  std::size_t start = 0;
  while (start < journal.size()) {
    const std::size_t end = journal.find('\n', start);
    if (end == std::string::npos) break;  // a torn last line: the kill came inside a write
    Error error;
    const std::optional<Json> record = parseStrictJSON(journal.substr(start, end - start), JSONReadLimits{}, &error);
    if (!record) {
      // An unreadable line ends the check, and the answer counts only the lines before it; the
      // manifest's record count is then held against that number.
      faults.push_back("journal line " + std::to_string(records) + " is not a JSON object: " + error.message);
      return records;
    }
    if (jsonUnsigned(jsonMember(*record, "sequence"), std::numeric_limits<std::uint64_t>::max()) != records) {
      faults.push_back("journal line " + std::to_string(records) + " breaks the sequence");
    }
    // jsonString answers an optional, and an empty one differs from the serial as well.
    if (jsonString(*record, "sensorSerial") != sensorSerial) {
      faults.push_back("journal line " + std::to_string(records) + " names another sensor");
    }
    ++records;
    start = end + 1;
  }
  return records;
}

// Needs kManifest in `contents`, since at() throws otherwise; the caller tests for it first.
void checkManifest(const std::map<std::string, FileContent>& contents, const EvidenceLayout& layout,
                   std::size_t journalRecords, std::vector<std::string>& faults) {
  Error error;
  const std::optional<Json> manifest = parseStrictJSON(text(contents.at(kManifest).bytes), kManifestLimits, &error);
  if (!manifest) {
    faults.push_back("manifest.json is not a whole JSON object: " + error.message);
    return;
  }
  const Json* files = jsonMember(*manifest, keys::kFiles);
  if (files == nullptr || !files->is_array()) {
    faults.push_back("manifest.json has no file list");
    return;
  }
  for (const Json& entry : *files) {
    if (!entry.is_string()) {
      faults.push_back("manifest.json lists a file name that is not text");
      continue;
    }
    const std::string name = entry.get<std::string>();
    const auto file = contents.find(name);
    // The manifest may not list itself. `contents` holds only allowed names that could be read, so
    // a listed file refused earlier is reported here too.
    if (name == kManifest || file == contents.end()) {
      faults.push_back("manifest.json lists " + name + ", which is not beside it");
      continue;
    }
    const std::vector<std::uint8_t>& bytes = file->second.bytes;
    // The layout decides what is compared. A listed file without a key in either map only has to
    // exist; the docked layout's command stream has a digest key but no byte count.
    if (auto key = layout.digestKeys.find(name); key != layout.digestKeys.end()) {
      if (jsonString(*manifest, key->second) != lowercaseSHA256Hex(bytes)) {
        faults.push_back(name + " does not match the manifest's " + key->second);
      }
    }
    if (auto key = layout.byteCountKeys.find(name); key != layout.byteCountKeys.end()) {
      if (jsonUnsigned(jsonMember(*manifest, key->second), std::numeric_limits<std::uint64_t>::max()) != bytes.size()) {
        faults.push_back(name + " does not match the manifest's " + key->second);
      }
    }
    if (name != kJournal) continue;
    // A torn last line is accepted only while no manifest lists the journal. The empty test must
    // come first, because back() needs at least one byte.
    if (bytes.empty() || bytes.back() != '\n') faults.push_back("the listed journal ends inside a record");
    // An empty key switches the comparison off, as it does for the docked layout, which sets
    // neither journal key.
    if (!layout.journalByteCountKey.empty() &&
        jsonUnsigned(jsonMember(*manifest, layout.journalByteCountKey), std::numeric_limits<std::uint64_t>::max()) !=
            bytes.size()) {
      faults.push_back("the journal does not match the manifest's " + layout.journalByteCountKey);
    }
    if (!layout.journalRecordCountKey.empty() &&
        jsonUnsigned(jsonMember(*manifest, layout.journalRecordCountKey), std::numeric_limits<std::uint64_t>::max()) !=
            journalRecords) {
      faults.push_back("the journal does not match the manifest's " + layout.journalRecordCountKey);
    }
  }
}

}  // namespace

EvidenceLayout wirelessCaptureLayout() {
  EvidenceLayout layout;
  // No entry is made in renamesAllowed, so every rename in such a folder is a fault.
  layout.allowedNames = {kJournal, kImageStream, kImagePayload, kManifest};
  layout.digestKeys = {{kImageStream, std::string(keys::kEndpointStreamSha256)},
                       {kImagePayload, std::string(keys::kImagePayloadSha256)}};
  layout.byteCountKeys = {{kImageStream, std::string(keys::kEndpointStreamBytes)},
                          {kImagePayload, std::string(keys::kImagePayloadBytes)}};
  layout.journalByteCountKey = keys::kEventJournalBytes;
  layout.journalRecordCountKey = keys::kEventCount;
  return layout;
}

EvidenceLayout dockedDownloadLayout() {
  EvidenceLayout layout;
  // Both manifest names may occur, but not together: the one allowed rename turns the first into
  // the second.
  layout.allowedNames = {kJournal, kCommandStream, kImageStream, kImagePayload, kUncommittedManifest, kManifest};
  layout.renamesAllowed = {{kUncommittedManifest, kManifest}};
  layout.digestKeys = {{kCommandStream, std::string(keys::kCommandEndpointSha256)},
                       {kImageStream, std::string(keys::kEndpointStreamSha256)},
                       {kImagePayload, std::string(keys::kImagePayloadSha256)}};
  layout.byteCountKeys = {{kImageStream, std::string(keys::kEndpointStreamBytes)},
                          {kImagePayload, std::string(keys::kImagePayloadBytes)}};
  return layout;
}

std::vector<std::string> checkCycleFolder(const std::filesystem::path& folder, const RunTrace& trace,
                                          const EvidenceLayout& layout, const std::string& sensorSerial) {
  std::vector<std::string> faults = trace.faults;
  // Both ends must match: an allowed old name that was given a different new name is still a
  // fault.
  for (const auto& [from, to] : trace.renames) {
    const auto allowed = layout.renamesAllowed.find(from);
    if (allowed == layout.renamesAllowed.end() || allowed->second != to) {
      faults.push_back(from + " was renamed to " + to);
    }
  }
  UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folderFd) {
    // A kill can come before the folder exists, so its absence is a fault only if the trace holds
    // a file.
    if (!trace.files.empty()) faults.push_back("the cycle folder is gone");
    return faults;
  }
  struct stat info {};
  // The mask 07777 keeps the set-id and sticky bits too, so any of them breaks the match with
  // 0700.
  if (::fstat(folderFd.get(), &info) != 0 || (info.st_mode & 07777) != kPrivateFolderMode) {
    faults.push_back("the cycle folder is not private");
  }

  std::map<std::string, FileContent> contents;
  for (const std::string& name : folderNames(folderFd.get())) {
    std::optional<FileContent> content = readFolderFile(folderFd.get(), name);
    // readFolderFile answers nothing for links, folders and other special entries, so an allowed
    // name does not help them. A refused entry stays out of `contents` and counts as gone if the
    // trace saw it.
    if (layout.allowedNames.count(name) == 0 || !content) {
      faults.push_back("unexpected entry " + name);
      continue;
    }
    if (content->mode != kPrivateFileMode) faults.push_back(name + " is not private");
    contents.emplace(name, std::move(*content));
  }

  // Goes from the trace to the folder only; a file in the folder that the trace does not hold is
  // no fault here.
  for (const auto& [name, seen] : trace.files) {
    const auto now = contents.find(name);
    if (now == contents.end()) {
      faults.push_back(name + " was seen before the kill and is gone");
      continue;
    }
    // The inode shows a replacement even when the new file has the same bytes, while size and
    // digest show a rewrite in place. An inode of 0 was never learned and is not compared.
    if (seen.inode != 0 && seen.inode != now->second.inode) faults.push_back(name + " was replaced");
    // A file not yet closed may hold anything, as the kill can come in the middle of writing it.
    if (seen.closedAfterWriting &&
        (seen.size != now->second.bytes.size() || seen.sha256 != lowercaseSHA256Hex(now->second.bytes))) {
      faults.push_back(name + " changed after it was closed");
    }
  }

  std::size_t journalRecords = 0;
  // A missing journal is no fault by itself and leaves the count at 0; a manifest that lists it
  // will report it.
  if (const auto journal = contents.find(kJournal); journal != contents.end()) {
    journalRecords = checkJournal(text(journal->second.bytes), sensorSerial, faults);
  }
  // The absence of a manifest is accepted, as the kill may have come before it was written.
  if (contents.count(kManifest) != 0) {
    if (contents.count(kUncommittedManifest) != 0) faults.push_back("both manifest names exist");
    checkManifest(contents, layout, journalRecords, faults);
  }
  return faults;
}

}  // namespace ostrel::crash
