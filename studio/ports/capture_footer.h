#pragma once

// What the sidebar's capture footer shows: the button that downloads the
// image kept in the docked sensor's memory with its hint, and the button
// that chooses the capture folder.

#include <string>

namespace ostrel::studio {

struct CaptureFooter {
  bool downloadEnabled = false;
  std::string downloadHint;
  std::string downloadToolTip;
  std::string destinationTitle;
  std::string destinationAccessibilityLabel;
  std::string destinationToolTip;
  bool destinationEnabled = false;

  friend bool operator==(const CaptureFooter&, const CaptureFooter&) = default;
};

}  // namespace ostrel::studio
