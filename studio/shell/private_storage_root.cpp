#include "studio/shell/private_storage_root.h"

namespace ostrel::studio {

std::optional<std::filesystem::path> PrivateStorageRoot::namedPath() const {
  // Its one refusal is that no home folder is known, which the missing value
  // already says.
  return privateStorageBasePath(environment_, nullptr);
}

std::optional<std::filesystem::path> PrivateStorageRoot::resolve(Error* error) {
  std::call_once(resolved_, [this] { base_ = resolvePrivateStorageBase(environment_, &failure_); });
  if (!base_ && error != nullptr) *error = failure_;
  return base_;
}

}  // namespace ostrel::studio
