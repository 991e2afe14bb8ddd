#pragma once

// The background half of the preview export: the 8-bit calibrated display
// as a PNG file at the path the operator chose. The file is written under a
// temporary name in the same folder, made durable, then moved to its name by
// an exclusive rename, so a reader never sees half a file, nothing is
// written through a link at the chosen name and an existing file or link
// there is never replaced.

#include <filesystem>

#include "common/error.h"
#include "common/file_operations.h"
#include "imaging/delivery/display_snapshot.h"

namespace ostrel::studio {

inline constexpr std::string_view kPreviewExportFileName = "ostrel-calibrated-preview.png";

// False with the error when the picture could not be encoded or the file
// not put in place; a temporary file is removed again.
[[nodiscard]] bool writePreviewExportStep(const OstrelDisplaySnapshot& snapshot, const std::filesystem::path& file,
                                          Error* error, FileOperations& files = systemFileOperations());

}  // namespace ostrel::studio
