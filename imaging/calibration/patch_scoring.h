#pragma once

#include <cstddef>

#include "protocol/device_protocol.h"

// The inner loop of the column correction, on its own so that it can be
// measured: the scores of every candidate centre of one window row.
namespace ostrel::patch_scoring {

inline constexpr std::size_t kImageWidth = protocol::kImageColumns;
inline constexpr std::size_t kPatchSide = 5;
inline constexpr std::size_t kPatchSize = kPatchSide * kPatchSide;
inline constexpr std::size_t kMaximumWindowColumns = 47;

// For the centres (centreRow, firstColumn + x), x < windowColumns, writes the
// score of the patch as it is to scores[x] and of the patch mirrored left to
// right to scores[windowColumns + x]:
//   score = factor * sum over k of ((candidate_k - target_k) * weight_k)^2
// with the 25 terms added in the correction's fixed grouping, in single
// precision. `values` is the 950-wide value raster; every patch must lie
// inside it (centre rows 2..1347, columns 2..947).
void scoreWindowRow(const float* values, std::size_t centreRow, std::size_t firstColumn, std::size_t windowColumns,
                    const float (&target)[kPatchSize], const float (&weight)[kPatchSize], float factor, float* scores);

}  // namespace ostrel::patch_scoring
