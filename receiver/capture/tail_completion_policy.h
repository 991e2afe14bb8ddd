#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"

namespace ostrel {

// The approved final-tail completion trial of one capture. This build holds
// no approval for any sensor, so the policy never claims the attempt and
// never sends its request; the capture goes on as if the trial was not
// requested (its manifest still says the trial was enabled).
class OstrelLateTailCompletionPolicy {
 public:
  OstrelLateTailCompletionPolicy(std::uint64_t captureGeneration, std::string identityKey)
      : captureGeneration_(captureGeneration), identityKey_(std::move(identityKey)) {}

  bool attemptClaimed() const { return false; }

  // True: nothing to do and nothing failed.
  bool attemptTailCompletionRetry(double /*tailStatusAt*/, Error* error) {
    clearError(error);
    return true;
  }

  std::uint64_t captureGeneration() const { return captureGeneration_; }
  const std::string& identityKey() const { return identityKey_; }

 private:
  std::uint64_t captureGeneration_;
  std::string identityKey_;
};

}  // namespace ostrel
