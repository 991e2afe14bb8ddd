#pragma once

// Hands widgets and layouts over to Qt's parent-child ownership: once placed,
// a widget is deleted by its parent, so the owning pointer lets go of it and
// the caller keeps a plain observer.

#include <QBoxLayout>
#include <QLayout>
#include <QWidget>

#include <memory>

namespace ostrel::studio {

template <typename Layout>
Layout* installLayout(QWidget& widget) {
  auto layout = std::make_unique<Layout>();
  Layout* placed = layout.get();
  widget.setLayout(layout.release());
  return placed;
}

template <typename Widget>
Widget* addToLayout(QBoxLayout& layout, std::unique_ptr<Widget> widget, Qt::Alignment alignment = {}) {
  Widget* placed = widget.get();
  layout.addWidget(widget.release(), 0, alignment);
  return placed;
}

template <typename Widget>
Widget* addChild(QWidget& parent, std::unique_ptr<Widget> widget) {
  Widget* placed = widget.get();
  widget->setParent(&parent);
  widget.release();
  return placed;
}

}  // namespace ostrel::studio
