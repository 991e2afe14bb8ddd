#pragma once

// What the halo of every sensor picture says at a glance. The numbers are
// the views' and the journal's, so they never change.

namespace ostrel::studio {

enum class OstrelSensorGlowState : unsigned {
  kOff = 0,
  kDocked = 1,
  kBusy = 2,
  kReady = 3,
  kTransferring = 4,
  // Something is wrong: the operator must not expose.
  kAttention = 5,
};

[[nodiscard]] constexpr unsigned glowNumber(OstrelSensorGlowState state) { return static_cast<unsigned>(state); }

}  // namespace ostrel::studio
