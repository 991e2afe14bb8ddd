// The continuous receiver as the ready-latency benchmark needs it: for each
// byte on its standard input it writes one "sensor_ready" progress line to
// standard error with the receiver's own progress writer, and just before
// that stores the line's number and the time in the stamp file of the
// capture folder it was launched with. It ends when its input ends.
//
// Launched with the continuous capture's command line:
//   capture <folder> --identity-log <file> --wait --progress-json --continuous

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "bench/studio/app/ready_stamp.h"
#include "common/unique_fd.h"
#include "protocol/progress_events.h"
#include "receiver/records/progress.h"

namespace {

constexpr int kFolderArgument = 2;
constexpr int kUsageStatus = 64;
constexpr int kNoStampFileStatus = 66;
constexpr int kStampWriteStatus = 74;

// True for a byte; false at the end of the input or on a failed read.
bool awaitPoke() {
  char poke = 0;
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, &poke, 1);
    if (got < 0 && errno == EINTR) continue;
    return got == 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ostrel;
  if (argc <= kFolderArgument) return kUsageStatus;
  const std::string stampPath = std::string(argv[kFolderArgument]) + "/" + std::string(bench::kReadyStampFileName);
  const UniqueFd stamps(::open(stampPath.c_str(), O_WRONLY | O_CLOEXEC));
  if (!stamps) return kNoStampFileStatus;

  const receiver::ProgressSink progress = receiver::ProgressSink::standardError();
  bench::ReadyStamp stamp;
  while (awaitPoke()) {
    ++stamp.sequence;
    stamp.monotonicNanoseconds = bench::monotonicNanoseconds();
    if (::pwrite(stamps.get(), &stamp, sizeof stamp, 0) != static_cast<ssize_t>(sizeof stamp)) {
      return kStampWriteStatus;
    }
    progress.emit(protocol::event::kSensorReady);
  }
  return 0;
}
