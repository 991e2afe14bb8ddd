#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "common/clock.h"
#include "common/error.h"
#include "common/json.h"
#include "platform/usb/link_protocols.h"
#include "receiver/device/image_stream_assembler.h"
#include "receiver/device/shared_bytes.h"
#include "receiver/device/usb_read_telemetry.h"

namespace ostrel {

inline constexpr std::string_view OstrelEndpointCaptureErrorDomain = "OstrelEndpointCaptureErrorDomain";

enum class EndpointCaptureErrorCode : int {
  AlreadyStarted = 1,
  ReadFailed = 2,      // also: the reading thread could not be started
  ReadOverflow = 3,    // a read returned more than its buffer
  SpaceExhausted = 4,  // no reader or mutation identity is left
  ChangedOrUnavailable = 5,
};

template <>
struct ErrorDomainOf<EndpointCaptureErrorCode> {
  static constexpr std::string_view name = OstrelEndpointCaptureErrorDomain;
};

// An immutable, mutually consistent copy of an endpoint reader's state, taken
// under the reader's lock. The byte views share storage with the reader but
// never change (see AppendOnlyBytes).
struct OstrelEndpointCaptureSnapshot {
  std::uint64_t readerGeneration = 0;
  std::uint64_t mutationGeneration = 0;
  SharedBytes endpointStream;  // every raw byte received on 0x82
  SharedBytes imagePayload;    // the assembled payload of complete frames
  std::size_t endpointStreamByteCount = 0;
  std::size_t imagePayloadByteCount = 0;
  std::size_t dataFrameCount = 0;
  std::size_t pendingByteCount = 0;
  double lastImageByteAt = 0;  // seconds of uptime; 0 before the first byte
  bool running = false;
  std::optional<Error> captureError;
  bool complete = false;
  bool stopRequested = false;
};

// Takes the next reader identity from `counter` with compare-and-swap: the
// counter's value, advancing it by one; 0 (unusable) once the counter has
// reached the largest value.
[[nodiscard]] std::uint64_t OstrelTakeReaderGeneration(std::atomic<std::uint64_t>& counter);

// The reader identities of one owner (a capture run's services, a docked
// download): 1, 2, 3, ... in the order its readers are made, so that a later
// reader of the same run never carries an earlier one's identity.
class ReaderGenerationSource {
 public:
  ReaderGenerationSource() = default;
  ReaderGenerationSource(const ReaderGenerationSource&) = delete;
  ReaderGenerationSource& operator=(const ReaderGenerationSource&) = delete;

  // The next identity; 0 (unusable) once every identity has been handed out.
  [[nodiscard]] std::uint64_t take() { return OstrelTakeReaderGeneration(next_); }

 private:
  std::atomic<std::uint64_t> next_{1};
};

// Reads the image endpoint (bulk pipe 0x82) on its own thread from start
// until the terminal frame, a stop request or the first failure. Keeps every
// raw byte, feeds each read to its assembler and records each read in its
// telemetry. The main thread sees it through locked getters, immutable
// snapshots and one guarded action that runs only if nothing changed since a
// snapshot.
//
// One re-entrant lock guards the state; the USB read itself runs without it,
// and the telemetry has its own lock. The interface and the pipe must outlive
// the reader's loop (waitUntilStopped() or destruction ends it).
class OstrelEndpointCapture {
 public:
  static constexpr std::size_t kTransferBufferBytes = 4096;
  static constexpr double kCompletionTimeoutSeconds = 0.2;
  // Room made up front for the raw stream and the payload: the largest
  // payload an image can have (1350 rows of 2628 bytes) with its frame
  // headers fits, so neither is copied while a transfer arrives.
  static constexpr std::size_t kReservedStreamBytes = 4 * 1024 * 1024;
  // The reading thread's name (the kernel keeps 15 characters).
  static constexpr const char* kThreadName = "endpoint82";

  enum class Variant {
    Wireless,           // frames numbered 0, 1, 2, ...
    DockedUSBDownload,  // a docked memory download: sequence words are not compared
  };

  // `clock` gives the uptimes of reads and of the last image byte; the
  // reader's identity comes from `generations`.
  OstrelEndpointCapture(OstrelLinkCheckInterface& interface, std::shared_ptr<OstrelLinkCheckPipe> pipe, Clock& clock,
                        ReaderGenerationSource& generations, Variant variant = Variant::Wireless);
  [[nodiscard]] static std::unique_ptr<OstrelEndpointCapture> forDockedUSBDownload(
      OstrelLinkCheckInterface& interface, std::shared_ptr<OstrelLinkCheckPipe> pipe, Clock& clock,
      ReaderGenerationSource& generations) {
    return std::make_unique<OstrelEndpointCapture>(interface, std::move(pipe), clock, generations,
                                                   Variant::DockedUSBDownload);
  }
  // Without a source the identity comes from one source shared by the whole
  // process. This form remains for the capture session and the receiver
  // benchmark until they own a ReaderGenerationSource.
  OstrelEndpointCapture(OstrelLinkCheckInterface& interface, std::shared_ptr<OstrelLinkCheckPipe> pipe, Clock& clock,
                        Variant variant = Variant::Wireless);
  ~OstrelEndpointCapture();  // stops and waits for the loop

  OstrelEndpointCapture(const OstrelEndpointCapture&) = delete;
  OstrelEndpointCapture& operator=(const OstrelEndpointCapture&) = delete;

  // Starts the reading loop once; a second call fails with code 1.
  [[nodiscard]] bool startWithError(Error* error);
  // The loop ends after its current read.
  void requestStop();
  // Blocks until a started loop has ended; at once when never started. Never
  // call it from the reader's own thread.
  void waitUntilStopped();
  // The assembler's verdict on the stream (after the loop has stopped).
  [[nodiscard]] bool finishStreamWithError(Error* error);

  std::shared_ptr<const OstrelEndpointCaptureSnapshot> immutableSnapshot() const;

  // Runs `block` under the reader's lock only when the reader is running and
  // nothing has changed since `snapshot`; otherwise code 5 and the block does
  // not run. Returns the block's result.
  [[nodiscard]] bool performIfUnchangedSinceSnapshot(
      const std::shared_ptr<const OstrelEndpointCaptureSnapshot>& snapshot, const std::function<bool()>& block,
      Error* error);

  bool complete() const;
  std::optional<Error> captureError() const;
  std::size_t USBReadCount() const;
  std::size_t dataFrameCount() const;
  SharedBytes endpointStream() const;
  std::size_t endpointStreamByteCount() const;
  SharedBytes imagePayload() const;
  bool isStopRequested() const;
  std::uint64_t readerGeneration() const;

  // The "usbReadDiagnostics" object of the manifests.
  Json USBReadDiagnostics() const;

 private:
  void readingLoop();
  // Handles one read that returned bytes; true when the loop must end.
  bool takeBytesLocked(std::size_t returned, double completedAt, bool quiet, const Error* readError);
  void recordMutationLocked();
  void failLocked(Error error);  // keeps the first failure and asks to stop

  OstrelLinkCheckInterface& interface_;
  std::shared_ptr<OstrelLinkCheckPipe> pipe_;
  Clock& clock_;

  mutable std::recursive_mutex lock_;
  OstrelImageStreamAssembler assembler_;
  AppendOnlyBytes endpointStream_;
  OstrelUSBReadTelemetry readTelemetry_;
  OstrelLinkIOData buffer_;
  std::uint64_t readerGeneration_ = 0;
  std::uint64_t mutationGeneration_ = 1;
  std::size_t USBReadCount_ = 0;
  double lastImageByteAt_ = 0;
  bool started_ = false;
  bool running_ = false;
  bool stopRequested_ = false;
  bool complete_ = false;
  std::optional<Error> captureError_;

  std::mutex joinLock_;
  std::thread thread_;
};

}  // namespace ostrel
