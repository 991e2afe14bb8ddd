#include "imaging/calibration/patch_scoring.h"

#include <algorithm>
#include <cstring>

namespace ostrel::patch_scoring {
namespace {

// Scoring runs over a fixed number of lanes (one per centre column, padded),
// so that the compiler vectorises it across candidates while each lane keeps
// the exact summation grouping.
constexpr std::size_t kLanes = 48;
static_assert(kLanes >= kMaximumWindowColumns && kLanes % 8 == 0);
constexpr std::size_t kLocalColumns = kLanes + kPatchSide - 1;

// p_k summed in the fixed grouping.
inline float groupedSum(const float (&p)[kPatchSize][kLanes], std::size_t lane) {
  const float a = (p[4][lane] + p[8][lane]) + p[0][lane];
  const float b = ((p[16][lane] + p[20][lane]) + p[12][lane]) + a;
  const float c = p[1][lane] + (p[9][lane] + p[5][lane]);
  const float d = (p[13][lane] + (p[21][lane] + p[17][lane])) + c;
  const float e = ((p[14][lane] + (p[22][lane] + p[18][lane])) + (p[2][lane] + (p[10][lane] + p[6][lane]))) + b;
  return ((((p[15][lane] + (p[23][lane] + p[19][lane])) + (p[3][lane] + (p[11][lane] + p[7][lane]))) + d) + e) +
         p[24][lane];
}

}  // namespace

void scoreWindowRow(const float* values, std::size_t centreRow, std::size_t firstColumn, std::size_t windowColumns,
                    const float (&target)[kPatchSize], const float (&weight)[kPatchSize], float factor, float* scores) {
  // The five image rows around the centre, from column firstColumn - 2 on,
  // padded with zeros so that every lane reads inside this buffer.
  float local[kPatchSide][kLocalColumns] = {};
  const std::size_t available = std::min(kLocalColumns, kImageWidth - (firstColumn - 2));
  for (std::size_t i = 0; i < kPatchSide; ++i) {
    std::memcpy(local[i], &values[(centreRow + i - 2) * kImageWidth + firstColumn - 2], available * sizeof(float));
  }
  for (std::size_t mirrored = 0; mirrored < 2; ++mirrored) {
    float p[kPatchSize][kLanes];
    for (std::size_t k = 0; k < kPatchSize; ++k) {
      const std::size_t i = k / kPatchSide;
      const std::size_t j = k % kPatchSide;
      // Lane x reads column (firstColumn + x) + (j - 2), or + (2 - j) mirrored.
      const float* source = &local[i][mirrored != 0 ? kPatchSide - 1 - j : j];
      const float t = target[k];
      const float w = weight[k];
      for (std::size_t lane = 0; lane < kLanes; ++lane) {
        const float difference = (source[lane] - t) * w;
        p[k][lane] = difference * difference;
      }
    }
    float laneScores[kLanes];
    for (std::size_t lane = 0; lane < kLanes; ++lane) laneScores[lane] = factor * groupedSum(p, lane);
    std::memcpy(scores + mirrored * windowColumns, laneScores, windowColumns * sizeof(float));
  }
}

}  // namespace ostrel::patch_scoring
