#pragma once

#include "imaging/display/cancellation_poll.h"

namespace ostrel::display {

// How one filtering stage ended; the caller turns it into its error value.
enum class StageResult { Done, Cancelled, NoBuffer };

}  // namespace ostrel::display
