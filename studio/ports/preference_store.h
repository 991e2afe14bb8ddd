#pragma once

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
  virtual ~PreferenceStore() = default;

  [[nodiscard]] virtual std::optional<Json> value(std::string_view key) const = 0;
  // Saves `value` under `key`; false with `error` filled when it could not
  // be kept.
  virtual bool setValue(std::string_view key, Json value, Error* error) = 0;
  virtual bool removeValue(std::string_view key, Error* error) = 0;
};

// A store that keeps its values in memory only (tests, and a launch whose
// preference file cannot be named).
class MemoryPreferenceStore final : public PreferenceStore {
 public:
  [[nodiscard]] std::optional<Json> value(std::string_view key) const override {
    const auto found = values_.find(std::string(key));
    if (found == values_.end()) return std::nullopt;
    return found->second;
  }
  bool setValue(std::string_view key, Json value, Error* /*error*/) override {
    values_[std::string(key)] = std::move(value);
    return true;
  }
  bool removeValue(std::string_view key, Error* /*error*/) override {
    values_.erase(std::string(key));
    return true;
  }

 private:
  std::map<std::string, Json, std::less<>> values_;
};

}  // namespace ostrel::studio
