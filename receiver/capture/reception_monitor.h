#pragma once

#include <cstddef>
#include <optional>

namespace ostrel {

// What the poll loop has seen of the image: the transfer's start, the frames
// last validated, a complete candidate payload waiting for its transport
// tail, the exposure announcement and the last progress record.
struct ReceptionState {
  bool transferStarted = false;
  std::size_t framesAtLastCheck = 0;
  bool candidateComplete = false;
  double candidateCompleteAt = 0;
  bool candidateWaiting = false;
  bool graceSatisfied = false;
  bool exposureAnnounced = false;
  std::size_t lastProgressRows = 0;
  std::optional<double> lastProgressAt;
};

}  // namespace ostrel
