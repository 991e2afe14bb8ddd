#include "studio/journal/millisecond_timestamp.h"

#include <array>
#include <cstdio>
#include <ctime>

#include "common/timestamp.h"

namespace ostrel::studio {
namespace {

constexpr long long kMillisecondsPerSecond = 1000;

}  // namespace

std::string formatUTCMillisecondTimestamp(std::chrono::system_clock::time_point time) {
  const long long milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  // Floor division, so that instants before the epoch keep a positive fraction.
  long long seconds = milliseconds / kMillisecondsPerSecond;
  long long fraction = milliseconds % kMillisecondsPerSecond;
  if (fraction < 0) {
    fraction += kMillisecondsPerSecond;
    --seconds;
  }
  // "YYYY-MM-DDTHH:MM:SSZ" with the fraction put in before the "Z".
  std::string whole = formatUTCTimestamp(static_cast<std::time_t>(seconds));
  std::array<char, 6> tail{};
  std::snprintf(tail.data(), tail.size(), ".%03lldZ", fraction);
  whole.pop_back();
  return whole + tail.data();
}

}  // namespace ostrel::studio
