/*
 * Assembles the workspace as one widget tree: a top bar above a sidebar and a canvas area.
 * buildWorkspaceView calls the build functions, which hand their subtrees up as unique_ptrs and
 * record the parts in `widgets`, so that they can be reached once the tree owns them. What the
 * buttons do comes from `actions`, and some texts and the logo from `options`. The order counts:
 * buildSidebar creates the tool shelf, and only then can placeCaptureDetails and placeDisplayTools
 * fill its panels.
 */
#include "studio/views/workspace_window.h"

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

#include "imaging/calibration/calibration_profile.h"
#include "imaging/payload/decoded_image.h"
#include "studio/views/canvas_area_view.h"
#include "studio/views/capture_details_section.h"
#include "studio/views/control_factory.h"
#include "studio/views/drawn_symbols.h"
#include "studio/views/flipped_view.h"
#include "studio/views/tool_button_look.h"
#include "studio/views/truncating_label.h"
#include "studio/views/widget_ownership.h"
#include "studio/views/workspace_elements.h"
#include "studio/views/workspace_style.h"
#include "studio/workspace/workspace_colors.h"
#include "studio/workspace/workspace_layout.h"

namespace ostrel::studio {
namespace {

// --- Top bar -----------------------------------------------------------------
constexpr int kWindowButtonsLeadingInset = 18;
constexpr int kWindowButtonSpacing = 8;
constexpr int kWindowButtonWidth = 20;
constexpr int kLogoGroupGap = 22;
constexpr int kLogoGroupSpacing = 8;
// The logo group sits one point above the bar's middle.
constexpr int kLogoGroupLift = 1;
constexpr int kLogoWidth = 76;
constexpr int kLogoHeight = 26;
constexpr double kLogoTitlePointSize = 9.0;
constexpr int kActionsTrailingInset = 24;
constexpr int kActionSpacing = 10;

// --- Sidebar -----------------------------------------------------------------
constexpr int kSidebarContentInset = 16;
constexpr int kSidebarContentBottomInset = 28;
constexpr int kSidebarContentSpacing = 18;
constexpr int kSensorBlockSpacing = 6;
constexpr int kFooterInset = 16;
constexpr int kFooterBottomInset = 18;
constexpr int kFooterGapAboveScroll = 12;
constexpr int kFooterSpacing = 9;
constexpr double kSidebarLabelPointSize = 11.0;
constexpr double kSmallNotePointSize = 10.5;
constexpr int kAtMostTwoLines = 2;
// Opacity of the accent colour behind the download button's title; the title itself gets the
// accent at full strength.
constexpr double kDownloadFaceAlpha = 0.16;

// --- Canvas area -------------------------------------------------------------
constexpr double kCanvasLabelPointSize = 11.0;
constexpr double kCanvasBadgePointSize = 10.0;
constexpr int kZoomControlSpacing = 5;
constexpr int kZoomLabelWidth = 52;
constexpr int kZoomButtonPadding = 10;
// Room between a button's icon and its title, counted by fittedToContent only when there is an
// icon.
constexpr int kZoomButtonIconGap = 4;
constexpr SrgbColor kZoomLabelColor = white(0.8);
constexpr double kCaptureTitlePointSize = 13.0;

// --- Signal tool -------------------------------------------------------------

// --- Texts -------------------------------------------------------------------
constexpr const char* kWindowLogoTitle = "STUDIO";
constexpr const char* kAutomaticFooterText = "Dock · Pick up · Capture";
constexpr const char* kReviewFooterText = "Offline review · Receiver off";
constexpr const char* kAutomaticCaptureTitle = "Automatic capture";
constexpr const char* kReviewCaptureTitle = "Saved-image review";
constexpr const char* kCanvasBadgeText = "UNCALIBRATED · ENGINEERING USE";
constexpr const char* kAutomaticCaptureDetail =
    "Connect the dock and seat the sensor. Pickup connects automatically; returning it to the dock ends readiness.";
constexpr const char* kReviewCaptureDetail =
    "Offline review only. Reopen Studio normally for automatic dock and pickup capture.";
constexpr int kSignalHistogramHeight = 56;
constexpr const char* kSignalHistogramToolTip =
    "Whole-image uncalibrated raw histogram, 0–4095. The median marker is not an exposure grade. Image brightness "
    "is not exposure adequacy.";

// `format` is the number handed to exportDisplayImage when the entry is chosen, and it is also
// kept as the menu action's data. Whoever supplies that action must use the same numbering: the
// TIFF entry sends 1.
struct ExportItem {
  const char* title;
  int format;
};
constexpr std::array<ExportItem, 3> kExportItems{{{"JPEG image…", 0}, {"TIFF image…", 1}, {"PNG image…", 2}}};

QString text(const char* utf8) { return QString::fromUtf8(utf8); }

template <typename Widget>
std::unique_ptr<Widget> named(std::unique_ptr<Widget> widget, const char* identifier) {
  // The object name is what Qt lookups such as findChild go by. Ownership passes straight through,
  // so calls can be nested, and a template argument given by hand, as in named<QLabel>, returns
  // the pointer as a base type.
  widget->setObjectName(text(identifier));
  return widget;
}

// A one-line label that cuts its text at its end, as every label the window
// makes with a font and a colour does.
std::unique_ptr<QLabel> styledLabel(const QString& content, QFont font, const SrgbColor& color,
                                    const char* identifier) {
  // Handled as a QLabel from here on; the ellipsis still works because TruncatingLabel overrides
  // virtual methods.
  auto label = named<QLabel>(std::make_unique<TruncatingLabel>(content), identifier);
  label->setFont(font);
  setTextColor(*label, color);
  return label;
}

// A wrapping label of at most two lines.
void wrapInTwoLines(QLabel& label) {
  label.setWordWrap(true);
  // Uses the font the label has now, so the font must be set first: a line spacing of 14 gives a
  // limit of 28. A later change of font needs another call.
  label.setMaximumHeight(kAtMostTwoLines * label.fontMetrics().lineSpacing());
}

// Converts the UTF-8 literals, has makeButton build the button and names it. Callers pass an empty
// `symbol` for a button without an icon, and an empty `action` for the one that only opens a menu.
std::unique_ptr<QPushButton> button(const char* title, const char* symbol, const std::function<void()>& action,
                                    const char* identifier) {
  return named(makeButton(text(title), text(symbol), action), identifier);
}

// Makes an empty container with a horizontal layout and no margins. The layout comes back through
// `layout` to be filled, yet it belongs to the returned widget, so the pointer is good only while
// that widget lives.
std::unique_ptr<QWidget> row(int spacing, QHBoxLayout** layout) {
  auto widget = std::make_unique<QWidget>();
  *layout = installLayout<QHBoxLayout>(*widget);
  (*layout)->setContentsMargins(0, 0, 0, 0);
  (*layout)->setSpacing(spacing);
  return widget;
}

// The vertical counterpart of `row`, with the same ownership of the layout.
std::unique_ptr<QWidget> column(int spacing, QVBoxLayout** layout) {
  auto widget = std::make_unique<QWidget>();
  *layout = installLayout<QVBoxLayout>(*widget);
  (*layout)->setContentsMargins(0, 0, 0, 0);
  (*layout)->setSpacing(spacing);
  return widget;
}

void fillWithWorkspaceBackground(QWidget& widget) {
  // Starts from the widget's present palette, so the roles other than Window keep their colours.
  QPalette palette = widget.palette();
  palette.setColor(QPalette::Window, toQColor(kWorkspaceBackground));
  widget.setPalette(palette);
  // A child widget does not paint its Window colour by itself; without this line the new palette
  // would not show as a background.
  widget.setAutoFillBackground(true);
}

// A borderless 20-point window button whose symbol is drawn in the secondary
// text colour when the icon theme has none.
std::unique_ptr<QPushButton> windowButton(const char* symbol, DrawnSymbol drawn, const std::function<void()>& action,
                                          const char* accessibleName, const char* toolTip, const char* identifier) {
  // The title is empty, so the accessible name set below is what a screen reader has to announce.
  auto control = button("", symbol, action, identifier);
  control->setFlat(true);
  control->setFixedWidth(kWindowButtonWidth);
  setTextColor(*control, kSecondaryText);
  if (control->icon().isNull()) control->setIcon(drawnSymbolIcon(drawn, toQColor(kSecondaryText)));
  control->setAccessibleName(text(accessibleName));
  control->setToolTip(text(toolTip));
  return control;
}

std::unique_ptr<QWidget> buildWindowButtons(WorkspaceWidgets& widgets, const WorkspaceActions& actions) {
  QHBoxLayout* layout = nullptr;
  auto group = named(row(kWindowButtonSpacing, &layout), "window-buttons");
  // addToLayout gives the button to the group and returns a plain pointer, which is what `widgets`
  // keeps.
  widgets.closeButton =
      addToLayout(*layout, windowButton("window-close", DrawnSymbol::Cross, actions.closeWindow, "Close window",
                                        "Close window (receiver must be stopped)", "close-window"));
  widgets.minimizeButton =
      addToLayout(*layout, windowButton("window-minimize", DrawnSymbol::Minus, actions.minimizeWindow,
                                        "Minimize window", "Minimize (Ctrl+M)", "minimize-window"));
  return group;
}

std::unique_ptr<QWidget> buildLogoGroup(WorkspaceWidgets& widgets, const QImage& logo) {
  QHBoxLayout* layout = nullptr;
  auto group = named(row(kLogoGroupSpacing, &layout), "logo-group");
  // Twice the lift below it: centred in the bar, its content sits that much higher.
  layout->setContentsMargins(0, 0, 0, 2 * kLogoGroupLift);
  auto logoView = named(std::make_unique<QLabel>(), "ostrel-logo");
  logoView->setFixedSize(kLogoWidth, kLogoHeight);
  logoView->setAlignment(Qt::AlignCenter);
  logoView->setAccessibleName(text("Ostrel logo"));
  // Without a logo the label stays empty but keeps its fixed size, so the bar's layout does not
  // change. Otherwise the smaller scale wins: a 304 by 52 image fits 76 by 26 at a quarter of its
  // size, giving 76 by 13, which the label centres.
  if (!logo.isNull()) {
    // Our lockup is drawn edge to edge, so all of it is shown, scaled to fit.
    const QImage fitted = logo.scaled(kLogoWidth, kLogoHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    logoView->setPixmap(QPixmap::fromImage(fitted));
  }
  widgets.logoView = addToLayout(*layout, std::move(logoView), Qt::AlignVCenter);
  addToLayout(*layout,
              styledLabel(text(kWindowLogoTitle), workspaceFont(kLogoTitlePointSize, QFont::DemiBold), kSecondaryText,
                          "logo-title"),
              Qt::AlignVCenter);
  return group;
}

// The button has no action of its own: pressing it opens the menu, and an entry passes its format
// number to exportDisplayImage. When that action is not set, the button and its menu are built all
// the same, but the button is disabled.
std::unique_ptr<QPushButton> buildExportButton(const WorkspaceActions& actions) {
  auto control = button("Export", "", {}, "export-image");
  // QPushButton::setMenu does not take ownership, so the parent given here is what deletes the
  // menu.
  auto menu = std::make_unique<QMenu>(control.get());
  for (const ExportItem& item : kExportItems) {
    std::function<void()> choose;
    // Stays empty when there is no export action: a lambda around an empty function would look
    // callable and throw std::bad_function_call when run. The action and the item are captured by
    // copy, so the entry does not depend on `actions` living on.
    if (actions.exportDisplayImage) choose = [export_ = actions.exportDisplayImage, item] { export_(item.format); };
    QAction* entry = addMenuItem(*menu, text(item.title), std::move(choose), QKeySequence());
    entry->setData(item.format);
  }
  // The button's child; the button only shows it. It acts when its items do.
  control->setMenu(menu.release());
  markActs(*control, static_cast<bool>(actions.exportDisplayImage));
  control->setEnabled(static_cast<bool>(actions.exportDisplayImage));
  control->setAccessibleName(text("Export image"));
  control->setToolTip(
      text("Save one additional image with the current display settings. The unenhanced 16-bit calibrated master "
           "stays in Studio’s private archive."));
  return control;
}

// The buttons stand from left to right in the order they are added here. The shortcuts named in
// the tool tips are plain text at this point, so a changed shortcut needs its tool tip changed
// too.
std::unique_ptr<QWidget> buildActions(WorkspaceWidgets& widgets, const WorkspaceActions& actions) {
  QHBoxLayout* layout = nullptr;
  auto group = named(row(kActionSpacing, &layout), "workspace-actions");
  auto open = button("Open capture", "document-open", actions.openCapture, "open-capture");
  open->setToolTip(text("Open a saved image-payload.bin or capture folder (Ctrl+O). No device access."));
  widgets.openButton = addToLayout(*layout, std::move(open));
  widgets.exportButton = addToLayout(*layout, buildExportButton(actions));
  auto compact = button("Compact", "view-restore", actions.toggleCompactCaptureMode, "compact-capture-button");
  compact->setToolTip(text("A small, pinnable live capture panel (Ctrl+Alt+M). Does not stop the receiver."));
  widgets.compactCaptureButton = addToLayout(*layout, std::move(compact));
  auto settings = button("", "preferences-system", actions.showSettings, "settings");
  // This button has no title, so without an icon from the theme it would show nothing; the drawn
  // symbol stands in.
  if (settings->icon().isNull()) settings->setIcon(drawnSymbolIcon(DrawnSymbol::Sliders, toQColor(kSecondaryText)));
  settings->setAccessibleName(text("Settings"));
  settings->setToolTip(text("Window behavior and capture defaults (Ctrl+,)"));
  widgets.settingsButton = addToLayout(*layout, std::move(settings));
  return group;
}

std::unique_ptr<QWidget> buildTopBar(WorkspaceWidgets& widgets, const WorkspaceOptions& options,
                                     const WorkspaceActions& actions) {
  auto bar = named(std::make_unique<QWidget>(), "top-bar");
  bar->setFixedHeight(kTopBarHeight);
  auto* layout = installLayout<QHBoxLayout>(*bar);
  layout->setContentsMargins(kWindowButtonsLeadingInset, 0, kActionsTrailingInset, 0);
  // No automatic spacing, so the distance between the groups is exactly what is added by hand
  // below.
  layout->setSpacing(0);
  addToLayout(*layout, buildWindowButtons(widgets, actions), Qt::AlignVCenter);
  layout->addSpacing(kLogoGroupGap);
  addToLayout(*layout, buildLogoGroup(widgets, options.logo), Qt::AlignVCenter);
  // The stretch takes the spare width, which holds the logo group on the left and the actions
  // against the right inset.
  layout->addStretch(1);
  addToLayout(*layout, buildActions(widgets, actions), Qt::AlignVCenter);
  return bar;
}

// Stacks the sensor's place and three lines of status below it. The texts set here are the ones
// shown until the labels are changed through `widgets`.
std::unique_ptr<QWidget> buildSensorBlock(WorkspaceWidgets& widgets) {
  QVBoxLayout* layout = nullptr;
  auto block = named(column(kSensorBlockSpacing, &layout), "sensor-block");
  // The sensor view's place; the program puts the sensor's orientation view
  // in it, which needs the model file and the motion preference.
  auto sensor = named(std::make_unique<QWidget>(), "sensor-orientation");
  // The layout is empty for now; without margins, a view added to it later fills the place from
  // edge to edge.
  installLayout<QVBoxLayout>(*sensor)->setContentsMargins(0, 0, 0, 0);
  sensor->setFixedHeight(kSensorViewHeight);
  // The height is fixed but the width is just a minimum, so the place can widen with the column
  // around it.
  sensor->setMinimumWidth(kSensorViewWidth);
  widgets.sensorView = addToLayout(*layout, std::move(sensor));

  auto orientation = styledLabel(text("0° · H off · V off"), workspaceFont(kSidebarLabelPointSize, QFont::Medium),
                                 kSecondaryText, "orientation-label");
  orientation->setAlignment(Qt::AlignCenter);
  widgets.orientationLabel = addToLayout(*layout, std::move(orientation));

  // OstrelNoteLabel has already set the font, which wrapInTwoLines needs to work out its height
  // limit.
  auto target = named(OstrelNoteLabel(text("Choose a region for your next image.")), "capture-target-label");
  target->setAlignment(Qt::AlignCenter);
  wrapInTwoLines(*target);
  widgets.captureTargetLabel = addToLayout(*layout, std::move(target));

  // A plain QLabel instead of styledLabel, because a TruncatingLabel draws a single line cut with
  // an ellipsis and this text may wrap.
  auto battery = named(std::make_unique<QLabel>(text("Battery — awaiting sensor")), "battery-label");
  battery->setFont(workspaceFont(kSidebarLabelPointSize, QFont::Medium));
  setTextColor(*battery, kSecondaryText);
  // Held to two lines: a longer text keeps its first two, never half lines.
  battery->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  wrapInTwoLines(*battery);
  widgets.batteryLabel = addToLayout(*layout, std::move(battery));
  return block;
}

std::unique_ptr<QWidget> buildSidebarScroll(WorkspaceWidgets& widgets) {
  QVBoxLayout* layout = nullptr;
  auto content = named(column(kSidebarContentSpacing, &layout), "sidebar-content");
  layout->setContentsMargins(kSidebarContentInset, kSidebarContentInset, kSidebarContentInset,
                             kSidebarContentBottomInset);
  addToLayout(*layout, buildSensorBlock(widgets));
  // The shelf makes its own buttons and panels, but the panels have no sections yet. `tools` is
  // the pointer through which they are filled later, and `toolShelf` refers to the same object.
  widgets.tools = addToLayout(*layout, std::make_unique<OstrelToolShelf>());
  widgets.toolShelf = widgets.tools.data();

  auto document = named(std::make_unique<OstrelFlippedView>(), "sidebar-document");
  // The column moves into the document and the document into the scroll area. The pointers already
  // stored in `widgets` stay valid, since only the ownership changes hands.
  document->setContent(std::move(content));
  auto scroll = named(std::make_unique<QScrollArea>(), "sidebar-scroll");
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The content follows the viewport's width. With the horizontal bar switched off, content wider
  // than the sidebar would have no scroll bar to reach it.
  scroll->setWidgetResizable(true);
  // The viewport paints no fill of its own; the background colour comes from the sidebar.
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setWidget(document.release());
  return scroll;
}

std::unique_ptr<QWidget> buildCaptureFooter(WorkspaceWidgets& widgets, const WorkspaceOptions& options,
                                            const WorkspaceActions& actions) {
  QVBoxLayout* layout = nullptr;
  auto footer = named(column(kFooterSpacing, &layout), "capture-footer");
  layout->setContentsMargins(kFooterInset, kFooterGapAboveScroll, kFooterInset, kFooterBottomInset);

  // The text is picked once, while building; a later change of `options` has no effect on it.
  widgets.automaticCaptureLabel =
      addToLayout(*layout, styledLabel(text(options.automaticCapture ? kAutomaticFooterText : kReviewFooterText),
                                       workspaceFont(kSidebarLabelPointSize, QFont::Medium), kSecondaryText,
                                       "automatic-capture-context"));
  addToLayout(*layout, OstrelToolSeparator());

  auto download = button("Download Last Image", "go-bottom", actions.downloadLastImage, "download-last-sensor-image");
  download->setAccessibleName(text("Download Last Image from Sensor"));
  // Has to come before the face is changed below: it sets a complete face of its own and would
  // undo the accent colours.
  OstrelStyleToolButton(*download, false);
  OstrelToolButtonLook& look = OstrelToolButtonLook::install(*download);
  // Starts from the present face and replaces two fields, so the corner radius and the rest keep
  // their values.
  ButtonFace face = look.face();
  face.background = toQColor(workspaceAccent().withAlpha(kDownloadFaceAlpha));
  face.contentTint = toQColor(workspaceAccent());
  look.setFace(face);
  widgets.downloadLastImageButton = addToLayout(*layout, std::move(download));

  auto hint = named(OstrelNoteLabel(text("Retrieve the image stored in sensor memory.")), "download-last-image-hint");
  // OstrelNoteLabel has set 11.5 points, so this smaller size must be set after it.
  hint->setFont(workspaceFont(kSmallNotePointSize, QFont::Normal));
  widgets.downloadLastImageHint = addToLayout(*layout, std::move(hint));

  auto folder = button("Capture folder", "folder", actions.chooseDestinationFolder, "capture-destination-folder");
  OstrelStyleToolButton(*folder, false);
  // The title becomes the chosen folder's name, which may be long: the
  // button keeps the footer's width and cuts the name instead.
  folder->setSizePolicy(QSizePolicy::Ignored, folder->sizePolicy().verticalPolicy());
  widgets.destinationFolderButton = addToLayout(*layout, std::move(folder));
  return footer;
}

std::unique_ptr<QWidget> buildSidebar(WorkspaceWidgets& widgets, const WorkspaceOptions& options,
                                      const WorkspaceActions& actions) {
  auto sidebar = named(std::make_unique<QWidget>(), "sidebar");
  // The one fixed width in the body; the canvas area beside it takes whatever is left.
  sidebar->setFixedWidth(kSidebarWidth);
  fillWithWorkspaceBackground(*sidebar);
  auto* layout = installLayout<QVBoxLayout>(*sidebar);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // Stretch 1 gives the spare height to the scroll area, and the footer keeps its own height and
  // stays in view while the tools scroll. addToLayout uses stretch 0, hence the direct call.
  layout->addWidget(buildSidebarScroll(widgets).release(), 1);
  addToLayout(*layout, buildCaptureFooter(widgets, options, actions));
  return sidebar;
}

// The bottom bar's buttons are only as wide as what they show, so the pixel
// readout keeps its room when the window is narrow.
QPushButton* fittedToContent(QPushButton* control) {
  // The icon and its gap count only when there is an icon: one 16 wide adds 20.
  const int iconWidth = control->icon().isNull() ? 0 : control->iconSize().width() + kZoomButtonIconGap;
  const int contentWidth = control->fontMetrics().horizontalAdvance(control->text()) + iconWidth;
  // With that icon and a title 15 wide, the content is 35 and the button 55. The height hint is
  // the lower limit, so a short title such as + gives a button at least as wide as that height
  // instead of a narrow sliver.
  control->setFixedWidth(std::max(contentWidth + 2 * kZoomButtonPadding, control->sizeHint().height()));
  return control;
}

std::unique_ptr<QWidget> buildZoomControls(WorkspaceWidgets& widgets, const WorkspaceActions& actions) {
  QHBoxLayout* layout = nullptr;
  auto controls = named(row(kZoomControlSpacing, &layout), "zoom-controls");
  auto zoomOut = button("−", "", actions.zoomOut, "zoom-out");
  zoomOut->setAccessibleName(text("Zoom out"));
  // Placed in the layout first, because fittedToContent works on the plain pointer that
  // addToLayout returns and passes it on.
  widgets.zoomOutButton = fittedToContent(addToLayout(*layout, std::move(zoomOut), Qt::AlignVCenter));
  auto zoom =
      styledLabel(text("Fit"), workspaceFont(kCanvasLabelPointSize, QFont::Medium), kZoomLabelColor, "zoom-label");
  zoom->setAlignment(Qt::AlignCenter);
  // A fixed width keeps the buttons after the label from shifting when its text changes length.
  zoom->setFixedWidth(kZoomLabelWidth);
  widgets.zoomLabel = addToLayout(*layout, std::move(zoom), Qt::AlignVCenter);
  auto zoomIn = button("+", "", actions.zoomIn, "zoom-in");
  zoomIn->setAccessibleName(text("Zoom in"));
  widgets.zoomInButton = fittedToContent(addToLayout(*layout, std::move(zoomIn), Qt::AlignVCenter));
  widgets.fitButton = fittedToContent(
      addToLayout(*layout, button("Fit", "zoom-fit-best", actions.fitImage, "fit-image"), Qt::AlignVCenter));
  widgets.actualPixelsButton =
      fittedToContent(addToLayout(*layout, button("1:1", "", actions.actualPixels, "actual-pixels"), Qt::AlignVCenter));
  return controls;
}

std::unique_ptr<QWidget> buildCanvasArea(WorkspaceWidgets& widgets, const WorkspaceOptions& options,
                                         const WorkspaceActions& actions, std::unique_ptr<QWidget> statusView,
                                         std::unique_ptr<QWidget> canvas) {
  const QFont regular = workspaceFont(kCanvasLabelPointSize, QFont::Normal);
  const QFont medium = workspaceFont(kCanvasLabelPointSize, QFont::Medium);
  CanvasAreaView::Views views;
  // Read before the move, which leaves `statusView` empty. The other views below follow the same
  // pattern: record the plain pointer, then move the owner into `views`.
  widgets.statusView = statusView.get();
  views.statusStrip = std::move(statusView);
  widgets.canvas = canvas.get();
  views.canvas = std::move(canvas);

  auto preview = named(std::make_unique<QLabel>(), "latest-capture-preview");
  preview->setAlignment(Qt::AlignCenter);
  preview->setAccessibleName(text("Last captured image"));
  // Ignored both ways, so the size of the picture put into the label does not push the canvas area
  // wider or taller.
  preview->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  preview->hide();
  widgets.latestCaptureFullPreviewView = preview.get();
  views.latestPreview = std::move(preview);

  // Starts without text and hidden, like the preview above; showing them is left to whoever holds
  // `widgets`.
  auto previewLabel = styledLabel({}, regular, kSecondaryText, "latest-capture-preview-label");
  previewLabel->hide();
  widgets.latestCaptureFullPreviewLabel = previewLabel.get();
  views.latestPreviewLabel = std::move(previewLabel);

  auto badge = styledLabel(options.experimentalEdition ? text(kCanvasBadgeText) : QString(),
                           workspaceFont(kCanvasBadgePointSize, QFont::DemiBold), kSecondaryText, "canvas-badge");
  badge->setVisible(options.experimentalEdition);
  widgets.canvasBadge = badge.get();
  views.canvasBadge = std::move(badge);

  auto note = styledLabel({}, medium, kSecondaryText, "calibration-viewer-note");
  note->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  note->setToolTip(
      text("The viewer requires a verified capture and its matching calibration profile. Original sensor data stays "
           "preserved in private capture storage."));
  widgets.calibrationViewerNote = note.get();
  views.calibrationViewerNote = std::move(note);

  auto session = styledLabel(text("Offline · Saved capture workspace"), regular, kSecondaryText, "session-label");
  widgets.sessionLabel = session.get();
  views.sessionLabel = std::move(session);

  // buildZoomControls records the single buttons and the label; here only the group as a whole is
  // added.
  auto zoomControls = buildZoomControls(widgets, actions);
  widgets.zoomControls = zoomControls.get();
  views.zoomControls = std::move(zoomControls);

  auto pixel = styledLabel(text("Move over image to inspect pixels"),
                           workspaceMonoFont(kCanvasLabelPointSize, QFont::Normal), kSecondaryText, "pixel-label");
  widgets.pixelLabel = pixel.get();
  views.pixelLabel = std::move(pixel);
  // The area takes over all the views in one move. named<QWidget> turns the pointer into the base
  // type that this function records and returns.
  auto area = named<QWidget>(std::make_unique<CanvasAreaView>(std::move(views)), "canvas-area");
  widgets.canvasArea = area.get();
  return area;
}

// Unlike the parts built above, the title and the progress bar go into no layout here. `widgets`
// receives the owning pointers and keeps both alive until they are placed.
void makeCaptureState(WorkspaceWidgets& widgets, const WorkspaceOptions& options) {
  widgets.captureTitle =
      styledLabel(text(options.automaticCapture ? kAutomaticCaptureTitle : kReviewCaptureTitle),
                  workspaceFont(kCaptureTitlePointSize, QFont::DemiBold), kSecondaryText, "capture-title");
  widgets.captureProgress = named(std::make_unique<QProgressBar>(), "capture-progress");
  // It shows activity, not an amount: running, it has no range; stopped, as
  // here, a range and no value.
  widgets.captureProgress->setRange(0, 1);
  widgets.captureProgress->reset();
  // An explicit hide lasts, so the bar does not appear merely because a parent it is put into is
  // shown.
  widgets.captureProgress->hide();
}

// Needs widgets.tools, so buildSidebar must have run. The pointers to the section's parts are
// copied out first and stay valid after the move, because the section goes on existing inside the
// Details panel.
void placeCaptureDetails(WorkspaceWidgets& widgets, const WorkspaceOptions& options) {
  CaptureDetailsSection built =
      buildCaptureDetailsSection(text(options.automaticCapture ? kAutomaticCaptureDetail : kReviewCaptureDetail));
  widgets.captureDetail = built.captureDetail;
  widgets.captureSteps = built.captureSteps;
  widgets.sourceTitle = built.sourceTitle;
  widgets.sourceDetail = built.sourceDetail;
  widgets.dimensionsLabel = built.dimensionsLabel;
  widgets.rangeLabel = built.rangeLabel;
  widgets.storageLabel = built.storageLabel;
  // This also enables the Details button, which the shelf creates disabled.
  widgets.tools->setSectionContent(ToolPanelKind::Details, std::move(built.section));
}

// The Display, Enhance and Raw signal panels hold the display controls'
// sections; the Raw signal section keeps the histogram plot under its median.
void placeDisplayTools(WorkspaceWidgets& widgets, const WorkspaceActions& actions) {
  auto controls = std::make_shared<DisplayControlsPanel>(actions.displayControls);
  auto histogram = std::make_unique<OstrelSignalHistogramView>();
  histogram->setToolTip(text(kSignalHistogramToolTip));
  histogram->setFixedHeight(kSignalHistogramHeight);
  widgets.signalHistogram = histogram.get();
  // Handed over before takeSignalSection, while `controls` still holds the section that the plot
  // goes into.
  controls->placeSignalHistogram(std::move(histogram));
  // Each take call moves a section out of `controls` and into a panel of the shelf, which enables
  // that tool's button. Together with Details, four of the five tools now have content; the fifth
  // button stays disabled until a section is set for it.
  widgets.tools->setSectionContent(ToolPanelKind::Display, controls->takeDisplaySection());
  widgets.tools->setSectionContent(ToolPanelKind::Enhance, controls->takeEnhancementSection());
  widgets.tools->setSectionContent(ToolPanelKind::Signal, controls->takeSignalSection());
  // The sections now belong to the shelf, while the object that made them lives on through this
  // pointer.
  widgets.displayControls = std::move(controls);
}

}  // namespace

std::unique_ptr<QWidget> buildWorkspaceView(WorkspaceWidgets& widgets, const WorkspaceOptions& options,
                                            const WorkspaceActions& actions, std::unique_ptr<QWidget> statusView,
                                            std::unique_ptr<QWidget> canvas) {
  auto workspace = named(std::make_unique<QWidget>(), "workspace");
  fillWithWorkspaceBackground(*workspace);
  workspace->setMinimumSize(kWorkspaceMinimumWidth, kWorkspaceMinimumHeight);
  auto* layout = installLayout<QVBoxLayout>(*workspace);
  layout->setContentsMargins(0, 0, 0, 0);
  // With neither margins nor spacing, the top bar and the body meet without a gap.
  layout->setSpacing(0);
  addToLayout(*layout, buildTopBar(widgets, options, actions));
  QHBoxLayout* body = nullptr;
  auto below = row(0, &body);
  addToLayout(*body, buildSidebar(widgets, options, actions));
  // The only stretch in this row, beside a sidebar of fixed width, so a wider window widens the
  // canvas area alone.
  body->addWidget(buildCanvasArea(widgets, options, actions, std::move(statusView), std::move(canvas)).release(), 1);
  // The top bar's height is fixed, so the body takes all the height that remains.
  layout->addWidget(below.release(), 1);
  makeCaptureState(widgets, options);
  placeCaptureDetails(widgets, options);
  placeDisplayTools(widgets, actions);

  // The tool panels' display and filter controls come first when they exist.
  for (QWidget* control : std::initializer_list<QWidget*>{widgets.fitButton, widgets.actualPixelsButton,
                                                          widgets.zoomOutButton, widgets.zoomInButton}) {
    // Kept as a QPointer, which becomes null by itself when the button is deleted.
    widgets.imageControls.emplace_back(control);
  }
  // Covers entries that were already in the list as well as the four just added, and each must
  // point to a living control at this moment. They start disabled, and nothing here enables them
  // again.
  for (const QPointer<QWidget>& control : widgets.imageControls) control->setEnabled(false);
  // A plain observer; the caller owns the workspace through the returned pointer, and with it the
  // widget tree built here.
  widgets.fullWorkspaceView = workspace.get();
  return workspace;
}

}  // namespace ostrel::studio
