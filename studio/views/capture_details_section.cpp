/*
 * Builds the capture details column from the inside out: small helpers make styled labels and
 * margin-free columns, and the builder fills each block before moving it into the section's
 * layout. Ownership passes along with each move, while the raw label pointers kept in the result
 * stay good because the widgets themselves do not move in memory. The caller must keep the
 * returned section alive for as long as it uses those pointers.
 */
#include "studio/views/capture_details_section.h"

#include <QVBoxLayout>

#include "studio/views/truncating_label.h"
#include "studio/views/widget_ownership.h"
#include "studio/views/workspace_elements.h"
#include "studio/views/workspace_style.h"
#include "studio/workspace/workspace_colors.h"

namespace ostrel::studio {
namespace {

// Separators are items of the outer column like the blocks, so each one has 16 above and 16 below
// it, against 8 between the lines inside a block.
constexpr int kSectionSpacing = 16;
constexpr int kBlockSpacing = 8;
constexpr double kReceiverHeadingPointSize = 12.0;
constexpr double kCaptureHeadingPointSize = 10.0;
constexpr double kSourceTitlePointSize = 12.0;
constexpr double kSmallNotePointSize = 10.5;
constexpr double kSourceFactPointSize = 11.0;
constexpr SrgbColor kDimensionsColor = white(0.82);

constexpr const char* kReceiverHeading = "Receiver";
constexpr const char* kCaptureHeading = "CAPTURE";
constexpr const char* kCaptureStepsText = "Dock → Connect → Sensor ready → Receive";
constexpr const char* kSourceTitleText = "No capture open";
constexpr const char* kSourceDetailText = "Original sensor data stays untouched.";
constexpr const char* kDimensionsText = "— × — pixels";
constexpr const char* kRangeText = "Raw range —";
constexpr const char* kStorageText = "Original data preserved";
constexpr const char* kReceiverOnlyNote =
    "Receiver only. A qualified operator controls any non-patient test exposure separately.";

// Some of the texts hold characters beyond ASCII, such as the arrows and dashes, so the bytes are
// decoded explicitly as UTF-8.
QString text(const char* utf8) { return QString::fromUtf8(utf8); }

// Hands back the widget and, through `layout`, the layout installed on it; that pointer is
// borrowed and good only while the widget lives. Zero margins keep nested columns flush with the
// outer one, so their gaps come from `spacing` alone.
std::unique_ptr<QWidget> column(int spacing, QVBoxLayout** layout) {
  auto widget = std::make_unique<QWidget>();
  *layout = installLayout<QVBoxLayout>(*widget);
  (*layout)->setContentsMargins(0, 0, 0, 0);
  (*layout)->setSpacing(spacing);
  return widget;
}

std::unique_ptr<QLabel> oneLine(const char* content, double pointSize, QFont::Weight weight, const SrgbColor& color,
                                const char* identifier) {
  auto label = std::make_unique<TruncatingLabel>(text(content));
  label->setObjectName(text(identifier));
  label->setFont(workspaceFont(pointSize, weight));
  setTextColor(*label, color);
  return label;
}

std::unique_ptr<QLabel> note(const QString& content, const char* identifier) {
  auto label = OstrelNoteLabel(content);
  label->setObjectName(text(identifier));
  return label;
}

}  // namespace

CaptureDetailsSection buildCaptureDetailsSection(const QString& captureDetail) {
  CaptureDetailsSection built;
  QVBoxLayout* layout = nullptr;
  built.section = column(kSectionSpacing, &layout);

  QVBoxLayout* receiverLayout = nullptr;
  auto receiver = column(kBlockSpacing, &receiverLayout);
  addToLayout(*receiverLayout, oneLine(kReceiverHeading, kReceiverHeadingPointSize, QFont::DemiBold, white(1.0),
                                       "receiver-heading"));
  // The pointer is kept so that the explanation can be rewritten later without searching the
  // section's children.
  built.captureDetail = addToLayout(*receiverLayout, note(captureDetail, "capture-detail"));
  // The steps replace the font the note label came with, so the label is finished here before its
  // ownership moves into the layout.
  auto steps = note(text(kCaptureStepsText), "capture-steps");
  steps->setFont(workspaceFont(kSmallNotePointSize, QFont::Normal));
  built.captureSteps = addToLayout(*receiverLayout, std::move(steps));
  addToLayout(*layout, std::move(receiver));
  addToLayout(*layout, OstrelToolSeparator());

  QVBoxLayout* sourceLayout = nullptr;
  auto source = column(kBlockSpacing, &sourceLayout);
  addToLayout(*sourceLayout, oneLine(kCaptureHeading, kCaptureHeadingPointSize, QFont::DemiBold, kSecondaryText,
                                     "capture-heading"));
  built.sourceTitle = addToLayout(
      *sourceLayout, oneLine(kSourceTitleText, kSourceTitlePointSize, QFont::Medium, white(1.0), "source-title"));
  built.sourceDetail = addToLayout(*sourceLayout, note(text(kSourceDetailText), "source-detail"));
  built.dimensionsLabel = addToLayout(
      *sourceLayout, oneLine(kDimensionsText, kSourceTitlePointSize, QFont::Medium, kDimensionsColor, "dimensions"));
  built.rangeLabel = addToLayout(
      *sourceLayout, oneLine(kRangeText, kSourceFactPointSize, QFont::Normal, kSecondaryText, "raw-range"));
  built.storageLabel = addToLayout(
      *sourceLayout, oneLine(kStorageText, kSourceFactPointSize, QFont::Normal, kSecondaryText, "storage"));
  addToLayout(*layout, std::move(source));
  addToLayout(*layout, OstrelToolSeparator());
  addToLayout(*layout, note(text(kReceiverOnlyNote), "receiver-only-note"));
  return built;
}

}  // namespace ostrel::studio
