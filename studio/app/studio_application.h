#pragma once

#include <string>
#include <vector>

namespace ostrel::studio {

// Application mode: the Qt application, dark whatever the desktop's theme,
// with the one controller as its delegate, configured from `arguments` (the
// launch arguments without the program path). Returns 0 when the event loop
// ends.
int runStudioApplication(char* programName, const std::vector<std::string>& arguments);

}  // namespace ostrel::studio
