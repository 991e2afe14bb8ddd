#pragma once

// The generation counters the controller merges into records and compares
// completions with. Each is raised by one when new work of its kind starts
// (or when work in flight is to be forgotten); a completion carries the value
// it started with and is dropped when that is no longer current.

#include <cstdint>

namespace ostrel::studio {

// One counter. Only its owner raises it.
class Generation {
 public:
  std::uint64_t value() const { return value_; }
  bool isCurrent(std::uint64_t started) const { return started == value_; }

 private:
  friend class Generations;
  std::uint64_t advance() { return ++value_; }

  std::uint64_t value_ = 0;
};

class Generations {
 public:
  // The receiver launch's generation is the ReceiverSupervisor's.
  const Generation& decodeGeneration() const { return decode_; }  // raised when a capture is opened for decoding
  const Generation& automaticStartupToken() const { return automaticStartup_; }  // an identity run of the start-up
  const Generation& automaticLinkInitializationToken() const { return linkInitialization_; }
  const Generation& recentCaptureGeneration() const { return recentCapture_; }  // the latest capture's restoration
  std::uint64_t recentCaptureDecodeGeneration() const { return recentCaptureDecode_; }

  // A capture is opened: the decode, calibration and delivery that follow
  // carry the returned value.
  std::uint64_t startDecode() { return decode_.advance(); }
  // Whatever decode is in flight is forgotten.
  void abandonDecode() { decode_.advance(); }

  std::uint64_t startAutomaticStartup() { return automaticStartup_.advance(); }
  void endAutomaticStartup() { automaticStartup_.advance(); }

  // Whatever restoration of the latest capture is in flight is forgotten.
  void invalidateRecentCapture() { recentCapture_.advance(); }
  // The restoration's off-screen render began at decode generation `decode`.
  void startRecentCaptureRender(std::uint64_t decode) { recentCaptureDecode_ = decode; }

  std::uint64_t startLinkInitialization() { return linkInitialization_.advance(); }
  std::uint64_t endLinkInitialization() { return linkInitialization_.advance(); }

 private:
  Generation decode_;
  Generation automaticStartup_;
  Generation linkInitialization_;
  Generation recentCapture_;
  std::uint64_t recentCaptureDecode_ = 0;
};

}  // namespace ostrel::studio
