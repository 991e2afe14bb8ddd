#pragma once

#include <cstdint>
#include <span>

#include "common/error.h"
#include "imaging/calibration/calibration_profile.h"

namespace ostrel {

// What the dark and gain stage learns on its way through the raster.
struct DarkGainSummary {
  double mean = 0.0;
  std::uint16_t median = 0;  // value of 0-based rank 641,250
};

// Applies each pixel's dark polynomial in the temperature (single precision)
// and gain polynomial in the dark-corrected value (double precision) to the
// raw samples; cut-corner pixels enter as 0. Writes `calibrated` (1,282,500
// samples) and fills `summary`. Errors (code 3) are in
// OstrelExperimentalCalibrationErrorDomain.
[[nodiscard]] bool applyDarkAndGainCorrection(std::span<const std::uint16_t> raw,
                                              const OstrelCalibrationProfile& profile, double temperatureC,
                                              std::span<std::uint16_t> calibrated, DarkGainSummary& summary,
                                              Error* error);

}  // namespace ostrel
