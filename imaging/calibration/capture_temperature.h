#pragma once

#include <optional>

#include "common/digest.h"
#include "common/error.h"

namespace ostrel {

// Walks the 1350 row headers of a compressed payload with the calibration's
// own grammar (record lengths the decoder accepts, seeds below 4096, one
// temperature code for all rows, 40..160, nothing after the last row) and
// returns the image temperature in degrees Celsius (code x 0.25).
// Errors are in OstrelExperimentalCalibrationErrorDomain.
[[nodiscard]] std::optional<double> captureTemperatureForPayload(Bytes payload, Error* error);

}  // namespace ostrel
