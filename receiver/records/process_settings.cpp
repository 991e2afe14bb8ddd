#include "receiver/records/process_settings.h"

#include <atomic>

namespace ostrel::receiver {
namespace {

// Process-wide by nature: one command line per process.
std::atomic<bool> approvedTrial{false};
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

void setTailCompletionTrialApproved(bool approved) { approvedTrial.store(approved); }
bool tailCompletionTrialApproved() { return approvedTrial.load(); }

}  // namespace ostrel::receiver
