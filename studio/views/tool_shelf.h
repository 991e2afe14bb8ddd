#pragma once

// The tool shelf: six large square buttons in three rows under the sensor
// view, and the five tool panels they open beside the shelf. The panels are
// drawn inside the workspace window rather than as popup windows: a popup
// closed by a click outside it hands that click on, and a click on its own
// shelf button would open it again at once. The shelf watches the window's
// presses and keys instead: a press outside the open panel closes it, and
// so does Escape.
//
// A panel is opened by its button and holds one section. A button whose
// panel has no section yet is disabled.

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "studio/views/shelf_button.h"
#include "studio/views/tool_panel.h"
#include "studio/workspace/tool_shelf_rules.h"

namespace ostrel::studio {

class OstrelToolShelf final : public QWidget {
 public:
  OstrelToolShelf();
  ~OstrelToolShelf() override;
  OstrelToolShelf(const OstrelToolShelf&) = delete;
  OstrelToolShelf& operator=(const OstrelToolShelf&) = delete;

  // Makes `content` the section of `kind`'s panel, deleting the one before,
  // and enables the tool's button. Returns the placed section.
  QWidget* setSectionContent(ToolPanelKind kind, std::unique_ptr<QWidget> content);
  // Hands back `kind`'s section (none when it has none), closing its panel
  // and disabling its button.
  [[nodiscard]] std::unique_ptr<QWidget> takeSectionContent(ToolPanelKind kind);

  // What a click on `kind`'s button does.
  void showTool(ToolPanelKind kind);
  // Closes the open panel, if any.
  void closeToolPanels();
  [[nodiscard]] std::optional<ToolPanelKind> openTool() const { return open_; }

  // While set, the Orientation button opens nothing (the sensor's
  // orientation may not change now).
  void setOrientationBusy(bool busy) { orientationBusy_ = busy; }

  // Told whenever a panel opens or closes.
  void setPanelShown(std::function<void(ToolPanelKind, bool shown)> shown) { panelShown_ = std::move(shown); }

  [[nodiscard]] OstrelShelfButton& toolButton(ToolPanelKind kind) const;
  [[nodiscard]] OstrelShelfButton& captureMapButton() const { return *captureMapButton_; }
  [[nodiscard]] OstrelToolPanel& panel(ToolPanelKind kind) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void open(ToolPanelKind kind);
  void close();
  void place(OstrelToolPanel& panel);
  void styleButtons();
  [[nodiscard]] PressPlace placeOf(const QWidget& receiver, QPointF globalPosition) const;

  OstrelShelfButton* captureMapButton_ = nullptr;
  std::array<OstrelShelfButton*, kToolDescriptions.size()> buttons_{};
  // Made as the shelf's hidden children, then children of the shelf's
  // window from their first opening on, drawn over everything in it; the
  // shelf deletes them either way.
  std::array<QPointer<OstrelToolPanel>, kToolDescriptions.size()> panels_{};
  std::optional<ToolPanelKind> open_;
  bool orientationBusy_ = false;
  std::function<void(ToolPanelKind, bool)> panelShown_;
};

}  // namespace ostrel::studio
