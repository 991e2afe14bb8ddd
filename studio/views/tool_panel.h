#pragma once

// A tool panel: a 360-point wide card drawn over the workspace beside the
// tool shelf, with a heading, a close button and one section below them in
// a scroll area. The panel fits its height to its section, from 112 to 520
// points, whenever the section's layout changes; a taller section scrolls.

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

#include "studio/views/flipped_view.h"
#include "studio/views/tool_content_view.h"
#include "studio/workspace/tool_shelf_rules.h"

namespace ostrel::studio {

class OstrelToolPanel final : public QWidget {
 public:
  // `close` is the close button's action.
  OstrelToolPanel(ToolPanelKind kind, std::function<void()> close);

  [[nodiscard]] ToolPanelKind kind() const { return kind_; }

  // Makes `section` the panel's one section, deleting any before it, and
  // fits the panel to it.
  QWidget* setSection(std::unique_ptr<QWidget> section);
  // Hands the section back, leaving the panel empty.
  [[nodiscard]] std::unique_ptr<QWidget> takeSection();
  [[nodiscard]] QWidget* section() const { return section_; }

  // Fits the panel's height to its section; does nothing while it fits.
  void fit();
  // Told after the panel changed its size, so its owner can place it again.
  void setResized(std::function<void()> resized) { resized_ = std::move(resized); }

  // The texts of the section's labels, in the order they were made, the
  // hidden ones left out: what the panel shows, for the view trace.
  [[nodiscard]] QStringList sectionTexts() const;

  [[nodiscard]] QLabel* heading() const { return heading_; }
  [[nodiscard]] QPushButton* closeButton() const { return closeButton_; }
  [[nodiscard]] QScrollArea* scrollArea() const { return scroll_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ToolPanelKind kind_;
  OstrelToolContentView* content_ = nullptr;
  QLabel* heading_ = nullptr;
  QPushButton* closeButton_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  OstrelFlippedView* document_ = nullptr;
  QPointer<QWidget> section_;
  // Set while the panel fits itself: its own layout pass reports back.
  bool fitting_ = false;
  std::function<void()> resized_;
};

}  // namespace ostrel::studio
