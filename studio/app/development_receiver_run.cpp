#include "studio/app/development_receiver_run.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "common/unique_fd.h"
#include "studio/controller/studio_controller.h"
#include "studio/ports/windowless_presenter.h"
#include "studio/runtime/thread_names.h"

namespace ostrel::studio {
namespace {

constexpr std::string_view kListeningEvent = "\"receiver_listening\"";
constexpr std::string_view kProgressArgument = "--progress-json";
constexpr int kFailedRunStatus = 1;

// A main queue run by the thread that calls run(), until stopped.
class BlockingExecutor final : public MainExecutor {
 public:
  void post(Task task) override {
    {
      const std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    changed_.notify_one();
  }
  void postAfter(double delaySeconds, Task task) override {
    static_cast<void>(delaySeconds);  // nothing in this mode waits on a delay
    post(std::move(task));
  }
  void run(const std::function<bool()>& done) {
    while (!done()) {
      Task task;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Task> tasks_;
};

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Waits on its own thread for a line on standard input (or its end) and then
// posts `onLine`; stopped through a wake pipe when the run ends first.
class InputWatcher {
 public:
  InputWatcher(MainExecutor& executor, std::function<void()> onLine) {
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) return;
    wakeRead_ = UniqueFd(ends[0]);
    wakeWrite_ = UniqueFd(ends[1]);
    thread_ = startNamedThread("input", [this, &executor, onLine = std::move(onLine)] {
      // Standard input that ends without a line is no request: only the wake pipe is watched then.
      std::array<pollfd, 2> watched = {pollfd{wakeRead_.get(), POLLIN, 0}, pollfd{STDIN_FILENO, POLLIN, 0}};
      nfds_t count = watched.size();
      for (;;) {
        if (::poll(watched.data(), count, -1) < 0) {
          if (errno == EINTR) continue;
          return;
        }
        if (watched[0].revents != 0) return;
        char byte = 0;
        const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
        if (got > 0) {
          executor.post(onLine);
          return;
        }
        if (got == 0 || errno != EINTR) count = 1;
      }
    });
  }
  ~InputWatcher() {
    if (!thread_.joinable()) return;
    const char wake = 0;
    static_cast<void>(::write(wakeWrite_.get(), &wake, 1));
    thread_.join();
  }
  InputWatcher(const InputWatcher&) = delete;
  InputWatcher& operator=(const InputWatcher&) = delete;

 private:
  UniqueFd wakeRead_;
  UniqueFd wakeWrite_;
  std::thread thread_;
};

}  // namespace

int runDevelopmentReceiver(const std::filesystem::path& session, const std::vector<std::string>& receiverArguments) {
  BlockingExecutor executor;
  WindowlessPresenter presenter;
  auto controller = OstrelStudioController::create(
      ControllerServices{executor, systemStudioClock(), presenter, systemLog(), nullptr, ApplicationFacts{}, {}});
  const std::optional<std::filesystem::path> receiver = controller->receiverExecutable();
  if (!receiver || receiverArguments.empty()) return kFailedRunStatus;
  controller->mutableState().receiver.beginSession(session);
  // A continuous receiver gets its acknowledgement pipe, as in an automatic run.
  controller->mutableState().automatic.beginStreaming();

  bool listening = false;
  std::string seen;
  controller->setReceiverLaunchHooks(ReceiverLaunchHooks{
      // The identity gate is not part of this run: every command may start.
      [](const std::vector<std::string>&) { return true; },
      [&](std::string_view bytes, std::uint64_t) {
        if (listening) return;
        seen.append(bytes);
        if (seen.find(kListeningEvent) == std::string::npos) return;
        listening = true;
        if (const auto& child = controller->receiverSupervisor().child()) {
          say("listening " + std::to_string(child->pid()));
        }
      },
      {}});

  std::optional<int> status;
  const bool progress =
      std::find(receiverArguments.begin(), receiverArguments.end(), kProgressArgument) != receiverArguments.end();
  controller->launchTask(*receiver, receiverArguments, progress, [&](int completed) { status = completed; });
  {
    const InputWatcher input(executor, [&] {
      // This run keeps no journal: a stop that could not be sent is said
      // where the run says everything else.
      Error error;
      if (!controller->interruptReceiver(&error)) say("interrupt failed " + error.debugString());
    });
    executor.run([&] { return status.has_value(); });
  }
  say("status " + std::to_string(*status));
  return *status >= 0 ? *status : kFailedRunStatus;
}

}  // namespace ostrel::studio
