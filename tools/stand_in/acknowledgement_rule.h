#pragma once

#include "common/json.h"

namespace ostrel::stand_in {

// When the controller of a continuous capture owes the receiver its
// acknowledgement: once per "cycle_waiting", except that a first cycle that
// starts with the sensor in the dock is acknowledged only once
// "sensor_undocked" followed, because the receiver refuses an earlier one.
class AcknowledgementRule {
 public:
  // Takes the next accepted progress record; true when the acknowledgement is
  // due now.
  [[nodiscard]] bool observe(const Json& record);

 private:
  bool waiting_ = false;
  bool firstCycle_ = false;
  bool undocked_ = false;
};

}  // namespace ostrel::stand_in
