/*
 * Checks that SIGINT and SIGTERM become a recorded cancellation, that earlier handlers are put
 * back, and that a write to a pipe without a reader yields an error value. The CancellationSignal
 * tests call record() on local objects; the ScopedCancellationSignals tests install real handlers,
 * and two of them raise signals that arrive in the object process() returns. That object outlives
 * a test, so the tests that use it begin a fresh run at their start and again at their end. Saved
 * dispositions are declared first and so destroyed last, after the scopes under test.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "common/unique_fd.h"
#include "platform/signals/broken_pipes.h"
#include "platform/signals/cancellation_signal.h"
#include "platform/signals/scoped_cancellation_signals.h"
#include "tests/platform/saved_signal_state.h"

namespace ostrel::platform {
namespace {

// volatile sig_atomic_t is the type a handler may write while the code it interrupted reads the
// value later.
volatile sig_atomic_t earlierHandlerCalls = 0;
extern "C" void earlierHandler(int) { earlierHandlerCalls = earlierHandlerCalls + 1; }

// SA_RESTART serves as a marker: the cancellation handlers are installed without it, so finding it
// again shows that the earlier action's flags came back along with its function. A failed ASSERT
// returns from this helper only, and the calling test goes on.
void installEarlierHandler(int signalNumber) {
  struct sigaction action {};
  action.sa_handler = earlierHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ASSERT_EQ(::sigaction(signalNumber, &action, nullptr), 0);
}

TEST(CancellationSignal, TheFirstSignalWins) {
  CancellationSignal signal;
  signal.beginRun(CancellationRunKind::OneShot);
  EXPECT_FALSE(signal.recorded());
  EXPECT_TRUE(signal.record(SIGTERM));
  EXPECT_FALSE(signal.record(SIGINT));
  EXPECT_EQ(signal.signalNumber(), SIGTERM);

  signal.beginRun(CancellationRunKind::OneShot);
  EXPECT_EQ(signal.signalNumber(), 0);
}

// When a signal counts, and whether it then decides the run's status.
TEST(CancellationSignal, AOneShotRunIgnoresASignalAfterItSettled) {
  enum class Moment { WhileOpen, BeforeSettling, AfterSettling, AfterTheRunEnded };
  const struct Case {
    const char* name;
    CancellationRunKind kind;
    Moment arrives;
    bool recorded;
    // Differs from recorded in a multi-cycle run: a signal is kept there even once the result has
    // settled, but a settled result's status does not follow it.
    bool decidesStatus;
  } cases[] = {
      {"one-shot, open", CancellationRunKind::OneShot, Moment::WhileOpen, true, true},
      {"one-shot, then settled", CancellationRunKind::OneShot, Moment::BeforeSettling, true, true},
      {"one-shot, settled", CancellationRunKind::OneShot, Moment::AfterSettling, false, false},
      {"multi-cycle, open", CancellationRunKind::MultiCycle, Moment::WhileOpen, true, true},
      {"multi-cycle, then settled", CancellationRunKind::MultiCycle, Moment::BeforeSettling, true, false},
      {"multi-cycle, settled", CancellationRunKind::MultiCycle, Moment::AfterSettling, true, false},
      {"multi-cycle, ended", CancellationRunKind::MultiCycle, Moment::AfterTheRunEnded, false, false},
  };
  for (const Case& c : cases) {
    CancellationSignal signal;
    signal.beginRun(c.kind);
    // The moment picks the order of calls: BeforeSettling records and then settles, AfterSettling
    // the other way round, WhileOpen never settles, and AfterTheRunEnded settles, ends and then
    // records. Each row makes exactly one record() call.
    if (c.arrives == Moment::BeforeSettling) static_cast<void>(signal.record(SIGINT));
    if (c.arrives != Moment::WhileOpen) signal.settleResult();
    if (c.arrives == Moment::AfterTheRunEnded) signal.endRun();
    if (c.arrives != Moment::BeforeSettling) static_cast<void>(signal.record(SIGINT));
    EXPECT_EQ(signal.recorded(), c.recorded) << c.name;
    EXPECT_EQ(signal.decidesStatus(), c.decidesStatus) << c.name;
  }

  // A later cycle of a multi-cycle run opens its result again.
  CancellationSignal signal;
  signal.beginRun(CancellationRunKind::MultiCycle);
  signal.settleResult();
  signal.beginCycle();
  EXPECT_TRUE(signal.record(SIGTERM));
  EXPECT_TRUE(signal.decidesStatus());
}

TEST(ScopedCancellationSignals, RecordsDeliveredSignalsAndRestoresTheEarlierHandlers) {
  testing::SavedSignalDisposition savedInterrupt(SIGINT);
  testing::SavedSignalDisposition savedTerminate(SIGTERM);
  installEarlierHandler(SIGINT);
  installEarlierHandler(SIGTERM);
  CancellationSignal& process = CancellationSignal::process();
  process.beginRun(CancellationRunKind::OneShot);
  earlierHandlerCalls = 0;
  {
    Error error;
    const std::optional<ScopedCancellationSignals> scope = ScopedCancellationSignals::install(&error);
    ASSERT_TRUE(scope.has_value()) << error.debugString();
    for (int signalNumber : {SIGINT, SIGTERM}) {
      const struct sigaction installed = testing::currentSignalAction(signalNumber);
      // Blocking calls must return at a signal, and neither handler may
      // interrupt the other.
      EXPECT_EQ(installed.sa_flags & SA_RESTART, 0) << signalNumber;
      EXPECT_EQ(sigismember(&installed.sa_mask, SIGINT), 1) << signalNumber;
      EXPECT_EQ(sigismember(&installed.sa_mask, SIGTERM), 1) << signalNumber;
    }
    // raise() delivers before it returns on this, the only thread.
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_EQ(::raise(SIGINT), 0);
    EXPECT_EQ(process.signalNumber(), SIGTERM);
  }
  EXPECT_EQ(earlierHandlerCalls, 0);
  ASSERT_EQ(::raise(SIGINT), 0);
  ASSERT_EQ(::raise(SIGTERM), 0);
  // One call for each signal raised after the scope closed; the two raised inside it did not reach
  // the earlier handler.
  EXPECT_EQ(earlierHandlerCalls, 2);
  EXPECT_EQ(testing::currentSignalAction(SIGINT).sa_flags & SA_RESTART, SA_RESTART);
  process.beginRun(CancellationRunKind::OneShot);
}

TEST(ScopedCancellationSignals, OnlyTheScopeThatHoldsTheHandlersRestores) {
  testing::SavedSignalDisposition savedInterrupt(SIGINT);
  testing::SavedSignalDisposition savedTerminate(SIGTERM);
  installEarlierHandler(SIGINT);
  installEarlierHandler(SIGTERM);
  std::optional<ScopedCancellationSignals> scope = ScopedCancellationSignals::install(nullptr);
  ASSERT_TRUE(scope.has_value());
  {
    // The move hands over the duty to restore. The reset then runs the moved-from object's
    // destructor, which has to leave the handlers installed until moved goes out of scope.
    ScopedCancellationSignals moved(std::move(*scope));
    scope.reset();
    EXPECT_NE(testing::currentSignalAction(SIGINT).sa_handler, earlierHandler);
    EXPECT_NE(testing::currentSignalAction(SIGTERM).sa_handler, earlierHandler);
  }
  EXPECT_EQ(testing::currentSignalAction(SIGINT).sa_handler, earlierHandler);
  EXPECT_EQ(testing::currentSignalAction(SIGTERM).sa_handler, earlierHandler);
}

TEST(ScopedCancellationSignals, AOneShotRunForgetsTheLastRunsSignalAndRecordsItsOwn) {
  testing::SavedSignalDisposition savedInterrupt(SIGINT);
  testing::SavedSignalDisposition savedTerminate(SIGTERM);
  CancellationSignal& process = CancellationSignal::process();
  process.beginRun(CancellationRunKind::OneShot);
  // Leaves a settled one-shot run with SIGINT in it, a state that takes no further signal.
  // installForOneShotRun has to begin a new run itself, or the SIGTERM below would not be
  // recorded.
  ASSERT_TRUE(process.record(SIGINT));
  process.settleResult();
  {
    const std::optional<ScopedCancellationSignals> scope = ScopedCancellationSignals::installForOneShotRun(nullptr);
    ASSERT_TRUE(scope.has_value());
    EXPECT_EQ(process.signalNumber(), 0);
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_EQ(process.signalNumber(), SIGTERM);
  }
  process.beginRun(CancellationRunKind::OneShot);
}

TEST(BrokenPipes, AWriteToAVanishedReaderIsAnErrorValue) {
  testing::SavedSignalDisposition savedPipe(SIGPIPE);
  Error error;
  // With the default disposition SIGPIPE would end the test process at the write below, so it is
  // ignored before the pipe exists.
  ASSERT_TRUE(ignoreBrokenPipes(&error)) << error.debugString();
  EXPECT_EQ(testing::currentSignalAction(SIGPIPE).sa_handler, SIG_IGN);
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd writeEnd(ends[1]);
  ::close(ends[0]);
  EXPECT_EQ(::write(writeEnd.get(), "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
}

}  // namespace
}  // namespace ostrel::platform
