#pragma once

// A motion preference that the test sets, telling observers as the desktop would.

#include "studio/workspace/motion_preference.h"

namespace ostrel::studio::testing {

class SettableMotionPreference final : public MotionPreference {
 public:
  explicit SettableMotionPreference(bool reduce = false) : reduce_(reduce) {}

  [[nodiscard]] bool reduceMotion() const override { return reduce_; }
  void set(bool reduce) {
    reduce_ = reduce;
    notifyChanged();
  }

 private:
  bool reduce_;
};

}  // namespace ostrel::studio::testing
