#pragma once

// The latest successful capture in the private "Captures" folder, walked
// defensively (no symbolic links, a local volume, hard limits) and verified
// again before it is returned.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/file_operations.h"
#include "protocol/evidence_names.h"

namespace ostrel {

inline constexpr std::string_view OstrelRecentCaptureErrorDomain = "OstrelRecentCaptureErrorDomain";

enum class OstrelRecentCaptureErrorCode : int {
  RootNotAcceptable = 1,
  ReadFailed = 2,
  SafetyLimit = 3,
};

template <>
struct ErrorDomainOf<OstrelRecentCaptureErrorCode> {
  static constexpr std::string_view name = OstrelRecentCaptureErrorDomain;
};

// Limits of one walk.
struct OstrelRecentCaptureLimits {
  std::size_t folderEntries = 16'384;
  std::size_t sessions = 4'096;
  std::size_t cyclesPerSession = 1'024;
  std::size_t cyclesInAll = 16'384;
  std::size_t manifestBytes = protocol::kManifestByteLimit;
  std::size_t payloadBytes = protocol::kImagePayloadByteLimit;
  std::size_t rootPathLength = 4'096;
};

struct OstrelRecentCaptureResult {
  std::filesystem::path captureURL;  // root / session folder / cycle folder
  std::filesystem::path payloadURL;  // captureURL / "image-payload.bin"
  std::time_t capturedAtUTC = 0;     // capturedAtUTC, or retrievedAtUTC of a stored image
  std::string payloadSHA256;         // verified against payloadData
  std::vector<std::uint8_t> payloadData;
};

// What a walk that ran to its end found: the latest capture, or nothing when
// no capture qualifies or the root does not exist.
struct OstrelLatestCaptureSearch {
  std::optional<OstrelRecentCaptureResult> latest;
};

// `root` is the absolute path of the "Captures" folder. Pass it below the
// private storage base as resolved by realpath: the walk refuses every
// symbolic link from "/" down. Nothing, with `error` filled, when the walk was
// refused or stopped.
[[nodiscard]] std::optional<OstrelLatestCaptureSearch> OstrelSearchLatestSuccessfulCapture(
    const std::filesystem::path& root, Error* error, FileOperations& files = systemFileOperations(),
    const OstrelRecentCaptureLimits& limits = {});

}  // namespace ostrel
