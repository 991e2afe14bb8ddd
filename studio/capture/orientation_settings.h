#pragma once

// How the next image is to be shown (flips, clockwise quarter turns,
// polarity) and the capture target planned for it: the record a capture
// carries as "display-orientation.json". Display-only; it never changes
// stored pixels.

#include <optional>
#include <string_view>

#include "common/error.h"
#include "common/file_operations.h"
#include "common/json.h"

namespace ostrel::studio {

inline constexpr std::string_view kOrientationSettingsFileName = "display-orientation.json";
inline constexpr unsigned kOrientationSettingsSchemaVersion = 1;
inline constexpr unsigned kMaximumClockwiseQuarterTurns = 3;

struct OstrelOrientationSettings {
  bool horizontalFlip = false;
  bool verticalFlip = false;
  unsigned clockwiseQuarterTurns = 0;  // 0..3, after the flips
  bool inverted = false;
  std::optional<Json> captureTarget;  // a capture target that fits this orientation

  // The record: "schemaVersion" 1, "displayOnly" true, the four values and,
  // when set, "captureTarget".
  [[nodiscard]] Json toRecord() const;
  // Read leniently: a record that is no object is the neutral orientation; a
  // flag is the truth of a boolean or any number, else false; turns are the
  // integer value of a number in 0..3, else 0. "schemaVersion" and
  // "displayOnly" are not examined, and the capture target is left to its
  // own validation.
  [[nodiscard]] static OstrelOrientationSettings fromRecord(const Json& record);
};

// Creates "display-orientation.json" in the open folder `folder` with
// `record` as compact JSON with sorted keys: the one writer of the record,
// for the automatic run's cycle folders and the single run's session folder.
// Created exclusively and without following a symbolic link (an existing
// file or link fails with EEXIST and is left as it is), given mode 0600
// through its descriptor, written whole, synchronised and closed. An empty
// record writes nothing and succeeds.
[[nodiscard]] bool writeOrientationSettingsFile(int folder, const Json& record, Error* error,
                                                FileOperations& files = systemFileOperations());

}  // namespace ostrel::studio
