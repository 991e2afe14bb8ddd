#pragma once

// The one failure the canvas reports for its picture. Why a render failed
// (bad settings, refused tone knots, a filtering failure) is not told apart:
// the operator's remedy is the same, and the stored pixels are never touched.

#include <string_view>

#include "common/error.h"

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
