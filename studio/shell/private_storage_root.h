#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

#include "common/error.h"
#include "common/private_storage.h"

namespace ostrel::studio {

// The studio's private storage base ($XDG_DATA_HOME/Ostrel Studio), resolved
// once per launch with realpath and checked (see resolvePrivateStorageBase);
// every private folder below it (the diagnostics journal, the receiver's
// session folders) is then opened component by component without following a
// symbolic link. Whatever the first resolution gave, success or failure, is
// what every later caller gets. Safe to use from any thread.
class PrivateStorageRoot {
 public:
  explicit PrivateStorageRoot(PrivateStorageEnvironment environment) : environment_(std::move(environment)) {}

  // The base path the environment names, without touching the disk; nullopt
  // when no data folder can be named at all (no usable XDG_DATA_HOME and no
  // home folder).
  [[nodiscard]] std::optional<std::filesystem::path> namedPath() const;

  // The resolved base; the first call creates, checks and resolves it.
  [[nodiscard]] std::optional<std::filesystem::path> resolve(Error* error);

 private:
  const PrivateStorageEnvironment environment_;
  std::once_flag resolved_;
  std::optional<std::filesystem::path> base_;
  Error failure_;
};

}  // namespace ostrel::studio
