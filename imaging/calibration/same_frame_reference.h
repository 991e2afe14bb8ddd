#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace ostrel {

// One reference raster of a known exposure, keyed by the calibrated digest
// that raster has.
struct OstrelSameFrameReference {
  std::string calibratedSHA256;
  std::string sensorSerial;
  std::string referenceFileSHA256;
  std::string payloadSHA256;
};

struct OstrelSameFrameReferenceTable {
  std::vector<OstrelSameFrameReference> entries;

  [[nodiscard]] const OstrelSameFrameReference* entryForCalibratedSHA256(std::string_view calibratedSHA256) const;

  // The table compiled in from the build settings.
  static const OstrelSameFrameReferenceTable& builtIn();
};

// The "referenceVerification" record of a result that matched `reference`, and
// the constant record of one that did not.
Json sameFrameVerifiedRecord(const OstrelSameFrameReference& reference);
Json sameFrameUnverifiedRecord();

}  // namespace ostrel
