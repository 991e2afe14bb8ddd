#pragma once

#include <string>

namespace ostrel::receiver {

// The usage text of ostrelctl, ending with a newline; written in one piece to
// standard error for an allowed subcommand in no accepted shape.
std::string receiverUsageText();

}  // namespace ostrel::receiver
