#pragma once

// The canvas as one accessibility element with the image role: its name is
// the canvas's label and its description the live account of what it shows
// (size, zoom, window and every adjustment). Both are read from the model
// whenever assistive technology asks, so they never go stale.

namespace ostrel::studio {

// Installs, once per process, the accessibility interface of every
// OstrelCanvasView.
void installCanvasAccessibility();

}  // namespace ostrel::studio
