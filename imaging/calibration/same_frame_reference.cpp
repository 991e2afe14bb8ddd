/*
 * Finds the reference whose calibrated digest equals a given one, in a table compiled from the
 * build settings, and builds the JSON records for a match and for no match.
 */
#include "imaging/calibration/same_frame_reference.h"

#include <ostrel_build_settings.h>

namespace ostrel {

const OstrelSameFrameReference* OstrelSameFrameReferenceTable::entryForCalibratedSHA256(
    std::string_view calibratedSHA256) const {
  // Exact, case-sensitive comparison; the first of duplicate digests wins. The returned pointer
  // dangles once entries is changed or destroyed.
  for (const OstrelSameFrameReference& entry : entries) {
    if (entry.calibratedSHA256 == calibratedSHA256) return &entry;
  }
  return nullptr;
}

const OstrelSameFrameReferenceTable& OstrelSameFrameReferenceTable::builtIn() {
  // Built on first use under the language's thread-safe static initialization, then const, so
  // pointers into it last.
  static const OstrelSameFrameReferenceTable table = [] {
    OstrelSameFrameReferenceTable built;
    for (const build::SameFrameReference& setting : build::kSameFrameReferences) {
      built.entries.push_back(
          {setting.calibratedSHA256, setting.sensorSerial, setting.referenceFileSHA256, setting.payloadSHA256});
    }
    return built;
  }();
  return table;
}

Json sameFrameVerifiedRecord(const OstrelSameFrameReference& reference) {
  return Json{{"scope", "This raster matches one Quenth calibrated-unenhanced reference."},
              {"sameFrameVerified", true},
              {"referenceFileSha256", reference.referenceFileSHA256}};
}

Json sameFrameUnverifiedRecord() {
  return Json{
      {"sameFrameVerified", false},
      {"scope", "Same-frame verification requires one Quenth calibrated-unenhanced reference for this exposure."}};
}

}  // namespace ostrel
