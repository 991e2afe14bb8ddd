#pragma once

// Assistive technology's view of the tooth chart: a group named for the
// chart whose value says what is selected, with one button per tooth (each
// row from the viewer's left, the upper row first) that a press selects.

namespace ostrel::studio {

// Installs the chart's accessibility factory once per process.
void installCaptureTargetAccessibility();

}  // namespace ostrel::studio
