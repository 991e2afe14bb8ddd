/*
 * Decides whether an 8-bit grey display bitmap can be delivered and strips its row padding.
 * packedSnapshotRows checks nothing itself and reads by the snapshot's own geometry fields, so a
 * snapshot has to pass OstrelDisplaySnapshotIsAcceptable first.
 */
#include "imaging/delivery/display_snapshot.h"

#include <algorithm>

namespace ostrel {

bool OstrelDisplaySnapshotIsAcceptable(const OstrelDisplaySnapshot& snapshot, std::size_t rasterWidth,
                                       std::size_t rasterHeight) {
  const bool sameSize = snapshot.width == rasterWidth && snapshot.height == rasterHeight;
  const bool quarterTurned = snapshot.width == rasterHeight && snapshot.height == rasterWidth;
  // The zero test matters when the raster itself is empty, because sameSize would then hold for a
  // 0 x 0 snapshot.
  if (snapshot.width == 0 || snapshot.height == 0 || (!sameSize && !quarterTurned)) return false;
  if (snapshot.bitsPerSample != 8 || snapshot.samplesPerPixel != 1 || snapshot.bitsPerPixel != 8 || snapshot.planar ||
      snapshot.hasAlpha) {
    return false;
  }
  if (snapshot.colorSpace != OstrelSnapshotColorSpace::DeviceWhite &&
      snapshot.colorSpace != OstrelSnapshotColorSpace::CalibratedWhite) {
    return false;
  }
  if (snapshot.bytesPerRow < snapshot.width || snapshot.bytesPerRow > kOstrelSnapshotMaximumBytesPerRow) return false;
  // Both factors are bounded (rows <= 16,384 bytes, height <= 1,350), so the
  // product cannot overflow.
  return !snapshot.bytes.empty() && snapshot.bytes.size() >= snapshot.height * snapshot.bytesPerRow;
}

std::vector<std::uint8_t> packedSnapshotRows(const OstrelDisplaySnapshot& snapshot) {
  std::vector<std::uint8_t> packed(snapshot.width * snapshot.height);
  for (std::size_t row = 0; row < snapshot.height; ++row) {
    // With width 950 and bytesPerRow 960, row 2 is read from offset 1,920 and lands at offset
    // 1,900.
    const auto* source = snapshot.bytes.data() + row * snapshot.bytesPerRow;
    std::copy(source, source + snapshot.width, packed.data() + row * snapshot.width);
  }
  return packed;
}

}  // namespace ostrel
