#pragma once

#include <cstdint>

namespace ostrel {

// A cycle in which nothing was captured may end cleanly when the sensor is put
// back in the dock.
bool OstrelIdleRedockCanRetire(std::uint64_t captureIndex, bool previousCapturesCompleted,
                               bool exposureOrReceptionObserved, std::uint64_t streamBytes, std::uint64_t payloadBytes,
                               std::uint64_t dataFrames, bool failurePresent, bool callerCondition);

// The dock has searched for the sensor at least three times without finding it.
bool OstrelWirelessSearchIsExhausted(std::uint64_t scanAttempts, bool flagsDecoded, bool scanning, bool connected,
                                     bool receptionOnly);

}  // namespace ostrel
