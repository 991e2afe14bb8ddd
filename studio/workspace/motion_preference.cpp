/*
 * Registers callbacks under increasing keys in a map the preference owns, while each observation
 * holds a weak pointer to that map and its own key. Ending an observation erases its callback if
 * the map still exists. A change is told to the keys present when the telling begins, so an
 * observer added meanwhile waits for the next one.
 */
#include "studio/workspace/motion_preference.h"

#include <vector>

namespace ostrel::studio {

struct MotionPreference::Observation::Observers {
  std::uint64_t nextKey = 1;
  std::map<std::uint64_t, std::function<void()>> changed;
};

MotionPreference::Observation::Observation(std::weak_ptr<Observers> observers, std::uint64_t key)
    : observers_(std::move(observers)), key_(key) {}

// Its own registration is released first; overwriting the key before that would leave the old
// callback registered with nothing to erase it.
MotionPreference::Observation& MotionPreference::Observation::operator=(Observation&& other) noexcept {
  if (this != &other) {
    release();
    observers_ = std::move(other.observers_);
    key_ = other.key_;
    other.key_ = 0;
  }
  return *this;
}

MotionPreference::Observation::~Observation() { release(); }

void MotionPreference::Observation::release() {
  if (const std::shared_ptr<Observers> observers = observers_.lock()) observers->changed.erase(key_);
  observers_.reset();
}

MotionPreference::MotionPreference() : observers_(std::make_shared<Observation::Observers>()) {}

MotionPreference::~MotionPreference() = default;

MotionPreference::Observation MotionPreference::observe(std::function<void()> changed) {
  const std::uint64_t key = observers_->nextKey++;
  observers_->changed.emplace(key, std::move(changed));
  return Observation(observers_, key);
}

void MotionPreference::notifyChanged() {
  // An observer may end its own or another observation while being told.
  std::vector<std::uint64_t> keys;
  for (const auto& entry : observers_->changed) keys.push_back(entry.first);
  for (const std::uint64_t key : keys) {
    const auto found = observers_->changed.find(key);
    if (found == observers_->changed.end()) continue;
    // Copied because the callback may erase its own map entry, which would destroy the function
    // while it runs.
    const std::function<void()> changed = found->second;
    changed();
  }
}

}  // namespace ostrel::studio
