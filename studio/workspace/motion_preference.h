#pragma once

// Whether the person at the desktop has asked for less motion on screen. The
// views that animate ask it before every animation they start and are told
// when the answer may have changed. The desktop's own setting is read on the
// Qt side; tests give a preference of their own.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace ostrel::studio {

class MotionPreference {
 public:
  // Keeps an observer registered while it lives; main thread only.
  class Observation {
   public:
    Observation() = default;
    Observation(Observation&&) noexcept = default;
    Observation& operator=(Observation&&) noexcept;
    ~Observation();

   private:
    friend class MotionPreference;
    struct Observers;
    Observation(std::weak_ptr<Observers> observers, std::uint64_t key);
    void release();

    std::weak_ptr<Observers> observers_;
    std::uint64_t key_ = 0;
  };

  MotionPreference();
  virtual ~MotionPreference();
  MotionPreference(const MotionPreference&) = delete;
  MotionPreference& operator=(const MotionPreference&) = delete;

  [[nodiscard]] virtual bool reduceMotion() const = 0;

  // `changed` runs on the main thread after the answer may have changed,
  // until the observation ends (it may end before or after the preference).
  [[nodiscard]] Observation observe(std::function<void()> changed);

 protected:
  // Tells every observer; the implementations call it on the main thread.
  void notifyChanged();

 private:
  std::shared_ptr<Observation::Observers> observers_;
};

}  // namespace ostrel::studio
