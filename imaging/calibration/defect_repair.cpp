/*
 * Fills unknown pixels in place, working inwards from known ones. repairDefects builds the known
 * map from the working mask and the corner metric, queues the seeds, and lets DefectRepair drain a
 * priority queue in which each filled pixel becomes known and queues its unknown neighbours. The
 * raster and the known map are shared by reference, so later averages include earlier fills, and
 * the fill order affects the result.
 */
#include "imaging/calibration/defect_repair.h"

#include <algorithm>
#include <new>
#include <vector>

#include "imaging/calibration/experimental_calibration.h"
#include "imaging/calibration/qcf_format.h"

namespace ostrel {
namespace {

constexpr std::size_t kInitialQueueCapacity = 4096;

using Code = OstrelExperimentalCalibrationErrorCode;

std::nullopt_t failure(Error* error, Code code, const char* message) {
  fail(error, code, message);
  return std::nullopt;
}

// The score is the number of known neighbours at the time of queuing and is not updated
// afterwards; a pixel can have several entries with different scores.
struct Entry {
  std::uint32_t pixel;
  std::uint32_t score;
};
// std heap functions keep the largest first: "largest" here is the highest
// score, then the lowest pixel index, i.e. the min-heap on (-score, pixel).
bool entryAfter(const Entry& a, const Entry& b) {
  return a.score < b.score || (a.score == b.score && a.pixel > b.pixel);
}

class DefectRepair {
 public:
  DefectRepair(std::span<std::uint16_t> raster, std::vector<std::uint8_t>& known) : raster_(raster), known_(known) {}

  template <typename Visit>
  void forEachNeighbour(std::size_t pixel, Visit visit) const {
    // Clipping to the raster leaves 8 neighbours inside, 5 on an edge and 3 in a corner. The early
    // return to 0 also keeps the unsigned row - 1 and column - 1 from wrapping.
    const std::size_t row = pixel / qcf::kWidth;
    const std::size_t column = pixel % qcf::kWidth;
    for (std::size_t r = row == 0 ? 0 : row - 1; r <= std::min(row + 1, qcf::kHeight - 1); ++r) {
      for (std::size_t c = column == 0 ? 0 : column - 1; c <= std::min(column + 1, qcf::kWidth - 1); ++c) {
        if (r != row || c != column) visit(r * qcf::kWidth + c);
      }
    }
  }

  std::uint32_t knownNeighbours(std::size_t pixel) const {
    std::uint32_t count = 0;
    // The map holds only 0 and 1, so adding its entries counts the known neighbours.
    forEachNeighbour(pixel, [&](std::size_t neighbour) { count += known_[neighbour]; });
    return count;
  }

  [[nodiscard]] bool push(std::size_t pixel) {
    try {
      // Capacity grows by hand, from 4,096 entries by doubling, and an allocation failure becomes
      // a false return before the heap has changed.
      if (queue_.size() == queue_.capacity()) queue_.reserve(std::max(kInitialQueueCapacity, queue_.capacity() * 2));
      queue_.push_back({static_cast<std::uint32_t>(pixel), knownNeighbours(pixel)});
    } catch (const std::bad_alloc&) {
      return false;
    }
    std::push_heap(queue_.begin(), queue_.end(), entryAfter);
    return true;
  }

  [[nodiscard]] bool reserveInitial() {
    try {
      queue_.reserve(kInitialQueueCapacity);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  // Known neighbours only increase, and each fill queues its unknown neighbours again, so a
  // pixel's newest entry has its highest score and comes out first. The older entries surface
  // later, when the pixel is already known, and are skipped.
  [[nodiscard]] std::optional<std::uint64_t> drain(Error* error) {
    std::uint64_t filled = 0;
    while (!queue_.empty()) {
      std::pop_heap(queue_.begin(), queue_.end(), entryAfter);
      const std::size_t pixel = queue_.back().pixel;
      queue_.pop_back();
      if (known_[pixel] != 0) continue;
      std::uint32_t n = 0;
      std::uint32_t s = 0;
      forEachNeighbour(pixel, [&](std::size_t neighbour) {
        if (known_[neighbour] != 0) {
          ++n;
          s += raster_[neighbour];
        }
      });
      // Reached only when the best entry left has no support, since the entry popped first for a
      // pixel carries its current count.
      if (n == 0) return failure(error, Code::RepairGeometry, "Experimental repair found no valid neighbor.");
      // Integer mean rounded half up: neighbours summing to 10 over 4 pixels give (20 + 4) / 8 = 3
      // for a mean of 2.5. At most 8 samples are summed, so 32 bits are ample.
      raster_[pixel] = static_cast<std::uint16_t>((2 * s + n) / (2 * n));
      // Must precede the pushes below, whose scores have to count this pixel as known.
      known_[pixel] = 1;
      ++filled;
      bool queued = true;
      forEachNeighbour(pixel, [&](std::size_t neighbour) {
        if (known_[neighbour] == 0) queued = queued && push(neighbour);
      });
      if (!queued) return failure(error, Code::OutOfMemory, "Insufficient memory for repair ordering.");
    }
    return filled;
  }

 private:
  std::span<std::uint16_t> raster_;
  std::vector<std::uint8_t>& known_;
  std::vector<Entry> queue_;
};

}  // namespace

std::optional<std::uint64_t> repairDefects(std::span<std::uint16_t> raster, std::span<const std::uint8_t> workingMask,
                                           std::uint64_t expectedRepairTargetCount, Error* error) {
  std::vector<std::uint8_t> known;
  try {
    known.assign(qcf::kPixelCount, 0);
  } catch (const std::bad_alloc&) {
    return failure(error, Code::OutOfMemory, "Insufficient memory for repair mask.");
  }

  // The outermost cut-corner pixel must lie exactly on the excluded metric; otherwise mask and
  // corner geometry disagree and nothing is filled.
  std::size_t largestCornerMetric = 0;
  bool anyCorner = false;
  for (std::size_t pixel = 0; pixel < qcf::kPixelCount; ++pixel) {
    const std::size_t metric = qcf::cornerMetric(pixel / qcf::kWidth, pixel % qcf::kWidth);
    if (workingMask[pixel] == qcf::kCutCornerClass) {
      largestCornerMetric = std::max(largestCornerMetric, metric);
      anyCorner = true;
    }
    known[pixel] = workingMask[pixel] == 0 && metric > qcf::kExcludedCornerMetric;
  }
  if (!anyCorner || largestCornerMetric != qcf::kExcludedCornerMetric) {
    return failure(error, Code::RepairGeometry, "Unexpected defect-repair corner boundary.");
  }

  DefectRepair repair(raster, known);
  if (!repair.reserveInitial()) return failure(error, Code::OutOfMemory, "Insufficient memory for repair ordering.");
  // Runs after the known map is complete, because each push scores its seed from it. Seeds have a
  // non-zero class and so start unknown.
  for (std::size_t pixel = 0; pixel < qcf::kPixelCount; ++pixel) {
    if ((workingMask[pixel] & qcf::kRepairSeedBit) != 0 && !repair.push(pixel)) {
      return failure(error, Code::OutOfMemory, "Insufficient memory for repair ordering.");
    }
  }
  const std::optional<std::uint64_t> filled = repair.drain(error);
  if (!filled) return std::nullopt;
  if (*filled != expectedRepairTargetCount) {
    return failure(error, Code::RepairGeometry, "Experimental repair target count differs from the static reference.");
  }
  // Unknown pixels that no chain of neighbours links to a seed are never queued; this catches them
  // even when the count happens to match.
  if (std::find(known.begin(), known.end(), std::uint8_t{0}) != known.end()) {
    return failure(error, Code::RepairGeometry, "Experimental repair left a masked pixel unresolved.");
  }
  return filled;
}

}  // namespace ostrel
