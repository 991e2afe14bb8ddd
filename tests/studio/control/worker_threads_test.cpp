// The studio's worker threads: each carries its "ostrel-<role>" name, a
// serial queue's repeating tick runs on the queue's own thread between its
// tasks, and the journal synchronises on its writer's timed wait without a
// timer thread of its own.

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "studio/journal/application_journal.h"
#include "studio/runtime/background_queue.h"
#include "studio/runtime/background_threads.h"
#include "studio/runtime/latest_job_worker.h"
#include "studio/runtime/serial_queue.h"
#include "studio/runtime/thread_names.h"
#include "tests/studio/control/journal_test_fixture.h"

namespace ostrel::studio::testing {
namespace {

std::string currentThreadName() {
  std::array<char, 16> name{};
  if (::pthread_getname_np(::pthread_self(), name.data(), name.size()) != 0) return {};
  return std::string(name.data());
}

// The names of the process's threads, as the system lists them.
std::vector<std::string> processThreadNames() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    names.push_back(name);
  }
  return names;
}

TEST(WorkerThreadsTest, EveryKindOfWorkerNamesItsThreadsForItsRole) {
  EXPECT_EQ(studioThreadName("journal"), "ostrel-journal");
  EXPECT_EQ(studioThreadName("a-role-too-long-to-keep"), "ostrel-a-role-t") << "cut to the 15 characters kept";

  // Each worker reports the name of the thread its work ran on.
  const auto nameSeenBy = [](const std::function<void(std::function<void()>)>& run) {
    std::promise<std::string> seen;
    run([&seen] { seen.set_value(currentThreadName()); });
    return seen.get_future().get();
  };
  SerialQueue serial("org.example.queue", "journal");
  EXPECT_EQ(nameSeenBy([&](std::function<void()> work) { serial.post(std::move(work)); }), "ostrel-journal");
  ThreadPoolBackgroundQueue pool(2);
  EXPECT_EQ(nameSeenBy([&](std::function<void()> work) { pool.post(std::move(work)); }), "ostrel-work");
  LatestJobWorker latest("Example rendering", "render");
  EXPECT_EQ(nameSeenBy([&](std::function<void()> work) { latest.submit(std::move(work)); }), "ostrel-render");
  BackgroundThreads readers("stderr");
  EXPECT_EQ(nameSeenBy([&](std::function<void()> work) { readers.start(std::move(work)); }), "ostrel-stderr");
}

TEST(WorkerThreadsTest, ASerialQueuesTickRunsOnItsOwnThreadBetweenTasksUntilItsHandleGoes) {
  SerialQueue queue("org.example.queue", "tick");
  std::mutex mutex;
  std::condition_variable ticked;
  int ticks = 0;
  bool offQueue = false;
  std::unique_ptr<PeriodicTimer> timer = queue.startRepeating(0.001, [&] {
    const std::lock_guard lock(mutex);
    ++ticks;
    offQueue = offQueue || !queue.isCurrent();
    ticked.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    ticked.wait(lock, [&] { return ticks >= 3; });
  }
  bool taskRan = false;
  queue.postAndWait([&] { taskRan = true; });  // tasks still run between ticks
  EXPECT_TRUE(taskRan);

  timer.reset();
  int ticksAtStop = 0;
  {
    const std::lock_guard lock(mutex);
    ticksAtStop = ticks;
    EXPECT_FALSE(offQueue);
  }
  queue.postAndWait([] {});
  const std::lock_guard lock(mutex);
  EXPECT_EQ(ticks, ticksAtStop) << "no tick after its handle went";
}

// A tick that takes longer than its interval (a loaded machine, a slow
// disk under the journal's sync) must not keep the queue's tasks waiting
// while the ticks it missed are made up one after another.
TEST(WorkerThreadsTest, ATickSlowerThanItsIntervalLetsTheWaitingTaskRunNext) {
  constexpr int kSlowTicks = 30;
  SerialQueue queue("org.example.queue", "tick");
  std::mutex mutex;
  std::condition_variable ticked;
  int ticks = 0;
  std::unique_ptr<PeriodicTimer> timer = queue.startRepeating(0.001, [&] {
    int count = 0;
    {
      const std::lock_guard lock(mutex);
      count = ++ticks;
    }
    ticked.notify_all();
    // Stands for tick work that outlasts the interval; fast again later, so
    // that a queue that makes up missed ticks still ends the test.
    if (count <= kSlowTicks) std::this_thread::sleep_for(std::chrono::milliseconds(3));
  });
  int ticksAtPost = 0;
  {
    std::unique_lock lock(mutex);
    ticked.wait(lock, [&] { return ticks >= 1; });
    ticksAtPost = ticks;
  }
  int ticksWhenRun = 0;
  queue.postAndWait([&] {
    const std::lock_guard lock(mutex);
    ticksWhenRun = ticks;
  });
  timer.reset();
  EXPECT_LE(ticksWhenRun, ticksAtPost + 1) << "the task waited behind the missed ticks";
}

// Notes the thread of every synchronisation after the first (the start's).
class SyncWatchingFileOperations final : public FileOperations {
 public:
  int fsync(int fd) override {
    {
      const std::lock_guard lock(mutex_);
      threads_.push_back(currentThreadName());
    }
    synced_.notify_all();
    return FileOperations::fsync(fd);
  }
  std::vector<std::string> awaitSyncs(std::size_t count) {
    std::unique_lock lock(mutex_);
    synced_.wait(lock, [&] { return threads_.size() >= count; });
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable synced_;
  std::vector<std::string> threads_;
};

TEST_F(JournalTest, WithoutGivenTimersTheWriterSynchronisesOnItsOwnTimedWait) {
  SyncWatchingFileOperations files;
  JournalOptions options;
  options.files = &files;
  options.clock = &clock_;
  options.log = &log_;
  const std::size_t threadsBefore = processThreadNames().size();
  OstrelApplicationJournal journal(storage(), std::filesystem::path(kDiagnosticsFolderName), options);
  journal.recordEvent("one_record", Json::object());
  // The start's synchronisation, then the tick's for the one record (within
  // the synchronisation interval of real time).
  const std::vector<std::string> syncs = files.awaitSyncs(2);
  EXPECT_EQ(syncs[1], "ostrel-journal");
  const std::vector<std::string> names = processThreadNames();
  EXPECT_EQ(names.size(), threadsBefore + 1) << "the writer alone";
  EXPECT_EQ(std::count(names.begin(), names.end(), "ostrel-timer"), 0);
  journal.finishAndWait();
}

}  // namespace
}  // namespace ostrel::studio::testing
