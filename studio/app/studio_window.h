#pragma once

#include <QCloseEvent>
#include <QMainWindow>

#include <functional>

namespace ostrel::studio {

// The workspace window. A request to close it (the window manager's close
// button, a keyboard shortcut) is handed to `closeRequested`, which decides
// through the controller; the window itself never just goes away.
class StudioWindow final : public QMainWindow {
 public:
  explicit StudioWindow(std::function<void()> closeRequested) : closeRequested_(std::move(closeRequested)) {}

  // Lets the next close through: the application is ending.
  void allowClose() { closing_ = true; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  std::function<void()> closeRequested_;
  bool closing_ = false;
};

}  // namespace ostrel::studio
