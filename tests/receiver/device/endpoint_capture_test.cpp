/*
 * Drives the endpoint reader through a scripted USB pipe and checks what it records, when its loop
 * ends and when a guarded action may run. A test queues read results, the reader's loop takes them
 * one by one while the test goes on, and the test looks at the outcome through snapshots and
 * diagnostics. The two sides meet at the pipe's count of started reads: once the next read has
 * begun, the one before it is recorded. A loop waiting in an empty pipe ends only after the pipe
 * is closed or given a result, so a stop needs both the request and the close.
 */
#include "receiver/device/endpoint_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "tests/receiver/device/fake_link.h"
#include "tests/receiver/device/image_stream_test_support.h"

namespace ostrel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::FakeInterface;
using testing::frameImageStream;
using testing::imageFrame;
using testing::patternBytes;
using testing::ScriptedPipe;

// The capture is built from the interface, pipe and clock, so it is declared after them; members
// are destroyed in reverse order, which makes it go first.
struct Reader {
  FakeInterface interface;
  std::shared_ptr<ScriptedPipe> pipe = std::make_shared<ScriptedPipe>();
  ManualClock clock;
  std::unique_ptr<OstrelEndpointCapture> capture = std::make_unique<OstrelEndpointCapture>(interface, pipe, clock);

  // A failed ASSERT here returns from this helper only; the calling test carries on.
  void start() { ASSERT_TRUE(capture->startWithError(nullptr)); }
  // Queues one read and waits until the reader has recorded it.
  void deliver(ScriptedPipe::Result result) {
    // Needs a reader already waiting in a read. With one read started, next is 2, and read 2
    // begins only after the result of read 1 is recorded. With none started, next would be 1, and
    // the wait would end before the result was recorded.
    const std::size_t next = pipe->readsStarted() + 1;
    pipe->push(std::move(result));
    pipe->waitForReadsStarted(next);
  }
  void stop() {
    // The request comes before the close, so that the read released by the close returns to a loop
    // that already has its stop request. Without the close, a loop waiting in an empty pipe would
    // never come back and the wait below would hang.
    capture->requestStop();
    pipe->close();
    capture->waitUntilStopped();
  }
  // Releases a read still blocked in the pipe when a failed ASSERT leaves the test early. It runs
  // before the members are destroyed, and closing a second time after stop() changes nothing.
  ~Reader() { pipe->close(); }
};

TEST(OstrelEndpointCapture, SecondStartFailsAndLeavesTheLoopRunning) {
  Reader reader;
  reader.start();
  Error error;
  EXPECT_FALSE(reader.capture->startWithError(&error));
  EXPECT_EQ(error.domain, OstrelEndpointCaptureErrorDomain);
  EXPECT_EQ(error.code, 1);
  EXPECT_EQ(error.message, "Endpoint capture already started.");
  reader.pipe->waitForReadsStarted(1);
  // Four bytes are half of an eight-byte frame header, so they are recorded without completing or
  // failing the stream.
  reader.deliver(ScriptedPipe::data({0, 0, 0, 0}));
  EXPECT_EQ(reader.capture->USBReadCount(), 1u);
  EXPECT_FALSE(reader.capture->captureError());
  reader.stop();
}

TEST(OstrelEndpointCapture, QuietTimeOutChangesOnlyTheTelemetry) {
  Reader reader;
  reader.start();
  reader.pipe->waitForReadsStarted(1);
  // Taken while the first read is waiting, so the time-out is the only event between the two
  // snapshots.
  const auto before = reader.capture->immutableSnapshot();
  EXPECT_TRUE(before->running);
  reader.deliver(ScriptedPipe::timeout());
  const auto after = reader.capture->immutableSnapshot();
  EXPECT_EQ(after->mutationGeneration, before->mutationGeneration);
  // The two counters differ by design of the check: an empty time-out is left out of USBReadCount
  // but counted in the diagnostics' readCount.
  EXPECT_EQ(reader.capture->USBReadCount(), 0u);
  const Json diagnostics = reader.capture->USBReadDiagnostics();
  EXPECT_EQ(diagnostics["readCount"], 1);
  EXPECT_EQ(diagnostics["timeoutReadCount"], 1);
  EXPECT_EQ(diagnostics["endpointAddress"], "0x82");
  EXPECT_EQ(diagnostics["completionTimeoutSeconds"], 0.2);
  reader.stop();
  EXPECT_FALSE(reader.capture->immutableSnapshot()->running);
}

TEST(OstrelEndpointCapture, TerminalFrameCompletesWithoutAnotherRead) {
  Reader reader;
  const Bytes payload = patternBytes(1000);
  const Bytes stream = frameImageStream(payload);
  reader.start();
  // 1000 payload bytes make four frames of 244 and one of 24, so the stream is 1000 + 5 * 8 + 8 =
  // 1048 bytes. The cut at 700 falls inside the third frame, which starts at 504, so a frame has
  // to be joined across two reads.
  reader.pipe->push(ScriptedPipe::data(Bytes(stream.begin(), stream.begin() + 700)));
  reader.pipe->push(ScriptedPipe::data(Bytes(stream.begin() + 700, stream.end())));
  // Nothing is queued for a third read and the pipe stays open, so a reader that read on past the
  // terminal frame would hang here.
  reader.capture->waitUntilStopped();  // ends by itself
  EXPECT_EQ(reader.pipe->readsStarted(), 2u);
  EXPECT_TRUE(reader.capture->complete());
  // The test made no stop request; completion sets the flag itself.
  EXPECT_TRUE(reader.capture->isStopRequested());
  EXPECT_FALSE(reader.capture->captureError());
  EXPECT_TRUE(reader.capture->finishStreamWithError(nullptr));
  EXPECT_EQ(reader.capture->imagePayload().toVector(), payload);
  EXPECT_EQ(reader.capture->endpointStream().toVector(), stream);
  EXPECT_EQ(reader.capture->dataFrameCount(), 5u);
  // The manual clock is not moved during the test, so the times can be compared exactly.
  EXPECT_EQ(reader.capture->immutableSnapshot()->lastImageByteAt, reader.clock.monotonicSeconds());
}

TEST(OstrelEndpointCapture, FailuresEndTheLoopAndKeepTheEvidence) {
  struct Case {
    const char* name;
    std::vector<ScriptedPipe::Result> reads;
    std::string domain;
    int code;
    // The bytes endpointStream must still hold after the failure, including those that came with a
    // failing read, as in the stall case.
    Bytes kept;
  };
  const Bytes good = imageFrame(0, 8);
  // Sequence 3 arrives where 1 is expected. The refused frame's bytes are kept as well, so this
  // case expects 16 + 16 = 32 bytes.
  const Bytes corrupt = imageFrame(3, 8);
  ScriptedPipe::Result oversized = ScriptedPipe::data({1, 2});
  // Only two bytes are copied, but the pipe claims 5000. The reader must refuse such a count and
  // keep nothing of that read.
  oversized.reported = 5000;
  // Neither success nor an error: the reader has to supply an error from its own domain.
  ScriptedPipe::Result silentFailure{{}, false, std::nullopt, std::nullopt};
  const std::vector<Case> cases = {
      {"corrupt header",
       {ScriptedPipe::data(good), ScriptedPipe::data(corrupt)},
       std::string(OstrelImageStreamErrorDomain),
       4,
       [&] {
         Bytes both = good;
         both.insert(both.end(), corrupt.begin(), corrupt.end());
         return both;
       }()},
      {"I/O error",
       {ScriptedPipe::data(good), ScriptedPipe::failure(USBHostErrorCode::IOError)},
       std::string(kUSBHostErrorDomain),
       static_cast<int>(USBHostErrorCode::IOError),
       good},
      {"stall with bytes",
       {ScriptedPipe::failure(USBHostErrorCode::Stall, good)},
       std::string(kUSBHostErrorDomain),
       static_cast<int>(USBHostErrorCode::Stall),
       good},
      {"failure without error", {silentFailure}, std::string(OstrelEndpointCaptureErrorDomain), 2, {}},
      {"more than the buffer", {oversized}, std::string(OstrelEndpointCaptureErrorDomain), 3, {}},
  };
  for (const Case& c : cases) {
    Reader reader;
    for (const auto& read : c.reads) reader.pipe->push(read);
    reader.start();
    reader.capture->waitUntilStopped();
    const auto snapshot = reader.capture->immutableSnapshot();
    ASSERT_TRUE(snapshot->captureError) << c.name;
    EXPECT_EQ(snapshot->captureError->domain, c.domain) << c.name;
    EXPECT_EQ(snapshot->captureError->code, c.code) << c.name;
    EXPECT_EQ(snapshot->endpointStream.toVector(), c.kept) << c.name;
    EXPECT_TRUE(snapshot->stopRequested);
    EXPECT_FALSE(snapshot->running);
    EXPECT_FALSE(snapshot->complete);
    // No read may follow the failing one. An extra read would also block, since the pipe is empty
    // and open.
    EXPECT_EQ(reader.pipe->readsStarted(), c.reads.size()) << c.name;
  }
  EXPECT_EQ(Reader().capture->captureError(), std::nullopt);
}

TEST(OstrelEndpointCapture, GuardedActionRefusedAfterAByteArrived) {
  Reader reader;
  reader.start();
  reader.pipe->waitForReadsStarted(1);
  // The single zero byte below completes no header, so the arrival of a byte alone, without a
  // frame, is enough to make this snapshot out of date.
  const auto snapshot = reader.capture->immutableSnapshot();
  reader.deliver(ScriptedPipe::data({0}));
  bool ran = false;
  Error error;
  EXPECT_FALSE(reader.capture->performIfUnchangedSinceSnapshot(
      snapshot, [&] { return ran = true; }, &error));
  EXPECT_FALSE(ran);
  EXPECT_EQ(error.code, 5);
  EXPECT_EQ(error.message, "Endpoint reader changed or is unavailable; no action was performed.");
  reader.stop();
}

TEST(OstrelEndpointCapture, GuardedActionRunsOncePerSnapshot) {
  Reader reader;
  reader.start();
  reader.pipe->waitForReadsStarted(1);
  reader.deliver(ScriptedPipe::data({0, 0, 0, 0}));  // a partial header: still unchanged afterwards
  const auto snapshot = reader.capture->immutableSnapshot();
  EXPECT_EQ(snapshot->pendingByteCount, 4u);
  int runs = 0;
  // The block may use the reader: its lock is re-entrant.
  EXPECT_TRUE(reader.capture->performIfUnchangedSinceSnapshot(
      snapshot,
      [&] {
        ++runs;
        return reader.capture->immutableSnapshot()->endpointStreamByteCount == 4;
      },
      nullptr));
  Error error;
  // No byte has arrived since the snapshot; running the first action is what used it up, so one
  // snapshot cannot permit two actions.
  EXPECT_FALSE(reader.capture->performIfUnchangedSinceSnapshot(
      snapshot, [&] { return ++runs > 0; }, &error));
  EXPECT_EQ(error.code, 5);
  EXPECT_EQ(runs, 1);
  // A block's own result is handed back.
  EXPECT_FALSE(reader.capture->performIfUnchangedSinceSnapshot(
      reader.capture->immutableSnapshot(), [] { return false; }, &error));
  // The error still held code 5 from the refusal above. Code 0 shows that it was reset, which lets
  // a caller tell a block that returned false from a block that was not run.
  EXPECT_EQ(error.code, 0);
  // A null block, and below it a null snapshot, are refused with the same code instead of being
  // called or dereferenced.
  EXPECT_FALSE(reader.capture->performIfUnchangedSinceSnapshot(reader.capture->immutableSnapshot(), nullptr, &error));
  EXPECT_EQ(error.code, 5);
  EXPECT_FALSE(reader.capture->performIfUnchangedSinceSnapshot(
      nullptr, [] { return true; }, &error));
  EXPECT_EQ(error.code, 5);
  reader.stop();
}

TEST(OstrelEndpointCapture, GuardedActionRefusedOnAReaderThatIsNotRunning) {
  // Takes the snapshot right before the call, so a refusal comes from the reader's state and not
  // from an old snapshot.
  auto refuses = [](OstrelEndpointCapture& capture) {
    Error error;
    return !capture.performIfUnchangedSinceSnapshot(
               capture.immutableSnapshot(), [] { return true; }, &error) &&
           error.code == 5;
  };
  {
    Reader neverStarted;
    EXPECT_TRUE(refuses(*neverStarted.capture));
    neverStarted.capture->waitUntilStopped();  // returns at once
  }
  {
    Reader stopped;
    stopped.start();
    stopped.stop();
    EXPECT_TRUE(refuses(*stopped.capture));
  }
  {
    Reader completed;
    completed.pipe->push(ScriptedPipe::data(frameImageStream(patternBytes(8))));
    completed.start();
    completed.capture->waitUntilStopped();
    EXPECT_TRUE(refuses(*completed.capture));
  }
  {
    Reader failed;
    failed.pipe->push(ScriptedPipe::failure(USBHostErrorCode::NoDevice));
    failed.start();
    failed.capture->waitUntilStopped();
    EXPECT_TRUE(refuses(*failed.capture));
  }
  {
    // A stop request alone, while the loop still waits in its read.
    Reader stopping;
    stopping.start();
    stopping.pipe->waitForReadsStarted(1);
    // The pipe is left open here, so the loop is still inside its read when the action is refused;
    // stop() closes it afterwards.
    stopping.capture->requestStop();
    EXPECT_TRUE(refuses(*stopping.capture));
    stopping.stop();
  }
}

TEST(OstrelEndpointCapture, ReaderGenerationsComeFromOneCounter) {
  Reader first;
  Reader second;
  EXPECT_NE(first.capture->readerGeneration(), 0u);
  // Holds because no other reader is created between these two.
  EXPECT_EQ(second.capture->readerGeneration(), first.capture->readerGeneration() + 1);

  // A local counter, so the one shared by the readers is not used up. The first call returns max -
  // 1, the later ones 0: numbers run out instead of wrapping round to ones already given.
  std::atomic<std::uint64_t> counter{std::numeric_limits<std::uint64_t>::max() - 1};
  EXPECT_EQ(OstrelTakeReaderGeneration(counter), std::numeric_limits<std::uint64_t>::max() - 1);
  EXPECT_EQ(OstrelTakeReaderGeneration(counter), 0u);
  EXPECT_EQ(OstrelTakeReaderGeneration(counter), 0u);
}

TEST(OstrelEndpointCapture, DockedVariantAcceptsOpaqueSequenceWords) {
  FakeInterface interface;
  auto pipe = std::make_shared<ScriptedPipe>();
  ManualClock clock;
  ReaderGenerationSource generations;
  auto capture = OstrelEndpointCapture::forDockedUSBDownload(interface, pipe, clock, generations);
  // The ordinary reader would refuse this frame, because it expects sequence 0 first. Data frames
  // may carry other words here, but the stream still ends with a frame of sequence 0 and length 0.
  Bytes stream = imageFrame(0xDEAD, 8);
  const Bytes second = imageFrame(0xBEEF, 4);
  const Bytes terminal = imageFrame(0, 0);
  stream.insert(stream.end(), second.begin(), second.end());
  stream.insert(stream.end(), terminal.begin(), terminal.end());
  pipe->push(ScriptedPipe::data(stream));
  ASSERT_TRUE(capture->startWithError(nullptr));
  capture->waitUntilStopped();
  EXPECT_TRUE(capture->complete());
  EXPECT_EQ(capture->imagePayload().size(), 12u);
  pipe->close();
}

// A full-size stream in reads of every size up to the buffer, with quiet
// time-outs (some carrying bytes) in between, while the main thread takes
// snapshots: every snapshot is a consistent prefix and no byte is lost.
TEST(OstrelEndpointCapture, LosesNoByteOfAFullSizeStream) {
  const Bytes payload = patternBytes(2'565'000 + 1350 * 12);
  const Bytes stream = frameImageStream(payload);
  Reader reader;
  std::size_t offset = 0;
  for (std::size_t i = 0; offset < stream.size(); ++i) {
    // Gives lengths 1, 2482, 867 and so on. The multiplier is odd, so no length repeats within
    // 4096 steps; min trims the last chunk to what is left.
    const std::size_t length = std::min<std::size_t>(1 + (i * 2654435761u) % 4096, stream.size() - offset);
    Bytes chunk(stream.begin() + static_cast<long>(offset), stream.begin() + static_cast<long>(offset + length));
    if (i % 7 == 3) {
      reader.pipe->push(ScriptedPipe::timeout());
    }
    // Every fifth chunk comes back as a time-out that carries bytes. Dropping those bytes would
    // break the stream comparison at the end.
    reader.pipe->push(i % 5 == 2 ? ScriptedPipe::timeout(std::move(chunk)) : ScriptedPipe::data(std::move(chunk)));
    offset += length;
  }
  reader.start();
  std::size_t snapshots = 0;
  while (true) {
    const auto snapshot = reader.capture->immutableSnapshot();
    ++snapshots;
    // Must come before the comparison: std::equal takes its length from the snapshot and would run
    // past the end of stream if the snapshot were longer.
    ASSERT_LE(snapshot->endpointStream.size(), stream.size());
    ASSERT_TRUE(
        std::equal(snapshot->endpointStream.bytes().begin(), snapshot->endpointStream.bytes().end(), stream.begin()));
    ASSERT_TRUE(
        std::equal(snapshot->imagePayload.bytes().begin(), snapshot->imagePayload.bytes().end(), payload.begin()));
    ASSERT_EQ(snapshot->imagePayloadByteCount, snapshot->imagePayload.size());
    // A failed reader reaches this state too, so the loop ends either way and the checks below
    // tell the two apart.
    if (!snapshot->running && snapshot->stopRequested) break;
  }
  reader.capture->waitUntilStopped();
  EXPECT_TRUE(reader.capture->complete());
  EXPECT_FALSE(reader.capture->captureError());
  EXPECT_EQ(reader.capture->endpointStream().toVector(), stream);
  EXPECT_EQ(reader.capture->imagePayload().toVector(), payload);
  EXPECT_GT(snapshots, 1u);
  const Json diagnostics = reader.capture->USBReadDiagnostics();
  EXPECT_EQ(diagnostics["returnedBytesTotal"], stream.size());
  // The list of recent reads is capped: at no more than 4096 bytes each, the stream needs at least
  // 651 chunks, yet 64 entries remain.
  EXPECT_EQ(diagnostics["recentDataReads"].size(), 64u);
}

}  // namespace
}  // namespace ostrel
