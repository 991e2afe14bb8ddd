// The Signal tool's raw feedback: the decoded image's histogram and its raw
// median go to the histogram plot while statistics exist; without them the
// plot shows that no histogram is available and keeps its median, which it
// does not draw without data. The lines beside it say the raw median, the
// central spread, the roughness and the calibrated median when one is held.

#include <cstddef>
#include <limits>
#include <span>
#include <string>

#include "common/json.h"
#include "imaging/calibration/experimental_calibration.h"
#include "studio/capture/capture_decode_step.h"
#include "studio/controller/display_control_rules.h"
#include "studio/controller/formatted_text.h"
#include "studio/controller/studio_controller.h"

namespace ostrel::studio {
namespace {

constexpr const char* kRawMedianFormat = "Raw median %s \u00b7 12-bit";
// Stands in for the whole median line when there are no statistics.
constexpr std::string_view kNoRawMedian = "Raw median \u2014";
constexpr std::string_view kNoRoughness = "\u2014";
// The second placeholder takes the edition's suffix, which brings its own leading space and
// separator and is empty outside the experimental edition.
constexpr const char* kCalibratedMedianFormat = "Calibrated pre-repair median %u%s";
constexpr std::string_view kTestBuildSuffix = " \u00b7 test build";
constexpr std::string_view kNoCalibratedMedian = "Calibrated median unavailable";
constexpr const char* kSignalDetailFormat = "Central spread %.0f \u00b7 Roughness %s\n%s";
constexpr std::string_view kNoStatisticsDetail = "Calibrated median unavailable\nExposure feedback awaits calibration.";
constexpr std::string_view kSignalDetailToolTip =
    "Histogram and raw median are not calibrated exposure measurements. The calibrated pre-repair median is "
    "available for the matching sensor test profile; clinical validation and exposure grading remain unverified. "
    "The 350 reference is not a validated threshold; no threshold or display brightness here recommends a repeat "
    "exposure or increased exposure. Roughness includes texture; zero does not prove no noise.";

}  // namespace

// The texts come first because the early return below would otherwise skip them; updateSignalTexts
// deals with missing statistics itself.
void OstrelStudioController::updateSignalFeedback() {
  const PresentedCapture& presentation = state_.presentation;
  StudioPresenter& presenter = services_.presenter;
  updateSignalTexts();
  if (!presentation.signalStatistics().is_object()) return presenter.showRawHistogram({});
  // The bytes are a view of the histogram's own storage, covering the element count times the
  // element size, so the plot receives raw memory and not a list of numbers.
  presenter.showRawHistogram(std::as_bytes(std::span(presentation.displayHistogram())));
  const Json median = rawMedianOf(presentation.signalStatistics());
  // NaN marks a missing median, because 0 would read as a real value on the plot.
  presenter.setRawHistogramMedian(median.is_number() ? median.get<double>()
                                                     : std::numeric_limits<double>::quiet_NaN());
}

void OstrelStudioController::updateSignalTexts() {
  const PresentedCapture& presentation = state_.presentation;
  const Json& statistics = presentation.signalStatistics();
  if (!statistics.is_object()) {
    return services_.presenter.showSignalTexts(kNoRawMedian, kNoStatisticsDetail, kSignalDetailToolTip);
  }
  const std::string median = display_rules::numberText(rawMedianOf(statistics));
  // The number is read only when the statistics say it is available. Otherwise a dash is shown,
  // since the fallback of 0 would look like a measured roughness.
  const std::string roughness = jsonBoolEquals(statistics, "noiseProxyAvailable", true)
                                    ? formatted("%.1f", display_rules::numberOr(statistics, "rawNoiseProxy", 0))
                                    : std::string(kNoRoughness);
  std::string calibrated(kNoCalibratedMedian);
  if (const auto& result = presentation.experimentalCalibrationResult()) {
    // A named string keeps the characters alive and null-terminated for the c_str call in the next
    // statement.
    const std::string suffix(services_.facts.experimentalEdition ? kTestBuildSuffix : std::string_view());
    // The cast makes the argument match the format's %u, as a variadic format needs.
    calibrated = formatted(kCalibratedMedianFormat, static_cast<unsigned>(result->preRepairMedian), suffix.c_str());
  }
  // The spread is the distance between the 10th and 90th percentiles, with 0 as the fallback for
  // each. With p10 at 1400, p90 at 2600 and a roughness of 3.24, the detail begins "Central spread
  // 1200 · Roughness 3.2".
  const double spread = display_rules::numberOr(statistics, "p90", 0) - display_rules::numberOr(statistics, "p10", 0);
  services_.presenter.showSignalTexts(formatted(kRawMedianFormat, median.c_str()),
                                      formatted(kSignalDetailFormat, spread, roughness.c_str(), calibrated.c_str()),
                                      kSignalDetailToolTip);
}

}  // namespace ostrel::studio
