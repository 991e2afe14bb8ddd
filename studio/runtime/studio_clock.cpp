/*
 * Supplies the real clocks through one shared, stateless object; unlike the uptime, the wall time
 * can jump when the system time is set.
 */
#include "studio/runtime/studio_clock.h"

#include "common/timestamp.h"

namespace ostrel::studio {
namespace {

class SystemStudioClock final : public StudioClock {
 public:
  double monotonicSeconds() override { return ostrel::monotonicSeconds(); }
  std::chrono::system_clock::time_point wallTime() override { return std::chrono::system_clock::now(); }
};

}  // namespace

StudioClock& systemStudioClock() {
  static SystemStudioClock clock;
  return clock;
}

}  // namespace ostrel::studio
