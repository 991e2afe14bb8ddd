#pragma once

// The Capture details section: what the receiver is doing and why (its
// explanation and steps, which the controller rewrites as a run goes), the
// capture that is open, and the receiver-only note.

#include <QLabel>
#include <QString>
#include <QWidget>

#include <memory>

namespace ostrel::studio {

struct CaptureDetailsSection {
  std::unique_ptr<QWidget> section;
  // Inside the section, which owns them.
  QLabel* captureDetail = nullptr;
  QLabel* captureSteps = nullptr;
  QLabel* sourceTitle = nullptr;
  QLabel* sourceDetail = nullptr;
  QLabel* dimensionsLabel = nullptr;
  QLabel* rangeLabel = nullptr;
  QLabel* storageLabel = nullptr;
};

// The section with `captureDetail` as the receiver's first explanation.
[[nodiscard]] CaptureDetailsSection buildCaptureDetailsSection(const QString& captureDetail);

}  // namespace ostrel::studio
