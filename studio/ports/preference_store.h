#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"

namespace ostrel::studio {

// The per-user preference store: typed values under string keys. A value
// that was never saved is absent. Main thread only.
class PreferenceStore {
 public:
  // What a caller does, on the main queue, when a change it made was
  // accepted but could not be written after the call returned.
  using SaveFailed = std::function<void(const Error& error)>;

  virtual ~PreferenceStore() = default;

  [[nodiscard]] virtual std::optional<Json> value(std::string_view key) const = 0;
  // Saves `value` under `key`; false with `error` filled when it could not
  // be kept. A store that writes later answers every read with the change at
  // once and hands a later failure to `failed`.
  virtual bool setValue(std::string_view key, Json value, Error* error, SaveFailed failed) = 0;
  virtual bool removeValue(std::string_view key, Error* error, SaveFailed failed) = 0;
  bool setValue(std::string_view key, Json value, Error* error) { return setValue(key, std::move(value), error, {}); }
  bool removeValue(std::string_view key, Error* error) { return removeValue(key, error, {}); }

  // Runs `done` on the main queue once every change made so far has been
  // written or has failed; at once when nothing is waiting to be written.
  virtual void whenSaved(std::function<void()> done) { done(); }
};

// A store that keeps its values in memory only (tests, and a launch whose
// preference file cannot be named).
class MemoryPreferenceStore final : public PreferenceStore {
 public:
  using PreferenceStore::removeValue;
  using PreferenceStore::setValue;

  [[nodiscard]] std::optional<Json> value(std::string_view key) const override {
    const auto found = values_.find(std::string(key));
    if (found == values_.end()) return std::nullopt;
    return found->second;
  }
  bool setValue(std::string_view key, Json value, Error* /*error*/, SaveFailed /*failed*/) override {
    values_[std::string(key)] = std::move(value);
    return true;
  }
  bool removeValue(std::string_view key, Error* /*error*/, SaveFailed /*failed*/) override {
    values_.erase(std::string(key));
    return true;
  }

 private:
  std::map<std::string, Json, std::less<>> values_;
};

}  // namespace ostrel::studio
