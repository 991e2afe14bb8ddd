#include "imaging/calibration/column_correction.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "imaging/calibration/patch_scoring.h"
#include "protocol/device_protocol.h"

namespace ostrel {
namespace {

using patch_scoring::kPatchSide;
using patch_scoring::kPatchSize;

constexpr std::size_t kWidth = patch_scoring::kImageWidth;
constexpr std::size_t kHeight = protocol::kImageRows;
constexpr std::size_t kPixelCount = kWidth * kHeight;
constexpr std::size_t kMaximumColumnEntries = 947;  // fewer than this
constexpr double kFirstAllowedColumn = 2.0;
constexpr double kColumnLimit = 948.0;  // below this

constexpr std::size_t kFirstCentre = 2;                // patches stay inside the image
constexpr std::size_t kLastCentreRow = kHeight - 3;    // 1347
constexpr std::size_t kLastCentreColumn = kWidth - 3;  // 947
constexpr std::size_t kWindowRowReach = 43;            // up to 87 rows
constexpr std::size_t kWindowColumnReach = 23;         // up to 47 columns
constexpr std::size_t kMaximumWindowColumns = 2 * kWindowColumnReach + 1;
static_assert(kMaximumWindowColumns == patch_scoring::kMaximumWindowColumns);
constexpr std::size_t kMaximumCandidates = (2 * kWindowRowReach + 1) * kMaximumWindowColumns * 2;  // 8178
constexpr std::size_t kRowOrderEntries = kLastCentreRow - kFirstCentre + 1;                        // 1346
constexpr std::array<std::size_t, 4> kEdgeRows = {0, 1, kHeight - 2, kHeight - 1};

constexpr const char* kShapeMessage = "Column correction requires a complete 950 x 1350 image and bounded column list.";
constexpr const char* kNotIntegerMessage = "Column indices must be integer numbers.";
constexpr const char* kOrderMessage =
    "Column indices must be unique, ascending and clear of the two-pixel image border.";
constexpr const char* kAllocationMessage = "Unable to allocate bounded column-correction buffers.";
constexpr const char* kNeighborhoodMessage = "Column correction has no supported known-pixel neighborhood.";
constexpr const char* kInvalidSampleMessage = "Column correction produced an invalid sample.";

using Code = OstrelColumnCorrectionErrorCode;

struct Candidate {
  std::uint32_t index;
  float score;
};
// Total order: score, then candidate index, so that the selection never
// depends on how the heap breaks ties. Among equal scores the lower candidate
// number ranks first; the order among ties is ours to choose, and this one is
// what existing calibrated digests were made with.
bool candidateBefore(const Candidate& a, const Candidate& b) {
  return a.score < b.score || (a.score == b.score && a.index < b.index);
}

struct RowKey {
  std::uint32_t row;
  float key;
};
// Among equal keys the lower row comes first (our choice of tie order, kept
// because calibrated digests depend on it).
// Among equal keys the lower row comes first (our choice of tie order, kept
// because calibrated digests depend on it).
bool rowKeyBefore(const RowKey& a, const RowKey& b) { return a.key < b.key || (a.key == b.key && a.row < b.row); }

class ColumnCorrector {
 public:
  [[nodiscard]] bool allocate() {
    try {
      values_.assign(kPixelCount, 0.0f);
      weights_.assign(kPixelCount, 0.0f);
      unknown_.assign(kPixelCount, 0.0f);
      candidates_.resize(kMaximumCandidates);
      rowOrder_.resize(kRowOrderEntries);
      output_.resize(kPixelCount);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  [[nodiscard]] bool run(std::uint16_t* raster, const std::vector<std::uint32_t>& columns, Error* error) {
    std::vector<bool> listed(kWidth, false);
    for (const std::uint32_t column : columns) listed[column] = true;
    for (std::size_t pixel = 0; pixel < kPixelCount; ++pixel) {
      const bool gap = listed[pixel % kWidth];
      values_[pixel] = gap ? 0.0f : static_cast<float>(raster[pixel]);
      weights_[pixel] = gap ? 0.0f : 1.0f;
      unknown_[pixel] = gap ? 1.0f : 0.0f;
    }
    for (const std::uint32_t column : columns) {
      if (!correctColumn(column, error)) return false;
    }
    if (!writeOutput(error)) return false;
    fillEdgeRows(columns);
    std::memcpy(raster, output_.data(), kPixelCount * sizeof(std::uint16_t));
    return true;
  }

 private:
  bool isKnown(std::size_t row, std::size_t column) const { return unknown_[row * kWidth + column] == 0.0f; }

  // Nearest column with a known row-0 pixel, left first at equal distance.
  std::optional<std::size_t> referenceColumn(std::size_t column) const {
    for (std::size_t k = 0;; ++k) {
      if (isKnown(0, column - 1 - k)) return column - 1 - k;
      if (isKnown(0, column + 1 + k)) return column + 1 + k;
      if (column < 2 + k || column + 2 + k > kWidth - 1) return std::nullopt;
    }
  }

  [[nodiscard]] bool correctColumn(std::size_t column, Error* error) {
    const std::optional<std::size_t> reference = referenceColumn(column);
    if (!reference) return true;
    // Strongest vertical step in the reference column first.
    for (std::size_t row = kFirstCentre; row <= kLastCentreRow; ++row) {
      const float step = values_[row * kWidth + *reference] - values_[(row - 1) * kWidth + *reference];
      rowOrder_[row - kFirstCentre] = {static_cast<std::uint32_t>(row), -(step * step)};
    }
    std::sort(rowOrder_.begin(), rowOrder_.end(), rowKeyBefore);
    for (const RowKey& entry : rowOrder_) {
      if (isKnown(entry.row, column)) continue;
      if (!fillBlock(entry.row, column, error)) return false;
    }
    return true;
  }

  [[nodiscard]] bool fillBlock(std::size_t row, std::size_t column, Error* error) {
    // Target patch.
    float target[kPatchSize];
    float weight[kPatchSize];
    float known = 0.0f;
    for (std::size_t k = 0; k < kPatchSize; ++k) {
      const std::size_t pixel = (row + k / kPatchSide - 2) * kWidth + (column + k % kPatchSide - 2);
      target[k] = values_[pixel];
      weight[k] = 1.0f - unknown_[pixel];
      known += weight[k];
    }
    if (known == 0.0f) return fail(error, Code::CorrectionFailed, kNeighborhoodMessage);
    const float factor = static_cast<float>(1.0 / static_cast<double>(known));

    // Search window.
    const std::size_t firstRow = std::max(kFirstCentre, row > kWindowRowReach ? row - kWindowRowReach : 0);
    const std::size_t lastRow = std::min(kLastCentreRow, row + kWindowRowReach);
    const std::size_t firstColumn =
        std::max(kFirstCentre, column > kWindowColumnReach ? column - kWindowColumnReach : 0);
    const std::size_t lastColumn = std::min(kLastCentreColumn, column + kWindowColumnReach);
    const std::size_t windowRows = lastRow - firstRow + 1;
    const std::size_t windowColumns = lastColumn - firstColumn + 1;
    const std::size_t candidateCount = windowRows * windowColumns * 2;

    const std::size_t keep = windowRows + 1;
    if (keep < 3 || candidateCount < keep) return fail(error, Code::CorrectionFailed, kNeighborhoodMessage);

    for (std::size_t windowRow = 0; windowRow < windowRows; ++windowRow) {
      scoreWindowRow(firstRow + windowRow, firstColumn, windowColumns, target, weight, factor,
                     &candidates_[windowRow * windowColumns * 2]);
    }
    const std::span<Candidate> best = selectBest(candidateCount, keep);

    // How many values to average per position.
    float targetSum = 0.0f;
    for (std::size_t k = 0; k < kPatchSize; ++k) {
      if (weight[k] > 0.5f) targetSum += target[k];
    }
    const float threshold = (targetSum + targetSum) / known;
    const std::size_t averageLimit = best[2].score > threshold ? 10 : 2;

    // Averaged central 3 x 3. Every average is taken from the candidates as
    // they were scored, so all nine are computed before any is written back:
    // an estimate written at an upper position must not count as a candidate
    // value of a lower one (a gap pixel that was 0 when scored never counts).
    const std::size_t contributors = keep / 2;
    float averages[3][3];
    for (std::size_t i = 1; i <= 3; ++i) {
      for (std::size_t j = 1; j <= 3; ++j) {
        float sum = 0.0f;
        std::size_t count = 0;
        for (std::size_t rank = 0; rank < contributors && count <= averageLimit; ++rank) {
          const float value = candidateValue(best[rank].index, firstRow, firstColumn, windowColumns, i, j);
          if (value > 0.0f) {
            sum += value;
            ++count;
          }
        }
        averages[i - 1][j - 1] = count >= 2 ? sum / static_cast<float>(count) : sum;
      }
    }
    // Write-back into the unknown pixels only; known ones keep their value.
    for (std::size_t i = 1; i <= 3; ++i) {
      for (std::size_t j = 1; j <= 3; ++j) {
        const std::size_t pixel = (row + i - 2) * kWidth + (column + j - 2);
        const float unknownFlag = unknown_[pixel];
        weights_[pixel] += unknownFlag;
        values_[pixel] += unknownFlag * averages[i - 1][j - 1];
        unknown_[pixel] = 0.0f;
      }
    }
    return true;
  }

  // Scores every centre of one window row, first as is, then mirrored left to
  // right, numbered in that order.
  void scoreWindowRow(std::size_t centreRow, std::size_t firstColumn, std::size_t windowColumns,
                      const float (&target)[kPatchSize], const float (&weight)[kPatchSize], float factor,
                      Candidate* out) {
    float scores[2 * kMaximumWindowColumns];
    patch_scoring::scoreWindowRow(values_.data(), centreRow, firstColumn, windowColumns, target, weight, factor,
                                  scores);
    const std::uint32_t base = static_cast<std::uint32_t>(out - candidates_.data());
    for (std::size_t index = 0; index < 2 * windowColumns; ++index) {
      out[index] = {base + static_cast<std::uint32_t>(index), scores[index]};
    }
  }

  // The `keep` lowest scores in ascending order: a max-heap of the first
  // `keep` candidates, each later one replacing the largest only when it
  // scores strictly lower, then a heap sort.
  std::span<Candidate> selectBest(std::size_t candidateCount, std::size_t keep) {
    const auto first = candidates_.begin();
    const auto heapEnd = first + static_cast<std::ptrdiff_t>(keep);
    std::make_heap(first, heapEnd, candidateBefore);
    for (std::size_t index = keep; index < candidateCount; ++index) {
      if (candidates_[index].score < first->score) {
        std::pop_heap(first, heapEnd, candidateBefore);
        *(heapEnd - 1) = candidates_[index];
        std::push_heap(first, heapEnd, candidateBefore);
      }
    }
    std::sort_heap(first, heapEnd, candidateBefore);
    return {candidates_.data(), keep};
  }

  // Value at patch position (i, j) of a numbered candidate.
  float candidateValue(std::uint32_t index, std::size_t firstRow, std::size_t firstColumn, std::size_t windowColumns,
                       std::size_t i, std::size_t j) const {
    const std::size_t perRow = windowColumns * 2;
    const std::size_t centreRow = firstRow + index / perRow;
    const std::size_t within = index % perRow;
    const bool mirrored = within >= windowColumns;
    const std::size_t centreColumn = firstColumn + (mirrored ? within - windowColumns : within);
    const std::size_t column = mirrored ? centreColumn + 2 - j : centreColumn + j - 2;
    return values_[(centreRow + i - 2) * kWidth + column];
  }

  [[nodiscard]] bool writeOutput(Error* error) {
    for (std::size_t pixel = 0; pixel < kPixelCount; ++pixel) {
      const float value = values_[pixel] / std::max(weights_[pixel], 1.0f);
      if (value < 0.0f || !std::isfinite(value) || value > 65535.0f) {
        return fail(error, Code::CorrectionFailed, kInvalidSampleMessage);
      }
      output_[pixel] = static_cast<std::uint16_t>(value);
    }
    return true;
  }

  // Rows the main pass cannot reach take the mean of the nearest non-zero
  // samples to the left and right.
  void fillEdgeRows(const std::vector<std::uint32_t>& columns) {
    for (const std::size_t row : kEdgeRows) {
      std::uint16_t* line = &output_[row * kWidth];
      for (const std::size_t column : columns) {
        std::optional<std::uint32_t> left;
        for (std::size_t x = column; x-- > 0;) {
          if (line[x] != 0) {
            left = line[x];
            break;
          }
        }
        std::optional<std::uint32_t> right;
        for (std::size_t x = column + 1; x < kWidth; ++x) {
          if (line[x] != 0) {
            right = line[x];
            break;
          }
        }
        if (left && right) {
          line[column] = static_cast<std::uint16_t>((*left + *right) / 2);
        } else if (left || right) {
          line[column] = static_cast<std::uint16_t>(left ? *left : *right);
        }
      }
    }
  }

  std::vector<float> values_;
  std::vector<float> weights_;
  std::vector<float> unknown_;
  std::vector<Candidate> candidates_;
  std::vector<RowKey> rowOrder_;
  std::vector<std::uint16_t> output_;
};

[[nodiscard]] bool applyValidatedColumns(std::uint16_t* raster, const std::vector<double>& entries, Error* error) {
  std::vector<std::uint32_t> columns;
  double previous = -1.0;
  for (const double value : entries) {
    if (!std::isfinite(value) || std::trunc(value) != value || value < kFirstAllowedColumn || value >= kColumnLimit ||
        value <= previous) {
      return fail(error, Code::InvalidInput, kOrderMessage);
    }
    columns.push_back(static_cast<std::uint32_t>(value));
    previous = value;
  }
  if (columns.empty()) return true;
  ColumnCorrector corrector;
  if (!corrector.allocate()) return fail(error, Code::OutOfMemory, kAllocationMessage);
  return corrector.run(raster, columns, error);
}

bool shapeIsSupported(const std::uint16_t* raster, std::size_t width, std::size_t height, std::size_t entries) {
  return raster != nullptr && width == kWidth && height == kHeight && entries < kMaximumColumnEntries;
}

}  // namespace

bool OstrelApplyColumnCorrection(std::uint16_t* raster, std::size_t width, std::size_t height, const Json& columns,
                                 Error* error) {
  clearError(error);
  if (!columns.is_array() || !shapeIsSupported(raster, width, height, columns.size())) {
    return fail(error, Code::InvalidInput, kShapeMessage);
  }
  std::vector<double> entries;
  for (const Json& entry : columns) {
    if (!entry.is_number() || entry.is_boolean()) return fail(error, Code::InvalidInput, kNotIntegerMessage);
    entries.push_back(entry.get<double>());
  }
  return applyValidatedColumns(raster, entries, error);
}

bool OstrelApplyColumnCorrection(std::uint16_t* raster, std::size_t width, std::size_t height,
                                 std::span<const std::uint32_t> columns, Error* error) {
  clearError(error);
  if (!shapeIsSupported(raster, width, height, columns.size())) return fail(error, Code::InvalidInput, kShapeMessage);
  return applyValidatedColumns(raster, std::vector<double>(columns.begin(), columns.end()), error);
}

}  // namespace ostrel
