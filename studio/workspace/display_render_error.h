#pragma once

// The one failure the canvas reports for its picture. Why a render failed
// (bad settings, refused tone knots, a filtering failure) is not told apart:
// the operator's remedy is the same, and the stored pixels are never touched.

#include <string_view>

#include "common/error.h"
#include "common/small_file.h"
#include "imaging/calibration/calibration_profile.h"
#include "imaging/calibration/calibration_store.h"
#include "imaging/calibration/experimental_calibration.h"
#include "imaging/delivery/experimental_export.h"
#include "imaging/delivery/recent_capture_finder.h"
#include "imaging/display/processed_samples.h"
#include "imaging/display/window_presets.h"
#include "imaging/payload/image_decoder.h"
#include "imaging/payload/payload_validation.h"

namespace ostrel {

inline constexpr std::string_view OstrelDisplayRenderErrorDomain = "OstrelDisplayRenderErrorDomain";

enum class OstrelDisplayRenderErrorCode : int {
  RenderFailed = 1,
};

template <>
struct ErrorDomainOf<OstrelDisplayRenderErrorCode> {
  static constexpr std::string_view name = OstrelDisplayRenderErrorDomain;
};

[[nodiscard]] inline Error displayRenderFailure() {
  return makeError(OstrelDisplayRenderErrorCode::RenderFailed,
                   "The requested display could not be rendered. Original sensor pixels are preserved.");
}

}  // namespace ostrel
