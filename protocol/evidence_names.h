#pragma once

// The names of capture evidence on disk: the files of a cycle folder, how the
// folders of a session and of a continuous run's cycles are named, and the
// bounds their readers apply.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/device_protocol.h"

namespace ostrel::protocol {

// --- Files of a cycle folder ------------------------------------------------
inline constexpr std::string_view kManifestFileName = "manifest.json";
// The manifest while it is written; renamed to kManifestFileName to commit.
inline constexpr std::string_view kUncommittedManifestFileName = "manifest-uncommitted.json";
inline constexpr std::string_view kImagePayloadFileName = "image-payload.bin";
inline constexpr std::string_view kImageStreamFileName = "endpoint-82-stream.bin";
inline constexpr std::string_view kCommandStreamFileName = "endpoint-81-stream.bin";
inline constexpr std::string_view kEventJournalFileName = "events.jsonl";
// What had arrived before the approved final-tail request.
inline constexpr std::string_view kPreCompletionStreamFileName = "pre-completion-retry-endpoint-82-stream.bin";
inline constexpr std::string_view kPreCompletionPayloadFileName = "pre-completion-retry-image-payload.bin";
// The capture target the studio saves before it acknowledges a cycle.
inline constexpr std::string_view kDisplayOrientationFileName = "display-orientation.json";

// --- Folders ----------------------------------------------------------------
// A session folder is "session-" and a lower-case UUID.
inline constexpr std::string_view kSessionFolderPrefix = "session-";
// The first cycle's folder in a session; later cycles are its siblings
// "capture-" and six digits.
inline constexpr std::string_view kFirstCycleFolderName = "capture";
inline constexpr std::string_view kCycleFolderPrefix = "capture-";
// How a record names the first cycle's folder relative to itself.
inline constexpr std::string_view kFirstCycleDirectoryToken = ".";

// The most cycles of one continuous run, and so the largest capture index.
inline constexpr std::uint64_t kMaximumCycles = 1024;

// The folder of cycle `index` of a run whose first folder is `baseName`:
// `baseName` itself for cycle 1, "<baseName>-" and the index in at least six
// digits for the others. Neither argument is checked.
std::string cycleFolderName(std::string_view baseName, std::uint64_t index);

// The cycle index that `folderName` states for a run whose first folder is
// `baseName`: 1 for `baseName`, N >= 2 for "<baseName>-" and exactly six
// digits; nullopt for anything else.
std::optional<std::uint64_t> cycleIndexOf(std::string_view baseName, std::string_view folderName);

// --- Bounds of the evidence readers -----------------------------------------
inline constexpr std::size_t kManifestByteLimit = 262'144;
inline constexpr std::size_t kImagePayloadByteLimit = kMaximumImagePayloadBytes;
inline constexpr std::size_t kManifestFilesLimit = 16;

}  // namespace ostrel::protocol

namespace ostrel {

// The folder token of cycle `captureIndex` of a continuous run: "." for the
// first cycle (the run's own folder), "<base>-%06lu" for later ones. nullopt
// for an index outside 1..1024 or an unusable base name.
std::optional<std::string> OstrelContinuousDirectoryToken(std::string_view baseName, std::uint64_t captureIndex);

// Whether `token` is the token of cycle `captureIndex` for some valid base name.
bool OstrelContinuousDirectoryTokenIsValid(std::string_view token, std::uint64_t captureIndex);

// A base name: 1 to 160 UTF-8 bytes, not "." or "..", no "/" or "\", no
// control or format character.
bool OstrelContinuousDirectoryBaseNameIsValid(std::string_view baseName);

// The run's folder as given on the command line with any trailing slashes
// removed ("/" stays "/"), so that its parent is the folder that holds it:
// later cycles are made beside the first, never inside it.
std::string OstrelCaptureRootWithoutTrailingSlashes(std::string_view folder);

// The last component of a capture folder, trailing slashes ignored.
std::string OstrelCaptureRootBaseName(std::string_view folder);

inline constexpr std::string_view kContinuousCapturePrerequisitesMessage =
    "Continuous capture requires a bounded local directory name and a controller input pipe.\n";

}  // namespace ostrel
