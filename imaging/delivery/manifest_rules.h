#pragma once

// Reader side of the capture-evidence manifest ("manifest.json"): the strict
// value tests and the two readers that apply them, the calibration check and
// the latest-capture finder's candidate test. Every function here is pure.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/digest.h"
#include "common/json.h"
#include "common/small_file.h"

namespace ostrel {

// The other evidence helpers live in common/ and come with this header:
// readSmallRegularFile (small_file.h), jsonBoolEquals and isZeroNumber
// (json.h), lowercaseSHA256Hex and isLowercaseSHA256Hex(string_view)
// (digest.h).

// A string of exactly 8 characters: "S" followed by seven ASCII digits.
[[nodiscard]] bool isValidSensorSerial(const Json* value);
[[nodiscard]] bool isValidSensorSerial(std::string_view text);

// A number that is not a boolean, finite, whole, and within [minimum, maximum]
// (the bounds compared as doubles).
[[nodiscard]] bool isWholeNumberInRange(const Json* value, std::uint64_t minimum, std::uint64_t maximum);

// A string of exactly 64 characters 0-9 a-f.
bool isLowercaseSHA256Hex(const Json* value);

// Whether a record (a parsed manifest or a progress record) carries the
// stored-image evidence that `transport` ("wireless" or "docked-usb")
// requires. Any other transport word gives false.
[[nodiscard]] bool storedImageTransportAccepted(const Json& record, std::string_view transport);

// The calibration check: true only when `payloadPath` names an
// "image-payload.bin" whose sibling "manifest.json" describes one successful,
// complete, uncancelled, persisted, serial-identified capture of exactly
// `payload`. `sensorSerial` (may be null) is cleared first and receives the
// manifest's device serial only on true.
[[nodiscard]] bool OstrelStudioManifestAllowsExperimentalCalibration(const std::filesystem::path& payloadPath,
                                                                     Bytes payload, std::string* sensorSerial);

// What the finder learns from a manifest that passes its candidate test.
struct OstrelFinderManifestFacts {
  std::time_t capturedAt = 0;  // capturedAtUTC, or retrievedAtUTC for a stored image
  std::uint64_t payloadBytes = 0;
  std::string payloadSHA256;   // the manifest's imagePayloadSha256
  std::string manifestSHA256;  // digest of the manifest bytes judged
};

// The finder's candidate test on the raw bytes of one cycle folder's manifest.
// `cycleIndex` is 1 for "capture", N for "capture-" and six digits.
[[nodiscard]] std::optional<OstrelFinderManifestFacts> OstrelFinderManifestCandidate(Bytes manifestBytes,
                                                                                     std::uint64_t cycleIndex,
                                                                                     std::string_view cycleFolderName);

}  // namespace ostrel
