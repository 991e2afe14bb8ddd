// Both readers of a cycle folder's "manifest.json": the calibration check (a
// real folder, so the file rules are exercised too) and the latest-capture
// finder's candidate test on the same bytes. The payload beside the manifest
// is fixed, so seeds that describe it let the fuzzer reach the last checks.
#include <fcntl.h>
#include <unistd.h>

#include "common/digest.h"
#include "fuzz/fuzz_support.h"
#include "imaging/delivery/manifest_rules.h"
#include "protocol/evidence_names.h"

using namespace ostrel;

namespace {
constexpr std::string_view kPayload = "synthetic payload bytes";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes manifest(data, size);
  fuzz::writeScratchFile(protocol::kManifestFileName, manifest);
  const std::filesystem::path payloadPath = fuzz::writeScratchFile(protocol::kImagePayloadFileName, asBytes(kPayload));

  std::string serial = "stale";
  const bool allowed = OstrelStudioManifestAllowsExperimentalCalibration(payloadPath, asBytes(kPayload), &serial);
  if (allowed) {
    fuzz::require(isValidSensorSerial(serial), "an accepted manifest names a valid serial");
  } else {
    fuzz::require(serial.empty(), "a refused manifest leaves no serial behind");
  }

  for (const std::uint64_t index : {1, 2}) {
    const std::string folder = protocol::cycleFolderName(protocol::kFirstCycleFolderName, index);
    const auto facts = OstrelFinderManifestCandidate(manifest, index, folder);
    if (!facts) continue;
    fuzz::require(facts->payloadBytes >= 1, "a candidate has a payload");
    fuzz::require(isLowercaseSHA256Hex(facts->payloadSHA256), "a candidate's payload digest is well formed");
    fuzz::require(facts->manifestSHA256 == lowercaseSHA256Hex(manifest), "the manifest digest is of the bytes judged");
  }
  return 0;
}
