/*
 * Rebuilds the listed columns of a raster from similar 5 x 5 patches nearby. plainColumnCorrection
 * marks those columns unknown in three parallel planes, orders each column's rows by the
 * brightness steps in a known column near it, and lets fillBlock rebuild 3 x 3 blocks in that
 * order. A filled block counts as known for the blocks after it, so the order of columns and rows
 * is part of the result. At the end the planes become samples again, and the outermost rows are
 * set from their horizontal neighbours.
 */
#include "plain_column_correction.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

// A deliberately plain restatement of the column correction, written apart
// from the production code so that the two can be compared pixel for pixel:
// every candidate patch is copied out with its 25 values, all candidates are
// sorted, and a block's averages are taken from those copies before anything
// is written back. Slow, but obviously in the algorithm's own order.
namespace ostrel::testing {
namespace {

constexpr int kWidth = 950;
constexpr int kHeight = 1350;

struct Candidate {
  std::array<float, 25> values;
  float score;
};

// A listed pixel starts with value 0, weight 0 and unknown 1, another one with its sample, 1 and
// 0. Filling a pixel brings it to weight 1 and unknown 0.
struct Planes {
  std::vector<float> value;
  std::vector<float> weight;
  std::vector<float> unknown;
  float& v(int row, int column) { return value[static_cast<std::size_t>(row * kWidth + column)]; }
  float& c(int row, int column) { return weight[static_cast<std::size_t>(row * kWidth + column)]; }
  float& u(int row, int column) { return unknown[static_cast<std::size_t>(row * kWidth + column)]; }
};

float groupedScore(const std::array<float, 25>& p) {
  // Float addition is not associative, so the grouping is fixed: terms are gathered by index
  // modulo 4 and p[24] comes last. Another order could change the last bit and with it the rank of
  // close candidates.
  const float a = (p[4] + p[8]) + p[0];
  const float b = ((p[16] + p[20]) + p[12]) + a;
  const float c = p[1] + (p[9] + p[5]);
  const float d = (p[13] + (p[21] + p[17])) + c;
  const float e = ((p[14] + (p[22] + p[18])) + (p[2] + (p[10] + p[6]))) + b;
  return ((((p[15] + (p[23] + p[19])) + (p[3] + (p[11] + p[7]))) + d) + e) + p[24];
}

std::optional<int> referenceColumn(Planes& planes, int column) {
  for (int k = 0;; ++k) {
    // Blocks reach no higher than row 1, so at row 0 a listed column stays unknown even after it
    // was filled and is never chosen. The nearest column wins, left before right: with 5 and 6
    // listed, 5 uses 4 and 6 uses 7.
    if (planes.u(0, column - 1 - k) == 0.0f) return column - 1 - k;
    if (planes.u(0, column + 1 + k) == 0.0f) return column + 1 + k;
    if (!(column - 2 - k >= 0 && column + 2 + k <= kWidth - 1)) return std::nullopt;
  }
}

bool fillBlock(Planes& planes, int row, int column) {
  std::array<float, 25> target{};
  std::array<float, 25> weight{};
  float known = 0.0f;
  for (int k = 0; k < 25; ++k) {
    target[k] = planes.v(row + k / 5 - 2, column + k % 5 - 2);
    weight[k] = 1.0f - planes.u(row + k / 5 - 2, column + k % 5 - 2);
    known += weight[k];
  }
  if (known == 0.0f) return false;
  const float factor = static_cast<float>(1.0 / static_cast<double>(known));

  // Centres stay two pixels inside the raster so that the whole patch fits. A full window has 87 x
  // 47 centres; at row 2 only rows 2 to 45 remain.
  const int firstRow = std::max(2, row - 43);
  const int lastRow = std::min(kHeight - 3, row + 43);
  const int firstColumn = std::max(2, column - 23);
  const int lastColumn = std::min(kWidth - 3, column + 23);
  std::vector<Candidate> candidates;
  candidates.reserve(87 * 47 * 2);
  for (int centreRow = firstRow; centreRow <= lastRow; ++centreRow) {
    for (const bool mirrored : {false, true}) {
      for (int centreColumn = firstColumn; centreColumn <= lastColumn; ++centreColumn) {
        Candidate candidate{};
        std::array<float, 25> terms{};
        for (int k = 0; k < 25; ++k) {
          const int i = k / 5;
          const int j = k % 5;
          candidate.values[k] = planes.v(centreRow + i - 2, mirrored ? centreColumn + 2 - j : centreColumn + j - 2);
          const float difference = (candidate.values[k] - target[k]) * weight[k];
          terms[k] = difference * difference;
        }
        // Mean squared difference over the known pixels. The target patch is itself a candidate
        // and scores 0; its unknown pixels hold 0 and are skipped when averaging.
        candidate.score = factor * groupedScore(terms);
        candidates.push_back(candidate);
      }
    }
  }
  const std::size_t keep = static_cast<std::size_t>(lastRow - firstRow + 1) + 1;
  if (keep < 3 || candidates.size() < keep) return false;
  std::vector<std::size_t> ranked(candidates.size());
  for (std::size_t number = 0; number < ranked.size(); ++number) ranked[number] = number;
  // Ties keep the order in which the candidates were made: by row, unmirrored before mirrored,
  // then by column.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [&](std::size_t a, std::size_t b) { return candidates[a].score < candidates[b].score; });

  float targetSum = 0.0f;
  for (int k = 0; k < 25; ++k) {
    if (weight[k] > 0.5f) targetSum += target[k];
  }
  // Twice the mean of the known target pixels. For a mean of 100 it is 200, and a third-best score
  // of 250 selects the limit 10. The loop below runs while count <= limit, so it averages up to 11
  // values, or 3 with the limit 2.
  const float threshold = (targetSum + targetSum) / known;
  const std::size_t limit = candidates[ranked[2]].score > threshold ? 10 : 2;

  std::array<float, 25> average{};
  for (const int k : {6, 7, 8, 11, 12, 13, 16, 17, 18}) {
    float sum = 0.0f;
    std::size_t count = 0;
    for (std::size_t rank = 0; rank < keep / 2 && count <= limit; ++rank) {
      const float value = candidates[ranked[rank]].values[k];
      if (value > 0.0f) {
        sum += value;
        ++count;
      }
    }
    average[k] = count >= 2 ? sum / static_cast<float>(count) : sum;
  }
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) {
      const int r = row + i - 2;
      const int x = column + j - 2;
      const float flag = planes.u(r, x);
      // A known pixel has flag 0 and keeps its value and weight, so only the unknown pixels of the
      // block are written.
      planes.c(r, x) += flag;
      planes.v(r, x) += flag * average[i * 5 + j];
      planes.u(r, x) = 0.0f;
    }
  }
  return true;
}

}  // namespace

std::optional<std::vector<std::uint16_t>> plainColumnCorrection(std::vector<std::uint16_t> raster,
                                                                const std::vector<std::uint32_t>& columns) {
  Planes planes;
  for (std::size_t pixel = 0; pixel < raster.size(); ++pixel) {
    const bool listed =
        std::find(columns.begin(), columns.end(), static_cast<std::uint32_t>(pixel % kWidth)) != columns.end();
    planes.value.push_back(listed ? 0.0f : static_cast<float>(raster[pixel]));
    planes.weight.push_back(listed ? 0.0f : 1.0f);
    planes.unknown.push_back(listed ? 1.0f : 0.0f);
  }
  for (const std::uint32_t listed : columns) {
    const int column = static_cast<int>(listed);
    const std::optional<int> reference = referenceColumn(planes, column);
    if (!reference) continue;
    std::vector<std::pair<int, float>> order;
    for (int row = 2; row <= kHeight - 3; ++row) {
      const float step = planes.v(row, *reference) - planes.v(row - 1, *reference);
      // The negated square puts the largest step first: steps 3, -5 and 0 give keys -9, -25 and 0,
      // so the second row goes first. Equal steps stay in order from top to bottom.
      order.emplace_back(row, -(step * step));
    }
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    for (const auto& [row, key] : order) {
      // Filling row 10 also fills rows 9 and 11, which are then skipped here.
      if (planes.u(row, column) != 0.0f && !fillBlock(planes, row, column)) return std::nullopt;
    }
  }
  for (std::size_t pixel = 0; pixel < raster.size(); ++pixel) {
    // A pixel that was not filled, such as a listed one in row 0, has weight 0; the max turns that
    // into 0 / 1 and avoids a NaN. The cast below drops the fraction, so 123.9 becomes 123.
    const float value = planes.value[pixel] / std::max(planes.weight[pixel], 1.0f);
    if (value < 0.0f || !std::isfinite(value) || value > 65535.0f) return std::nullopt;
    raster[pixel] = static_cast<std::uint16_t>(value);
  }
  for (const int row : {0, 1, kHeight - 2, kHeight - 1}) {
    std::uint16_t* line = &raster[static_cast<std::size_t>(row * kWidth)];
    for (const std::uint32_t column : columns) {
      int left = 0;
      // Zeros are passed over on both sides. Neighbours 101 and 104 give 102; if neither side has
      // a nonzero sample, the pixel stays as it is.
      for (int x = static_cast<int>(column) - 1; x >= 0 && left == 0; --x) left = line[x];
      int right = 0;
      for (int x = static_cast<int>(column) + 1; x < kWidth && right == 0; ++x) right = line[x];
      if (left != 0 && right != 0) {
        line[column] = static_cast<std::uint16_t>((left + right) / 2);
      } else if (left != 0 || right != 0) {
        line[column] = static_cast<std::uint16_t>(left != 0 ? left : right);
      }
    }
  }
  return raster;
}

}  // namespace ostrel::testing
