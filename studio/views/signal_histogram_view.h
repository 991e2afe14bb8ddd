#pragma once

// The raw histogram plot of the Signal tool: square-root-scaled bars of the
// decoded image's raw samples over 0 to 4095, grouped to the view's width,
// with a line at the raw median. The controller pushes the 4096-bin histogram
// and the median; SignalHistogramModel decides what that shows, and this
// widget paints it with fixed-pitch digits and answers assistive technology
// (an image whose name says what the plot is not, and whose value describes
// the data).

#include <QString>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "studio/workspace/signal_histogram_model.h"

namespace ostrel::studio {

class OstrelSignalHistogramView final : public QWidget {
 public:
  explicit OstrelSignalHistogramView(QWidget* parent = nullptr);

  // 4096 counts in host byte order; anything else shows that no histogram is
  // available. Equal data again changes nothing and costs no redraw.
  void setHistogramData(std::span<const std::byte> histogramData);
  // Not a number or infinite: no median line. Clamped to 0..4095.
  void setRawMedian(double median);

  [[nodiscard]] const std::vector<std::byte>& histogramData() const { return model_.histogramData(); }
  [[nodiscard]] bool validHistogram() const { return model_.validHistogram(); }
  [[nodiscard]] std::uint64_t sampleCount() const { return model_.sampleCount(); }
  [[nodiscard]] double rawMedian() const { return model_.rawMedian(); }
  [[nodiscard]] const SignalHistogramModel& model() const { return model_; }

  [[nodiscard]] QString accessibilityLabel() const;
  [[nodiscard]] QString accessibilityValue() const;

  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Redraws and, while the view is shown, tells assistive technology.
  void presentationChanged();

  SignalHistogramModel model_;
};

}  // namespace ostrel::studio
