#pragma once

// A question put to the operator in a sheet on the workspace window.

#include <string>

namespace ostrel::studio {

struct ConfirmationRequest {
  std::string message;
  std::string informativeText;
  std::string confirmButton;  // the first button, the only one that confirms
  std::string cancelButton;
};

}  // namespace ostrel::studio
