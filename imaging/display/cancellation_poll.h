#pragma once

#include <functional>

namespace ostrel {

// How a display stage learns that its caller wants it to stop: asked before
// every row; an empty poll never cancels.
using OstrelCancellationPoll = std::function<bool()>;

namespace display {

[[nodiscard]] inline bool cancellationRequested(const OstrelCancellationPoll& poll) { return poll && poll(); }

}  // namespace display
}  // namespace ostrel
