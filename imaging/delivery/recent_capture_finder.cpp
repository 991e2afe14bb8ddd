/*
 * Looks for the newest capture under a root folder whose manifest and payload still agree, in two
 * passes. The first pass opens the root one path component at a time, lists session and cycle
 * folders through Walk, and turns each acceptable manifest into a Candidate holding hashes and
 * folder identities but no open descriptors. The candidates are then sorted, and the second pass
 * reopens them by name, compares identities and hashes, and returns the first that passes. Step
 * separates the two ways of not getting a result: a skip moves on to the next entry, while an
 * error ends the whole search.
 */
#include "imaging/delivery/recent_capture_finder.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/digest.h"
#include "common/unicode_text.h"
#include "common/unique_fd.h"
#include "imaging/delivery/lowercase_uuid.h"
#include "imaging/delivery/manifest_rules.h"
#include "imaging/payload/payload_validation.h"
#include "protocol/evidence_names.h"

namespace ostrel {
namespace {

// O_NOFOLLOW guards just the last component of a path, which is why folders here are opened one
// name at a time relative to an open parent.
constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// O_NONBLOCK keeps the open from hanging when the name belongs to a FIFO without a writer; the
// regular-file test after fstat then turns such an entry away.
constexpr int kEvidenceOpenFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
// Length of the whole name, session prefix and UUID text together.
constexpr std::size_t kSessionNameLength = 44;

using Code = OstrelRecentCaptureErrorCode;

// The entry vanished after it was listed, is not a folder, or is a symbolic link. These concern
// that one entry, so the walk passes over it; other errors, such as EACCES or EMFILE, stop the
// search because a newer capture might otherwise be missed silently.
bool isSkippableOpenError(int number) { return number == ENOENT || number == ENOTDIR || number == ELOOP; }

// An opened folder with its identity.
struct OpenedFolder {
  UniqueFd fd;
  // Device and inode together identify the folder, since inode numbers repeat across volumes. The
  // second pass compares both.
  dev_t device = 0;
  ino_t inode = 0;
};

// Three outcomes share one shape: `ok` false is an error that stops the walk;
// otherwise `value` is empty for "skip" and set for a result.
template <typename T>
struct Step {
  // A default-constructed Step therefore means "skip", which is what `return {}` yields in the
  // functions below.
  bool ok = true;
  std::optional<T> value;
};

template <typename T>
Step<T> stop() {
  return Step<T>{false, std::nullopt};
}

// Folder and file access shared by both passes. Failures are written to the caller's error at the
// point where they occur, so callers just return when `ok` is false or a listing is empty-handed.
class Walk {
 public:
  Walk(FileOperations& files, const OstrelRecentCaptureLimits& limits, Error* error)
      : files_(files), limits_(limits), error_(error) {}

  // listFolderEntries
  [[nodiscard]] std::optional<std::vector<std::string>> listFolderEntries(int folderFd) {
    // closedir also closes the descriptor beneath the stream, so the stream gets a duplicate and
    // the caller's folder descriptor stays usable for opening children. Both share one read
    // position, hence the rewind before reading.
    UniqueFd duplicate(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
    if (!duplicate) {
      fail(error_, Code::ReadFailed, "Capture folders could not be enumerated.", errno);
      return std::nullopt;
    }
    DIR* stream = ::fdopendir(duplicate.get());
    // Ownership has not passed to a stream yet, so `duplicate` still closes the descriptor on this
    // path.
    if (stream == nullptr) {
      fail(error_, Code::ReadFailed, "Capture folders could not be enumerated.", errno);
      return std::nullopt;
    }
    duplicate.release();  // the stream owns it now
    struct StreamCloser {
      DIR* stream;
      ~StreamCloser() { ::closedir(stream); }
    } closer{stream};
    ::rewinddir(stream);

    std::vector<std::string> names;
    std::size_t counted = 0;
    for (;;) {
      // readdir returns null both at the end and on an error; only errno tells them apart, so it
      // is cleared before each call.
      errno = 0;
      const dirent* entry = ::readdir(stream);
      if (entry == nullptr) {
        if (errno != 0) {
          fail(error_, Code::ReadFailed, "Capture folder enumeration was interrupted.", errno);
          return std::nullopt;
        }
        return names;
      }
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      // Counted before the UTF-8 test, so names that are dropped use up the limit too. With the
      // default of 16,384, that many entries pass and the next one fails the search rather than
      // shortening the list.
      if (++counted > limits_.folderEntries) {
        fail(error_, Code::SafetyLimit, "The capture lookup reached its folder-entry safety limit.");
        return std::nullopt;
      }
      if (isValidUTF8(name)) names.emplace_back(name);
    }
  }

  // openChildFolder
  [[nodiscard]] Step<OpenedFolder> openChildFolder(int parentFd, const std::string& name) {
    errno = 0;
    OpenedFolder folder;
    folder.fd.reset(files_.openAt(parentFd, name.c_str(), kFolderOpenFlags, 0));
    if (!folder.fd) {
      // Kept at once, before another call can overwrite errno.
      const int number = errno;
      if (isSkippableOpenError(number)) return {};
      fail(error_, Code::ReadFailed, "A capture folder could not be inspected.", number);
      return stop<OpenedFolder>();
    }
    struct stat status {};
    // Taken from the open descriptor rather than the name, so the identity belongs to the folder
    // actually opened even if the name is switched meanwhile.
    if (files_.fstat(folder.fd.get(), &status) != 0) {
      fail(error_, Code::ReadFailed, "A capture folder identity could not be checked.", errno);
      return stop<OpenedFolder>();
    }
    folder.device = status.st_dev;
    folder.inode = status.st_ino;
    return Step<OpenedFolder>{true, std::move(folder)};
  }

  // readStableEvidenceFile
  [[nodiscard]] Step<std::vector<std::uint8_t>> readStableEvidenceFile(int folderFd, std::string_view name,
                                                                       std::size_t limit) {
    using Result = Step<std::vector<std::uint8_t>>;
    const std::string fileName(name);
    errno = 0;
    UniqueFd fd(files_.openAt(folderFd, fileName.c_str(), kEvidenceOpenFlags, 0));
    if (!fd) {
      const int number = errno;
      if (isSkippableOpenError(number)) return {};
      fail(error_, Code::ReadFailed, "Saved capture evidence could not be read.", number);
      return stop<std::vector<std::uint8_t>>();
    }
    struct stat before {};
    if (files_.fstat(fd.get(), &before) != 0) {
      fail(error_, Code::ReadFailed, "Saved capture evidence could not be checked.", errno);
      return stop<std::vector<std::uint8_t>>();
    }
    // Runs before the buffer is allocated, so the limit also bounds memory. Testing for a size
    // below 1 first keeps a negative value from becoming a huge unsigned one. A file exactly at
    // the limit is accepted.
    if (!S_ISREG(before.st_mode) || before.st_size < 1 || static_cast<std::uint64_t>(before.st_size) > limit) {
      return {};
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(before.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t got = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        fail(error_, Code::ReadFailed, "Saved capture evidence could not be read completely.", errno);
        return stop<std::vector<std::uint8_t>>();
      }
      if (got == 0) return {};  // shrank while read
      done += static_cast<std::size_t>(got);
    }
    // One read past the expected end: a byte returned here means the file grew since the first
    // fstat.
    std::uint8_t extra = 0;
    ssize_t more = 0;
    do {
      more = ::read(fd.get(), &extra, 1);
    } while (more < 0 && errno == EINTR);
    struct stat after {};
    if (more < 0 || files_.fstat(fd.get(), &after) != 0) {
      fail(error_, Code::ReadFailed, "Saved capture evidence could not be confirmed after reading.", errno);
      return stop<std::vector<std::uint8_t>>();
    }
    // Size and both timestamps must match the first fstat. The change time is included because a
    // writer can set the modification time back, but doing so updates the change time. A file
    // still being written is skipped, not reported as an error.
    const bool unchanged =
        more == 0 && after.st_size == before.st_size && after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
        after.st_mtim.tv_nsec == before.st_mtim.tv_nsec && after.st_ctim.tv_sec == before.st_ctim.tv_sec &&
        after.st_ctim.tv_nsec == before.st_ctim.tv_nsec;
    if (!unchanged) return {};
    return Result{true, std::move(bytes)};
  }

 private:
  FileOperations& files_;
  // Held by reference, so the limits and the file operations must outlive the Walk.
  const OstrelRecentCaptureLimits& limits_;
  Error* error_;
};

struct Candidate {
  std::string sessionName;
  std::string cycleName;
  // Hash from the first pass; the second pass accepts the manifest only while its bytes still give
  // this value.
  std::string manifestHash;
  std::string payloadHash;
  std::time_t date = 0;
  std::uint64_t payloadBytes = 0;
  dev_t sessionDevice = 0;
  dev_t cycleDevice = 0;
  ino_t sessionInode = 0;
  ino_t cycleInode = 0;
};

// Newest first; equal times by session, then cycle folder name, by bytes.
bool compareRecentCandidates(const Candidate& a, const Candidate& b) {
  if (a.date != b.date) return a.date > b.date;
  if (a.sessionName != b.sessionName) return a.sessionName < b.sessionName;
  // "capture" sorts before "capture-000002", so of two cycles in one session with the same time
  // the first cycle is tried first.
  return a.cycleName < b.cycleName;
}

bool isSessionFolderName(std::string_view name) {
  // The order matters: once the prefix has matched, substr cannot start beyond the end of the
  // name.
  return name.size() == kSessionNameLength && name.starts_with(protocol::kSessionFolderPrefix) &&
         isUUIDText(name.substr(protocol::kSessionFolderPrefix.size()));
}

// 1 for "capture", N >= 2 for "capture-" and six digits, 0 for anything else.
std::uint64_t cycleFolderIndex(std::string_view name) {
  // Zero is free to mean "not a cycle folder" because valid indexes start at 1.
  return protocol::cycleIndexOf(protocol::kFirstCycleFolderName, name).value_or(0);
}

// Opens the root component by component from "/" without following links.
// Step value empty and ok: the root (or a parent) does not exist.
[[nodiscard]] Step<UniqueFd> openRoot(const std::filesystem::path& root, FileOperations& files,
                                      const OstrelRecentCaptureLimits& limits, Error* error) {
  const std::string text = root.string();
  if (text.empty() || text.front() != '/' || text.size() > limits.rootPathLength) {
    fail(error, Code::RootNotAcceptable, "The capture root must be an absolute local folder.");
    return stop<UniqueFd>();
  }
  errno = 0;
  UniqueFd current(files.openAt(AT_FDCWD, "/", kFolderOpenFlags, 0));
  if (!current) {
    fail(error, Code::ReadFailed, "The capture root could not be inspected.", errno);
    return stop<UniqueFd>();
  }
  // Components of the path as written; a trailing separator adds an empty
  // final component, which is unsafe like "." and "..".
  std::vector<std::string> components;
  // Starts after the leading slash. "/data/Captures" gives "data" and "Captures".
  std::size_t start = 1;
  // The comparison includes the end of the text so that a trailing separator is seen: for
  // "/data/", start reaches 6, equal to the length, and an empty component is added, which is
  // refused below.
  while (start <= text.size()) {
    const std::size_t slash = text.find('/', start);
    const std::size_t end = slash == std::string::npos ? text.size() : slash;
    components.push_back(text.substr(start, end - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // "/" alone yields a single empty component and gets its own message.
  if (components.empty() || (components.size() == 1 && components[0].empty())) {
    fail(error, Code::RootNotAcceptable, "A dedicated capture folder is required.");
    return stop<UniqueFd>();
  }
  for (const std::string& component : components) {
    if (component.empty() || component == "." || component == "..") {
      fail(error, Code::RootNotAcceptable, "The capture root contains an unsafe path component.");
      return stop<UniqueFd>();
    }
  }
  for (const std::string& component : components) {
    errno = 0;
    UniqueFd next(files.openAt(current.get(), component.c_str(), kFolderOpenFlags, 0));
    if (!next) {
      const int number = errno;
      // Unlike for child folders, only a missing component counts as "nothing there". A symbolic
      // link or a non-folder in the root path is an error, because the caller's path itself is
      // then unacceptable.
      if (number == ENOENT) return {};
      fail(error, Code::RootNotAcceptable, "The capture root is unavailable or contains a symbolic link.", number);
      return stop<UniqueFd>();
    }
    current = std::move(next);
  }
  // Asked of the final folder, since mounts along the way may change the volume.
  if (files.volumeLocality(current.get()) != VolumeLocality::Local) {
    fail(error, Code::RootNotAcceptable, "The capture root must be on a local filesystem.");
    return stop<UniqueFd>();
  }
  return Step<UniqueFd>{true, std::move(current)};
}

}  // namespace

std::optional<OstrelLatestCaptureSearch> OstrelSearchLatestSuccessfulCapture(const std::filesystem::path& root,
                                                                             Error* error, FileOperations& files,
                                                                             const OstrelRecentCaptureLimits& limits) {
  clearError(error);
  // Errors go to `error` as they happen; every stop returns nothing, even
  // when a candidate had been found before.
  Step<UniqueFd> opened = openRoot(root, files, limits, error);
  if (!opened.ok) return std::nullopt;
  // A root that does not exist is a completed search without a capture, not a failure.
  if (!opened.value) return OstrelLatestCaptureSearch{};
  const UniqueFd rootFd = std::move(*opened.value);
  Walk walk(files, limits, error);

  // Collecting candidates.
  const auto sessionNames = walk.listFolderEntries(rootFd.get());
  if (!sessionNames) return std::nullopt;
  std::vector<Candidate> candidates;
  std::size_t sessionCount = 0;
  std::size_t totalCycles = 0;
  for (const std::string& sessionName : *sessionNames) {
    if (!isSessionFolderName(sessionName)) continue;
    // Counts matching names before opening them, so sessions that are later skipped count as well.
    if (++sessionCount > limits.sessions) {
      fail(error, Code::SafetyLimit, "The capture lookup reached its session safety limit.");
      return std::nullopt;
    }
    Step<OpenedFolder> session = walk.openChildFolder(rootFd.get(), sessionName);
    if (!session.ok) return std::nullopt;
    if (!session.value) continue;
    const auto cycleNames = walk.listFolderEntries(session.value->fd.get());
    if (!cycleNames) return std::nullopt;
    std::size_t sessionCycles = 0;
    for (const std::string& cycleName : *cycleNames) {
      const std::uint64_t index = cycleFolderIndex(cycleName);
      if (index == 0) continue;
      // The overall limit is needed beside the one per session: with the defaults, 16 sessions of
      // 1,024 cycles already reach 16,384, while 4,096 such sessions would give over four million.
      if (++sessionCycles > limits.cyclesPerSession || ++totalCycles > limits.cyclesInAll) {
        fail(error, Code::SafetyLimit, "The capture lookup reached its cycle safety limit.");
        return std::nullopt;
      }
      Step<OpenedFolder> cycle = walk.openChildFolder(session.value->fd.get(), cycleName);
      if (!cycle.ok) return std::nullopt;
      if (!cycle.value) continue;
      Step<std::vector<std::uint8_t>> manifestBytes =
          walk.readStableEvidenceFile(cycle.value->fd.get(), protocol::kManifestFileName, limits.manifestBytes);
      if (!manifestBytes.ok) return std::nullopt;
      if (!manifestBytes.value) continue;
      // The payload is not read in this pass; the manifest alone supplies the time to sort by and
      // the size and hash to check later.
      const auto facts = OstrelFinderManifestCandidate(*manifestBytes.value, index, cycleName);
      if (!facts) continue;
      // The folder's identity is stored instead of its descriptor, so a long candidate list does
      // not exhaust the process's descriptors.
      candidates.push_back(Candidate{sessionName, cycleName, facts->manifestSHA256, facts->payloadSHA256,
                                     facts->capturedAt, facts->payloadBytes, session.value->device, cycle.value->device,
                                     session.value->inode, cycle.value->inode});
    }
  }

  std::sort(candidates.begin(), candidates.end(), compareRecentCandidates);

  // Verifying, newest first.
  for (const Candidate& candidate : candidates) {
    Step<OpenedFolder> session = walk.openChildFolder(rootFd.get(), candidate.sessionName);
    if (!session.ok) return std::nullopt;
    // A different device or inode means another folder now has this name, so what the first pass
    // learned no longer applies to it.
    if (!session.value || session.value->device != candidate.sessionDevice ||
        session.value->inode != candidate.sessionInode) {
      continue;
    }
    Step<OpenedFolder> cycle = walk.openChildFolder(session.value->fd.get(), candidate.cycleName);
    // The cycle folder is open on its own by now, and the files below are opened relative to it.
    session.value->fd.reset();
    if (!cycle.ok) return std::nullopt;
    if (!cycle.value || cycle.value->device != candidate.cycleDevice || cycle.value->inode != candidate.cycleInode) {
      continue;
    }
    const int cycleFd = cycle.value->fd.get();
    Step<std::vector<std::uint8_t>> manifestBytes =
        walk.readStableEvidenceFile(cycleFd, protocol::kManifestFileName, limits.manifestBytes);
    if (!manifestBytes.ok) return std::nullopt;
    // A changed manifest drops this candidate and the search falls back to the next newest.
    if (!manifestBytes.value || lowercaseSHA256Hex(*manifestBytes.value) != candidate.manifestHash) continue;

    Step<std::vector<std::uint8_t>> payload =
        walk.readStableEvidenceFile(cycleFd, protocol::kImagePayloadFileName, limits.payloadBytes);
    if (!payload.ok) return std::nullopt;
    // The size comparison comes first and spares hashing a payload that cannot match.
    if (!payload.value || payload.value->size() != candidate.payloadBytes ||
        lowercaseSHA256Hex(*payload.value) != candidate.payloadHash) {
      continue;
    }
    // Matching the manifest's hash shows the bytes are the recorded ones; this separately requires
    // the payload's own validation to report it complete.
    if (OstrelValidateImagePayloadSnapshot(*payload.value, nullptr) != kImagePayloadComplete) continue;

    // Read once more after the payload, so that a manifest replaced while the payload was being
    // read and checked is noticed.
    Step<std::vector<std::uint8_t>> manifestAgain =
        walk.readStableEvidenceFile(cycleFd, protocol::kManifestFileName, limits.manifestBytes);
    if (!manifestAgain.ok) return std::nullopt;
    if (!manifestAgain.value || lowercaseSHA256Hex(*manifestAgain.value) != candidate.manifestHash) continue;

    OstrelRecentCaptureResult result;
    // Built from the root as the caller wrote it. The result carries paths, not descriptors, so
    // the names can change after the return; `payloadData` holds the bytes that were verified.
    result.captureURL = root / candidate.sessionName / candidate.cycleName;
    result.payloadURL = result.captureURL / protocol::kImagePayloadFileName;
    result.capturedAtUTC = candidate.date;
    result.payloadSHA256 = candidate.payloadHash;
    result.payloadData = std::move(*payload.value);
    return OstrelLatestCaptureSearch{std::move(result)};
  }
  // Reached when there were no candidates or each one was skipped in the second pass; the search
  // still counts as completed.
  return OstrelLatestCaptureSearch{};
}

}  // namespace ostrel
