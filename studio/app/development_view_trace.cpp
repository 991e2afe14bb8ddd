#include "studio/app/development_view_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace ostrel::studio {

std::optional<DevelopmentViewTrace> DevelopmentViewTrace::fromEnvironment() {
  const char* named = std::getenv(kDevelopmentViewTraceVariable.data());
  if (named == nullptr || *named == '\0') return std::nullopt;
  UniqueFd file(::open(named, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!file) return std::nullopt;
  return DevelopmentViewTrace(std::move(file));
}

void DevelopmentViewTrace::note(std::string_view what, std::string_view text) const {
  std::string line(what);
  line += '\t';
  for (const char c : text) line += c == '\n' ? ' ' : c;
  line += '\n';
  // One write per line with O_APPEND: a reader never sees half a line
  // followed by another.
  static_cast<void>(::write(file_.get(), line.data(), line.size()));
}

}  // namespace ostrel::studio
