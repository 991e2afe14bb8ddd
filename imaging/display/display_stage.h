#pragma once

#include <functional>

namespace ostrel::display {

// How one filtering stage ended; the caller turns it into its error value.
enum class StageResult { Done, Cancelled, NoBuffer };

// Asked before every row; an empty poll never cancels.
using CancellationPoll = std::function<bool()>;

inline bool cancellationRequested(const CancellationPoll& poll) { return poll && poll(); }

}  // namespace ostrel::display
