/*
 * Starts one receiver, then polls its two output pipes and an inotify descriptor in a single loop
 * until both pipes are closed or the guard time runs out, recording what it sees in a RunTrace.
 * Each sighting becomes a numbered label through observe(), which is also where the planned kill
 * is made. The parent folder is watched before the receiver starts, and the cycle folder gets its
 * own watch once it appears. After the process has been waited for, the events still queued are
 * read without giving labels.
 */
#include "tests/crash/crash_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/digest.h"
#include "common/unique_fd.h"
#include "protocol/progress_events.h"
#include "tests/crash/folder_files.h"

namespace ostrel::crash {
namespace {

// IN_MODIFY shows a write that comes after a close, the two MOVED events are the halves of a
// rename, and the two SELF events concern the folder itself.
constexpr std::uint32_t kCycleFolderEvents =
    IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_MODIFY | IN_DELETE_SELF | IN_MOVE_SELF;

// Everything the loop below keeps between reads.
class Watcher {
 public:
  // Borrows everything: the plan, trace and process are kept by reference and the descriptor is
  // not closed here, so all four must outlive the watcher.
  Watcher(const RunPlan& plan, RunTrace& trace, ReceiverProcess& process, int inotifyFd)
      : plan_(plan), trace_(trace), process_(process), inotify_(inotifyFd) {}

  // A read may end inside a line, so bytes gather in pendingError_ and only lines with their
  // newline are parsed. From "ab\ncd", "ab" is parsed now and "cd" waits for the next call.
  void standardErrorBytes(const char* bytes, std::size_t count) {
    pendingError_.append(bytes, count);
    for (std::size_t end; (end = pendingError_.find('\n')) != std::string::npos;) {
      const std::string line = pendingError_.substr(0, end);
      pendingError_.erase(0, end + 1);
      const protocol::ParsedProgressLine parsed = protocol::parseProgressLine(line);
      // A refused line gives no label and does not reach the controller. One that is neither
      // accepted nor untrusted is passed over without a fault.
      if (protocol::isUntrustedProgressLine(parsed.status))
        trace_.faults.push_back("unreadable progress line: " + line);
      if (parsed.status != protocol::ProgressLineStatus::Accepted) continue;
      trace_.progress.push_back(parsed.record);
      // Comes before the controller: if this label is the kill point, a successful kill sets
      // `killed`, and the controller never answers the record.
      observe("progress " + jsonString(parsed.record, protocol::progress_key::kEvent).value_or("?"));
      if (plan_.controller && !trace_.killed) plan_.controller(parsed.record, process_);
    }
  }

  void standardOutputBytes() {
    // However many reads the report takes, it gives one label, at its first bytes.
    if (!reportSeen_) observe("report");
    reportSeen_ = true;
  }

  // Reads every queued inotify event; `label` false once the run has ended
  // (the events still count for the faults and the files seen).
  void fileEvents(bool label) {
    alignas(inotify_event) char buffer[65536];
    while (true) {
      const ssize_t got = ::read(inotify_, buffer, sizeof buffer);
      // The descriptor does not block, so an empty queue makes read() fail at once and ends the
      // loop.
      if (got <= 0) return;
      for (ssize_t offset = 0; offset < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        // `len` includes the null padding after the name, so the string is taken up to the first
        // null. An event about the watched folder itself carries no name.
        const std::string name = event->len > 0 ? std::string(event->name) : std::string();
        if (event->wd == cycleWatch_) {
          cycleEvent(*event, name, label);
        } else if ((event->mask & IN_CREATE) && (event->mask & IN_ISDIR) && name == plan_.cycleFolderName) {
          cycleFolderCreated(label);
        }
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  // Numbers labels by their base text: the second "closed a.bin" becomes "closed a.bin #2". With
  // `label` false nothing is counted and no kill can follow.
  void observe(const std::string& base, bool label = true) {
    if (!label) return;
    const std::string text = base + " #" + std::to_string(++counts_[base]);
    trace_.labels.push_back(text);
    // Attached as early as possible, so that a kill point can be met; a
    // receiver that has already ended is simply not found.
    static_cast<void>(process_.attachToReceiver());
    // Without a killAfter value the comparison differs for every text, so the run is left alone.
    // Counts only rise, so a text never returns and a failed kill is not tried again.
    if (trace_.killed || plan_.killAfter != text) return;
    trace_.killed = process_.killReceiver();
    if (!trace_.killed) trace_.faults.push_back("the receiver could not be killed after " + text);
  }

  void cycleFolderCreated(bool label) {
    const auto path = plan_.watchedParent / plan_.cycleFolderName;
    // The watch is added before the folder is listed. A file made in between is then seen twice,
    // which fromScan_ settles, instead of not at all.
    cycleWatch_ = ::inotify_add_watch(inotify_, path.c_str(), kCycleFolderEvents | IN_ONLYDIR | IN_DONT_FOLLOW);
    cycleFolder_ = UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    observe("folder " + plan_.cycleFolderName, label);
    // Files made before the watch was in place are seen here instead.
    if (cycleFolder_) {
      for (const std::string& name : folderNames(cycleFolder_.get())) {
        if (trace_.files.count(name) == 0) created(name, label);
        fromScan_.insert(name);
      }
    }
  }

  // The inode is looked up by name when the event is read. If the name is gone by then it stays 0,
  // meaning unknown, and closed() may fill it in.
  void created(const std::string& name, bool label) {
    struct stat info {};
    SeenFile seen;
    if (cycleFolder_ && ::fstatat(cycleFolder_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
      seen.inode = info.st_ino;
    }
    trace_.files[name] = seen;
    observe("created " + name, label);
  }

  void cycleEvent(const inotify_event& event, const std::string& name, bool label) {
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) trace_.faults.push_back("the cycle folder was removed or moved");
    if (event.mask & IN_CREATE) {
      // A name already found by the scan uses up its create event here, so it is neither labelled
      // twice nor taken for a second creation.
      if (fromScan_.erase(name) == 0) {
        if (trace_.files.count(name) != 0) trace_.faults.push_back(name + " was created a second time");
        created(name, label);
      }
    }
    if (event.mask & IN_MODIFY) {
      auto it = trace_.files.find(name);
      if (it != trace_.files.end() && it->second.closedAfterWriting) {
        trace_.faults.push_back(name + " was written again after it had been closed");
      }
    }
    // An unnamed file (O_TMPFILE) is reported under "#<inode>" when closed.
    if ((event.mask & IN_CLOSE_WRITE) && trace_.files.count(name) == 0 && name.starts_with("#")) {
      observe("closed an unnamed file", label);
    } else if (event.mask & IN_CLOSE_WRITE) {
      closed(name, label);
    }
    if (event.mask & IN_DELETE) trace_.faults.push_back(name + " was removed");
    // Both halves of a rename carry the same cookie, so the old name waits under it. A file moved
    // out of the folder never gets its second half and keeps its entry in trace_.files.
    if (event.mask & IN_MOVED_FROM) movedFrom_[event.cookie] = name;
    if (event.mask & IN_MOVED_TO) movedTo(event.cookie, name, label);
  }

  void closed(const std::string& name, bool label) {
    auto it = trace_.files.find(name);
    if (it != trace_.files.end() && it->second.closedAfterWriting) {
      trace_.faults.push_back(name + " was opened for writing again");
    }
    // The label comes before the reading, so a kill chosen for this close is made before the file
    // is read and hashed.
    observe("closed " + name, label);
    if (!cycleFolder_) return;
    const std::optional<FileContent> content = readFolderFile(cycleFolder_.get(), name);
    if (!content) return;  // renamed away meanwhile; judged by the folder check
    // Makes the entry when the creation was not seen; the inode then comes from the file just
    // read.
    SeenFile& seen = trace_.files[name];
    if (seen.inode == 0) seen.inode = content->inode;
    seen.closedAfterWriting = true;
    seen.size = content->bytes.size();
    seen.sha256 = lowercaseSHA256Hex(content->bytes);
  }

  void movedTo(std::uint32_t cookie, const std::string& name, bool label) {
    if (trace_.files.count(name) != 0) trace_.faults.push_back(name + " was replaced by a rename");
    auto from = movedFrom_.find(cookie);
    if (from == movedFrom_.end()) {
      trace_.faults.push_back(name + " was moved in from elsewhere");
    } else {
      // The record moves along with the file, so the inode, size and digest noted under the old
      // name must still hold under the new one.
      trace_.renames[from->second] = name;
      auto seen = trace_.files.find(from->second);
      if (seen != trace_.files.end()) {
        trace_.files[name] = seen->second;
        trace_.files.erase(seen);
      }
      movedFrom_.erase(from);
    }
    observe("renamed to " + name, label);
  }

  const RunPlan& plan_;
  RunTrace& trace_;
  ReceiverProcess& process_;
  int inotify_;
  // Stays -1 until the cycle folder's watch has been added.
  int cycleWatch_ = -1;
  UniqueFd cycleFolder_;
  std::set<std::string> fromScan_;
  std::map<std::uint32_t, std::string> movedFrom_;
  std::map<std::string, int> counts_;
  std::string pendingError_;
  bool reportSeen_ = false;
};

}  // namespace

RunTrace runAndWatch(const RunPlan& plan) {
  RunTrace trace;
  UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify || ::inotify_add_watch(inotify.get(), plan.watchedParent.c_str(), IN_CREATE | IN_ONLYDIR) < 0) {
    trace.faults.push_back("unable to watch " + plan.watchedParent.string());
    return trace;
  }
  ReceiverProcess process(plan.studio, plan.receiver, plan.arguments, plan.environment);
  if (!process.started()) {
    trace.faults.push_back("unable to start the receiver");
    return trace;
  }
  Watcher watcher(plan, trace, process, inotify.get());
  // Set once, so interrupted or frequent polls do not extend it: with a guard of 90 s and 30 s
  // gone, the next poll waits at most 60000 ms.
  const auto deadline = std::chrono::steady_clock::now() + plan.guard;
  while (process.standardOutput() >= 0 || process.standardError() >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      trace.timedOut = true;
      break;
    }
    // A pipe already closed is passed as a negative descriptor, which poll() ignores, leaving its
    // revents at 0.
    pollfd fds[3] = {
        {process.standardOutput(), POLLIN, 0}, {process.standardError(), POLLIN, 0}, {inotify.get(), POLLIN, 0}};
    if (::poll(fds, 3, static_cast<int>(left.count())) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // File events first: they happened before the output that woke us.
    if (fds[2].revents) watcher.fileEvents(true);
    char chunk[8192];
    // Any revents bit leads to a read, not only POLLIN: a hang-up must reach the read that returns
    // 0 and closes the pipe, or the loop would not end.
    if (fds[0].revents) {
      const ssize_t got = ::read(fds[0].fd, chunk, sizeof chunk);
      if (got > 0) {
        trace.standardOutput.append(chunk, static_cast<std::size_t>(got));
        watcher.standardOutputBytes();
      } else if (got == 0 || errno != EINTR) {
        process.closeStandardOutput();
      }
    }
    if (fds[1].revents) {
      const ssize_t got = ::read(fds[1].fd, chunk, sizeof chunk);
      if (got > 0) {
        trace.standardError.append(chunk, static_cast<std::size_t>(got));
        watcher.standardErrorBytes(chunk, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        process.closeStandardError();
      }
    }
  }
  // A receiver that can't be found is no fault, only one that is found and survives. `killed`
  // stays false, which keeps this apart from the planned kill.
  if (trace.timedOut && process.attachToReceiver() && !process.killReceiver()) {
    trace.faults.push_back("the receiver could not be killed after the guard time");
  }
  trace.status = process.wait();
  watcher.fileEvents(false);
  return trace;
}

}  // namespace ostrel::crash
