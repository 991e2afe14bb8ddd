#pragma once

// Where the workspace shows the sensor itself: the glow of its pictures and
// the battery as the sensor last reported it.

#include <string>

#include "studio/ports/presenter_color.h"
#include "studio/ports/sensor_glow_state.h"

namespace ostrel::studio {

// The battery as the operator sees it: a title and a detail line, a symbol
// name ("battery.0percent" ... "battery.100percent"), whether it warns, and
// the full workspace's two-line label made of them with its colour and
// tooltip.
struct BatteryPresentation {
  std::string title;
  std::string detail;
  std::string symbolName;
  bool warning = false;
  std::string labelText;
  PresenterColor labelColor;
  std::string toolTip;
  friend bool operator==(const BatteryPresentation&, const BatteryPresentation&) = default;
};

// Every call comes on the main thread; before the window has the view an
// operation names, the operation does nothing.
class SensorStatusDisplay {
 public:
  virtual ~SensorStatusDisplay() = default;
  // The glow of every sensor picture (sidebar, capture map, compact panel).
  virtual void setSensorGlowState(OstrelSensorGlowState state) = 0;
  // The battery label of the full workspace and the compact panel's battery.
  virtual void showBatteryPresentation(const BatteryPresentation& battery) = 0;
};

}  // namespace ostrel::studio
