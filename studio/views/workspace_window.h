#pragma once

// The workspace: a top bar with the window buttons, the logo and the main
// actions; a fixed-width sidebar with the sensor block, the tool shelf's place
// and the capture footer; and the canvas area with the status strip, the
// canvas and the bottom bar. Every control other code changes is kept in
// WorkspaceWidgets, made once and named for accessibility.

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "studio/views/display_controls_panel.h"
#include "studio/views/signal_histogram_view.h"
#include "studio/views/tool_shelf.h"

namespace ostrel::studio {

struct WorkspaceOptions {
  // Launched to capture from the dock, rather than to review saved images.
  bool automaticCapture = false;
  // The engineering edition, whose canvas carries a warning badge.
  bool experimentalEdition = false;
  // The logo lockup; a null image leaves the logo view empty.
  QImage logo;
};

// What the workspace's controls do. A control whose action is empty is built
// all the same and does nothing when used.
struct WorkspaceActions {
  std::function<void()> closeWindow;
  std::function<void()> minimizeWindow;
  std::function<void()> openCapture;
  // The delivery image format: 0 JPEG, 1 TIFF, 2 PNG.
  std::function<void(int format)> exportDisplayImage;
  std::function<void()> toggleCompactCaptureMode;
  std::function<void()> showSettings;
  std::function<void()> downloadLastImage;
  std::function<void()> chooseDestinationFolder;
  std::function<void()> zoomOut;
  std::function<void()> zoomIn;
  std::function<void()> fitImage;
  std::function<void()> actualPixels;
  DisplayControlsActions displayControls;
};

// The views the status strip and the canvas are made of; the builder places
// them and keeps them here like its own.
struct WorkspaceWidgets {
  QPointer<QWidget> fullWorkspaceView;

  QPointer<QPushButton> closeButton;
  QPointer<QPushButton> minimizeButton;
  QPointer<QLabel> logoView;
  QPointer<QPushButton> openButton;
  QPointer<QPushButton> exportButton;
  QPointer<QPushButton> compactCaptureButton;
  QPointer<QPushButton> settingsButton;

  QPointer<QWidget> sensorView;
  QPointer<QLabel> orientationLabel;
  QPointer<QLabel> captureTargetLabel;
  QPointer<QLabel> batteryLabel;
  QPointer<QWidget> toolShelf;

  QPointer<QLabel> automaticCaptureLabel;
  QPointer<QPushButton> downloadLastImageButton;
  QPointer<QLabel> downloadLastImageHint;
  QPointer<QPushButton> destinationFolderButton;

  // The canvas area holds the status strip, the canvas, the bottom bar and
  // the labels over them.
  QPointer<QWidget> canvasArea;
  QPointer<QWidget> statusView;
  QPointer<QWidget> canvas;
  // The latest capture's saved preview, shown in place of the canvas while
  // no image is open, and its caption.
  QPointer<QLabel> latestCaptureFullPreviewView;
  QPointer<QLabel> latestCaptureFullPreviewLabel;
  QPointer<QLabel> canvasBadge;
  QPointer<QLabel> calibrationViewerNote;
  QPointer<QLabel> sessionLabel;
  QPointer<QWidget> zoomControls;
  QPointer<QPushButton> zoomOutButton;
  QPointer<QLabel> zoomLabel;
  QPointer<QPushButton> zoomInButton;
  QPointer<QPushButton> fitButton;
  QPointer<QPushButton> actualPixelsButton;
  QPointer<QLabel> pixelLabel;

  // Made for the capture state but shown nowhere in the window: their text
  // and running state are read back by other code.
  std::unique_ptr<QLabel> captureTitle;
  std::unique_ptr<QProgressBar> captureProgress;
  // The tool shelf's buttons and panels; the lead's sections go in through
  // its setSectionContent.
  QPointer<OstrelToolShelf> tools;
  // The Capture details section: the receiver's explanation and its steps,
  // made with their first texts, and the open capture's labels.
  QPointer<QLabel> captureDetail;
  QPointer<QLabel> captureSteps;
  QPointer<QLabel> sourceTitle;
  QPointer<QLabel> sourceDetail;
  QPointer<QLabel> dimensionsLabel;
  QPointer<QLabel> rangeLabel;
  QPointer<QLabel> storageLabel;
  // The Signal tool's raw histogram plot, fed from the first decode on, in
  // the Raw signal panel.
  QPointer<OstrelSignalHistogramView> signalHistogram;
  // The Display, Enhance and Raw signal sections' controls (placed in their
  // panels, which own them) and their enabling.
  std::shared_ptr<DisplayControlsPanel> displayControls;

  // The controls enabled together when an image is shown, in their order:
  // the display preset, window and level sliders, invert, denoise and
  // sharpen sliders, compare, Auto window, display Reset, the two display
  // default buttons (all of the tool panels, added with them), then Fit, 1:1,
  // zoom out and zoom in.
  std::vector<QPointer<QWidget>> imageControls;
};

// Builds the workspace into a new view, fills `widgets` and returns the view.
// `statusView` and `canvas` are placed as the status strip and the canvas.
[[nodiscard]] std::unique_ptr<QWidget> buildWorkspaceView(WorkspaceWidgets& widgets, const WorkspaceOptions& options,
                                                          const WorkspaceActions& actions,
                                                          std::unique_ptr<QWidget> statusView,
                                                          std::unique_ptr<QWidget> canvas);

}  // namespace ostrel::studio
