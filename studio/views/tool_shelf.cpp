/*
 * Builds rows of buttons and one hidden panel per tool, and keeps at most one of those panels
 * open. A click runs through showTool, which gathers the facts, lets toolButtonClicked decide and
 * then calls close and open as needed. An event filter on the application closes the open panel on
 * Escape and on the presses that pressClosesToolPanel picks. open_ is the record of what is open;
 * styleButtons derives the buttons' looks from it, so it has to run after each change.
 */
#include "studio/views/tool_shelf.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "studio/views/widget_ownership.h"
#include "studio/views/workspace_style.h"
#include "studio/workspace/workspace_colors.h"

namespace ostrel::studio {
namespace {

constexpr int kShelfSpacing = 8;
constexpr int kShelfIconSize = 21;
constexpr double kShelfTitlePointSize = 11.0;
constexpr double kShelfCornerRadius = 10.0;
constexpr double kShelfBorderWidth = 1.0;
// Opacity of the accent colour in a selected button's fill; the border uses 0.45, so the outline
// stands out from the fill.
constexpr double kSelectedBackgroundAlpha = 0.12;
constexpr double kSelectedBorderAlpha = 0.45;
constexpr SrgbColor kUnselectedTint = white(0.83);
constexpr SrgbColor kUnselectedBackground = white(1.0, 0.045);
constexpr SrgbColor kUnselectedBorder = white(1.0, 0.075);

constexpr const char* kCaptureMapTitle = "Capture map";
constexpr const char* kCaptureMapSymbol = "view-fullscreen";
constexpr const char* kCaptureMapToolTip =
    "Place a standard portrait or landscape sensor footprint over the odontogram. Drag to move, click to reverse the "
    "cut-corner end. Representative coverage only; no anatomy recognition or sensor command.";

// Which tools share a row, in shelf order; the capture map comes first.
constexpr std::array<std::array<int, 2>, 3> kRows{{{-1, 0}, {1, 2}, {3, 4}}};

QString text(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

std::unique_ptr<OstrelShelfButton> shelfButton(const QString& title, const QString& symbol) {
  auto button = std::make_unique<OstrelShelfButton>();
  button->setText(title);
  const QIcon icon = QIcon::fromTheme(symbol);
  // The icon theme may lack the symbol; fromTheme then gives a null icon and none is set.
  if (!icon.isNull()) button->setIcon(icon);
  button->setIconSize(QSize(kShelfIconSize, kShelfIconSize));
  button->setFont(workspaceFont(kShelfTitlePointSize, QFont::Medium));
  button->setAccessibleName(title);
  button->setCheckable(true);
  // The Tab key reaches the button, while a mouse click leaves the keyboard focus where it was.
  button->setFocusPolicy(Qt::TabFocus);
  return button;
}

ButtonFace shelfFace(bool selected) {
  ButtonFace face;
  face.cornerRadius = kShelfCornerRadius;
  face.borderWidth = kShelfBorderWidth;
  const SrgbColor accent = workspaceAccent();
  face.contentTint = toQColor(selected ? accent : kUnselectedTint);
  face.background = toQColor(selected ? accent.withAlpha(kSelectedBackgroundAlpha) : kUnselectedBackground);
  face.border = toQColor(selected ? accent.withAlpha(kSelectedBorderAlpha) : kUnselectedBorder);
  return face;
}

// A hidden widget contains no point. The position is global, so it is mapped into the widget's own
// coordinates before it is compared with rect().
bool contains(const QWidget& widget, QPointF globalPosition) {
  return widget.isVisible() && widget.rect().contains(widget.mapFromGlobal(globalPosition).toPoint());
}

}  // namespace

OstrelToolShelf::OstrelToolShelf() {
  setObjectName(QStringLiteral("tool-shelf"));
  auto* column = installLayout<QVBoxLayout>(*this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kShelfSpacing);
  for (const std::array<int, 2>& tools : kRows) {
    auto row = std::make_unique<QWidget>();
    auto* rowLayout = installLayout<QHBoxLayout>(*row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(kShelfSpacing);
    for (const int index : tools) {
      std::unique_ptr<OstrelShelfButton> button;
      // A negative entry in kRows stands for the capture map. The others index kToolDescriptions,
      // so the row {1, 2} holds tools 1 and 2 side by side.
      if (index < 0) {
        // Its capture map is not built yet, so it stays disabled.
        button = shelfButton(QString::fromUtf8(kCaptureMapTitle), QString::fromUtf8(kCaptureMapSymbol));
        button->setObjectName(QStringLiteral("capture-map"));
        button->setToolTip(QString::fromUtf8(kCaptureMapToolTip));
        button->setEnabled(false);
        captureMapButton_ = button.get();
      } else {
        const ToolDescription& tool = kToolDescriptions.at(static_cast<std::size_t>(index));
        button = shelfButton(text(tool.shelfTitle), text(tool.symbol));
        button->setObjectName(text(tool.key));
        button->setToolTip(text(toolButtonToolTip(tool.kind)));
        button->setEnabled(false);
        const ToolPanelKind kind = tool.kind;
        connect(button.get(), &QAbstractButton::clicked, this, [this, kind] { showTool(kind); });
        // toolButton and panel read these slots by the numeric value of the kind, so the
        // description at index 3 must have the kind whose value is 3.
        buttons_.at(static_cast<std::size_t>(index)) = button.get();
        // The callback closes through the shelf, which keeps open_, the button looks and the
        // panelShown_ listener in step.
        auto panel = std::make_unique<OstrelToolPanel>(kind, [this] { closeToolPanels(); });
        // An explicitly hidden child stays hidden when Qt shows the shelf and its other children.
        panel->hide();
        // A resized panel needs a new place, but only while it is the open one. `this->panel` is
        // spelled out because the local `panel` hides the method.
        panel->setResized([this, kind] {
          if (open_ == kind) place(this->panel(kind));
        });
        panels_.at(static_cast<std::size_t>(index)) = addChild(*this, std::move(panel));
      }
      rowLayout->addWidget(button.release(), 1);
    }
    column->addWidget(row.release());
  }
  // Needs captureMapButton_ and the slot of each tool filled; the loop has done so, as kRows names
  // -1 and 0 to 4.
  styleButtons();
  // Installed on the application, so presses on widgets outside the shelf reach eventFilter too.
  qApp->installEventFilter(this);
}

OstrelToolShelf::~OstrelToolShelf() {
  // A panel opened once is the window's child; it goes with the shelf.
  for (const QPointer<OstrelToolPanel>& panel : panels_) {
    // A panel that was never opened is still the shelf's child and is left to QWidget's
    // destructor. The QPointer is null if the window has already deleted the panel.
    if (panel && panel->parent() != this) {
      const std::unique_ptr<OstrelToolPanel> gone(panel.data());
    }
  }
}

OstrelShelfButton& OstrelToolShelf::toolButton(ToolPanelKind kind) const {
  return *buttons_.at(static_cast<std::size_t>(kind));
}

OstrelToolPanel& OstrelToolShelf::panel(ToolPanelKind kind) const { return *panels_.at(static_cast<std::size_t>(kind)); }

QWidget* OstrelToolShelf::setSectionContent(ToolPanelKind kind, std::unique_ptr<QWidget> content) {
  QWidget* placed = panel(kind).setSection(std::move(content));
  toolButton(kind).setEnabled(true);
  return placed;
}

std::unique_ptr<QWidget> OstrelToolShelf::takeSectionContent(ToolPanelKind kind) {
  // Closed first, so the panel does not stay on screen empty.
  if (open_ == kind) close();
  toolButton(kind).setEnabled(false);
  return panel(kind).takeSection();
}

void OstrelToolShelf::showTool(ToolPanelKind kind) {
  const OstrelShelfButton& button = toolButton(kind);
  ToolButtonFacts facts;
  facts.pressed = kind;
  facts.buttonEnabled = button.isEnabled();
  facts.hasSection = panel(kind).section() != nullptr;
  facts.orientationBusy = orientationBusy_;
  facts.open = open_;
  switch (toolButtonClicked(facts)) {
    case ToolButtonOutcome::Ignore:
      break;
    case ToolButtonOutcome::Close:
      close();
      break;
    case ToolButtonOutcome::Open:
      // The old panel goes before the new one comes, so a listener hears (old, false) and then
      // (new, true).
      close();
      open(kind);
      break;
  }
  // A click toggles a checkable button by itself; its look follows the
  // panels, not the click.
  styleButtons();
}

void OstrelToolShelf::closeToolPanels() { close(); }

void OstrelToolShelf::open(ToolPanelKind kind) {
  OstrelToolPanel& shown = panel(kind);
  QWidget* host = window();
  // As the shelf's child the panel would be clipped to the shelf's rectangle; as the window's
  // child it can lie beside it. setParent hides a widget, so show has to come later.
  if (shown.parentWidget() != host) shown.setParent(host);
  // Set before fit, because the resize callback passes over a panel that is not the open one.
  open_ = kind;
  shown.fit();
  place(shown);
  shown.show();
  shown.raise();
  styleButtons();
  if (panelShown_) panelShown_(kind, true);
}

void OstrelToolShelf::close() {
  if (!open_) return;
  const ToolPanelKind closed = *open_;
  // Cleared before the listener runs, so openTool() already answers none there and a nested close
  // returns at once.
  open_.reset();
  panel(closed).hide();
  styleButtons();
  if (panelShown_) panelShown_(closed, false);
}

void OstrelToolShelf::place(OstrelToolPanel& shown) {
  const QWidget* host = shown.parentWidget();
  if (host == nullptr) return;
  // Both rectangles are in the coordinates of the panel's parent, which move() expects. mapTo
  // needs that parent to be an ancestor of the shelf.
  const QRect shelf(mapTo(host, QPoint(0, 0)), size());
  const OstrelShelfButton& button = toolButton(shown.kind());
  const QRect pressed(button.mapTo(host, QPoint(0, 0)), button.size());
  const ViewRect frame = toolPanelFrame(toViewRect(QRectF(shelf)), toViewRect(QRectF(pressed)), shown.height(),
                                        host->height());
  shown.move(static_cast<int>(frame.x), static_cast<int>(frame.y));
}

void OstrelToolShelf::styleButtons() {
  for (const ToolDescription& tool : kToolDescriptions) {
    OstrelShelfButton& button = toolButton(tool.kind);
    // With nothing open this is false for each tool, and all buttons get the unselected look.
    const bool selected = open_ == tool.kind;
    button.setChecked(selected);
    button.setFace(shelfFace(selected));
  }
  captureMapButton_->setFace(shelfFace(false));
}

// Call only while open_ holds a tool. The window is compared first, since a dialog lying over the
// panel can be pressed at the same screen position.
PressPlace OstrelToolShelf::placeOf(const QWidget& receiver, QPointF globalPosition) const {
  const OstrelToolPanel& shown = panel(*open_);
  if (receiver.window() != shown.window()) return PressPlace::OtherWindow;
  if (contains(shown, globalPosition)) return PressPlace::InsideOpenPanel;
  if (contains(toolButton(*open_), globalPosition)) return PressPlace::OnOpenPanelsButton;
  return PressPlace::ElsewhereInWindow;
}

bool OstrelToolShelf::eventFilter(QObject* watched, QEvent* event) {
  // The filter sees the events of all kinds of objects; the widget test makes the cast below
  // valid.
  if (!open_ || !watched->isWidgetType()) return false;
  const auto& receiver = static_cast<const QWidget&>(*watched);
  if (event->type() == QEvent::MouseButtonPress) {
    const auto& press = static_cast<const QMouseEvent&>(*event);
    if (pressClosesToolPanel(placeOf(receiver, press.globalPosition()))) close();
    // Passed on, so the press that closes the panel also does its work on the widget it landed on.
    return false;
  }
  if (event->type() == QEvent::KeyPress && static_cast<const QKeyEvent&>(*event).key() == Qt::Key_Escape &&
      receiver.window() == panel(*open_).window()) {
    close();
    // Consumed, so the Escape that closes a panel does nothing else.
    return true;
  }
  return false;
}

}  // namespace ostrel::studio
