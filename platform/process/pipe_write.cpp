#include "platform/process/pipe_write.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "common/small_file.h"
#include "common/system_error.h"

namespace ostrel::platform {
namespace {

// SIGPIPE held back on this thread for a scope; a SIGPIPE that became
// pending during the scope (and was not pending before it) is discarded.
class HeldBrokenPipeSignal {
 public:
  HeldBrokenPipeSignal() {
    sigemptyset(&pipeSignal_);
    sigaddset(&pipeSignal_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    alreadyPending_ = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    held_ = ::pthread_sigmask(SIG_BLOCK, &pipeSignal_, &previousMask_) == 0;
  }
  ~HeldBrokenPipeSignal() {
    if (!held_) return;
    if (!alreadyPending_) {
      const timespec noWait{};
      while (::sigtimedwait(&pipeSignal_, nullptr, &noWait) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
  }
  HeldBrokenPipeSignal(const HeldBrokenPipeSignal&) = delete;
  HeldBrokenPipeSignal& operator=(const HeldBrokenPipeSignal&) = delete;

 private:
  sigset_t pipeSignal_;
  sigset_t previousMask_;
  bool alreadyPending_ = false;
  bool held_ = false;
};

}  // namespace

bool writeToPipe(int fd, std::string_view bytes, Error* error) {
  HeldBrokenPipeSignal held;
  return writeFully(fd, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), error);
}

}  // namespace ostrel::platform
