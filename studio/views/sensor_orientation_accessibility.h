#pragma once

// The sensor orientation view as assistive technology sees it: one slider
// named for what it sets, its orientation read out as the value, and press,
// increase and decrease actions that act as a click and the arrow keys do.

namespace ostrel::studio {

// Registers the view's accessible interface with Qt; once per process.
void installSensorOrientationAccessibility();

}  // namespace ostrel::studio
