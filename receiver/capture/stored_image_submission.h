#pragma once

#include <cstddef>

#include "common/error.h"
#include "receiver/capture/capture_command_channel.h"
#include "receiver/capture/capture_context.h"
#include "receiver/records/event_journal.h"

namespace ostrel {

// The single submission of a stored-image run's request 0x72: drains the
// reply endpoint, claims the request from its guard, registers it, writes and
// synchronises its intention to the cycle's journal (the buffered records go
// with it, they are emptied and `eventScanIndex` reset), revalidates the
// claim, writes the 12 bytes once and waits up to 5 s for the dock's
// acceptance. Nothing is ever retried. True when the request was accepted;
// false with the stream's failure (which every refusal latches) otherwise. A
// request that was not due (the run's link is not whole, or no command may
// go out) is not latched: its error is the stream's failure when there is
// one, else that the request could not be safely submitted.
[[nodiscard]] bool submitStoredImageRequest(CaptureCommandChannel& channel, OstrelContinuousCaptureContext& context,
                                            std::size_t& eventScanIndex, receiver::OstrelPrivateEventJournal& journal,
                                            Error* error);

}  // namespace ostrel
