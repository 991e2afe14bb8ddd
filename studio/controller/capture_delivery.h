#pragma once

// The delivery of the new capture: the capture waiting to be delivered once
// it is on screen, the destination fixed when its run started, the delivery
// in flight and how the last one ended.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/json.h"

namespace ostrel::studio {

class CaptureDelivery {
 public:
  bool deliveryActive() const { return deliveryActive_; }
  bool destinationFailed() const { return destinationFailed_; }
  const std::string& deliveryFailureDetail() const { return deliveryFailureDetail_; }
  const std::optional<std::filesystem::path>& deliveryDestinationForCapture() const {
    return deliveryDestinationForCapture_;
  }
  std::int64_t deliveryImageFormatForCapture() const { return deliveryImageFormatForCapture_; }
  const std::optional<std::filesystem::path>& pendingDeliveryCaptureURL() const { return pendingDeliveryCaptureURL_; }
  const Json& deliveryDiagnosticContext() const { return deliveryDiagnosticContext_; }
  double deliveryStartedUptime() const { return deliveryStartedUptime_; }

  // The capture folder and image format chosen when the run starts are the
  // ones its capture is delivered with.
  void fixDestination(std::optional<std::filesystem::path> folder, std::int64_t imageFormat);
  // The capture in this folder is delivered once it is on screen.
  void awaitCapture(std::optional<std::filesystem::path> captureFolder);
  // No capture waits for delivery any more.
  void dropPendingCapture();
  // A new capture is opened: the last delivery's failure no longer shows.
  void clearDestinationFailure();
  // The waiting capture's delivery begins.
  void beginForCapture();
  // The start was recorded with this context at this uptime.
  void recordStart(Json diagnosticContext, double startedUptime);
  // The delivery ended with this failure (empty when it published or has no error).
  void failWithDetail(std::string detail);
  // The end was recorded: the start's context is used up.
  void closeRecord();
  // The delivery is over; it published its image or it did not.
  void finish(bool published);
  // The failure was reported.
  void forgetFailureDetail();

 private:
  bool deliveryActive_ = false;
  bool destinationFailed_ = false;
  std::string deliveryFailureDetail_;
  std::optional<std::filesystem::path> deliveryDestinationForCapture_;
  std::int64_t deliveryImageFormatForCapture_ = 0;
  std::optional<std::filesystem::path> pendingDeliveryCaptureURL_;
  Json deliveryDiagnosticContext_;
  double deliveryStartedUptime_ = 0;
};

}  // namespace ostrel::studio
