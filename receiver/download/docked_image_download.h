#pragma once

// The one device exchange of a docked memory download: a status preflight,
// one image request written at most once under the image reader's lock,
// reception only until the stream ends or has stayed complete for the grace
// time, then the drain and the verdict. Every step first asks whether the
// same docked sensor is still seated and whether a stop was requested; the
// first failure is kept and nothing that could repeat a device command is
// ever retried.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "common/json.h"
#include "platform/usb/link_protocols.h"
#include "receiver/device/command_stream.h"
#include "receiver/device/endpoint_capture.h"
#include "receiver/records/event_journal.h"

namespace ostrel::receiver {

inline constexpr std::string_view kDockedImageDownloadErrorDomain = "OstrelDockedImageDownload";

enum class DockedImageDownloadErrorCode : int {
  // The download was used twice, or lacks an exact sensor identity, an
  // interface, its pipes or its journal.
  Unusable = 1,
  Cancelled = 2,
  IdentityChanged = 3,
  UnexpectedPreflightReply = 5,
  UnsupportedSensorFlags = 6,
  UnexpectedNotification = 7,
  SensorErrorDuringRetrieval = 8,
  CommandReadOverflow = 9,
  CommandActivityBeforeRequest = 11,
  BufferSizeWrong = 12,    // a transfer buffer other than the size asked for
  RequestWriteShort = 13,  // never retried
  StatusIncomplete = 14,
  ImageActivityBeforeRequest = 16,
  ConditionsChanged = 18,
  InvalidClock = 20,
  ReaderStopped = 21,
  TransferStalled = 22,
  ImageIncomplete = 23,
  AmbiguousCommandBoundary = 24,
  UnexpectedStoredImageReply = 25,
  NoQuietBoundary = 26,
};

}  // namespace ostrel::receiver

namespace ostrel {

template <>
struct ErrorDomainOf<receiver::DockedImageDownloadErrorCode> {
  static constexpr std::string_view name = receiver::kDockedImageDownloadErrorDomain;
};

}  // namespace ostrel

namespace ostrel::receiver {

struct OstrelDockedImageDownloadResult {
  bool requestAttempted = false;
  bool requestSent = false;
  bool downloadReplyObserved = false;
  bool unexpectedExposureObserved = false;
  bool terminalSeen = false;
  bool payloadStructureComplete = false;
  bool payloadGraceSatisfied = false;
  std::vector<std::uint8_t> endpointStream;
  std::vector<std::uint8_t> imagePayload;
  std::vector<std::uint8_t> commandEndpointStream;
  Json USBReadDiagnostics = Json::object();
  std::optional<Error> failure;
  std::uint64_t completedRows = 0;
  std::uint64_t dataFrameCount = 0;

  // No failure, the request written, a complete payload, and the terminal
  // frame or the grace time.
  bool success() const;
  // The fields of "docked_memory_download_finished".
  [[nodiscard]] Json summary() const;
};

class OstrelDockedImageDownload {
 public:
  using Check = std::function<bool()>;
  using Progress = std::function<void(std::string_view event, const Json& fields)>;

  // `interface` and the pipes belong to the caller, who has selected
  // alternate setting 1 and destroys the interface afterwards. `clock` gives
  // the uptimes of the time limits and paces the reader's start-up wait.
  OstrelDockedImageDownload(OstrelLinkCheckInterface* interface, std::shared_ptr<OstrelLinkCheckPipe> requestPipe,
                            std::shared_ptr<OstrelLinkCheckPipe> responsePipe,
                            std::shared_ptr<OstrelLinkCheckPipe> imagePipe, std::string sensorSerial,
                            OstrelPrivateEventJournal* journal, Check identityValid, Check cancelled, Progress progress,
                            Clock& clock);

  // The whole exchange, once; a second call gives a result failing as Unusable.
  [[nodiscard]] OstrelDockedImageDownloadResult run();

 private:
  double now() { return clock_.monotonicSeconds(); }
  // The first failure is kept; later ones do not replace it.
  void fail(const Error& error);
  void fail(DockedImageDownloadErrorCode code, std::string message);
  [[nodiscard]] bool guardIdentity();
  bool record(std::string_view event, Json fields = Json::object());
  void emit(std::string_view event, const Json& fields = Json::object());
  [[nodiscard]] bool readCommands(double timeoutSeconds, bool preflight, bool requireQuiet);
  void observeFrame(const OstrelCommandFrame& frame, bool preflight);
  [[nodiscard]] std::optional<OstrelLinkIOData> bufferForFrame(const std::vector<std::uint8_t>& frame);
  [[nodiscard]] bool writeBuffer(OstrelLinkIOData& buffer);
  [[nodiscard]] bool preflight();
  [[nodiscard]] bool requestImage();
  [[nodiscard]] bool submitDockedDownloadRequest(OstrelLinkIOData& request);
  void receiveImage();
  void drainFinalCommands();
  void finish();

  OstrelLinkCheckInterface* interface_;
  std::shared_ptr<OstrelLinkCheckPipe> requestPipe_;
  std::shared_ptr<OstrelLinkCheckPipe> responsePipe_;
  std::shared_ptr<OstrelLinkCheckPipe> imagePipe_;
  std::string sensorSerial_;
  OstrelPrivateEventJournal* journal_;
  Check identityValid_;
  Check cancelled_;
  Progress progress_;
  Clock& clock_;
  ReaderGenerationSource readerGenerations_;

  std::mutex usedLock_;
  bool used_ = false;
  bool statusReceived_ = false;
  OstrelDockedImageDownloadResult result_;
  std::unique_ptr<OstrelEndpointCapture> capture_;
  std::unique_ptr<OstrelCommandStream> commandStream_;
  std::vector<std::uint8_t> commandBytes_;
  OstrelLinkIOData responseBuffer_;
  std::uint64_t statusGeneration_ = 0;
  double statusAt_ = 0;
};

}  // namespace ostrel::receiver
