#pragma once

// A development build's record of what the window shows, so that end-to-end
// runs can watch the real program from outside without guessing at pixels:
// when OSTREL_DEVELOPMENT_VIEW_TRACE names a file, every shown change is
// appended to it as one line, "<what>\t<text>".

#include <optional>
#include <string_view>

#include "common/unique_fd.h"

namespace ostrel::studio {

inline constexpr std::string_view kDevelopmentViewTraceVariable = "OSTREL_DEVELOPMENT_VIEW_TRACE";

class DevelopmentViewTrace {
 public:
  // nullopt when the variable names no file or the file cannot be opened.
  static std::optional<DevelopmentViewTrace> fromEnvironment();

  // One line; line feeds in `text` become spaces so that a line stays one
  // change.
  void note(std::string_view what, std::string_view text) const;

 private:
  explicit DevelopmentViewTrace(UniqueFd file) : file_(std::move(file)) {}

  UniqueFd file_;
};

}  // namespace ostrel::studio
