// The Signal tool's raw feedback: the decoded image's histogram and its raw
// median go to the histogram plot while statistics exist; without them the
// plot shows that no histogram is available and keeps its median, which it
// does not draw without data.

#include <cstddef>
#include <limits>
#include <span>

#include "common/json.h"
#include "studio/capture/capture_decode_step.h"
#include "studio/controller/studio_controller.h"

namespace ostrel::studio {

void OstrelStudioController::updateSignalFeedback() {
  const PresentedCapture& presentation = state_.presentation;
  StudioPresenter& presenter = services_.presenter;
  if (!presentation.signalStatistics().is_object()) return presenter.showRawHistogram({});
  presenter.showRawHistogram(std::as_bytes(std::span(presentation.displayHistogram())));
  const Json median = rawMedianOf(presentation.signalStatistics());
  presenter.setRawHistogramMedian(median.is_number() ? median.get<double>()
                                                     : std::numeric_limits<double>::quiet_NaN());
}

}  // namespace ostrel::studio
