#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/digest.h"
#include "common/error.h"
#include "common/file_operations.h"
#include "common/json.h"

namespace ostrel::receiver {

// The receiver's private file routines. Files are created new (never
// replaced), mode 0600, without following symbolic links, relative to their
// open parent folder; a failed write leaves what was written. Failures of a
// system call are errors in kSystemErrorDomain carrying the errno. Every
// system call on the files goes through `files` (the run's file operations).

// Creates `path` exclusively with mode 0600 and writes all of `bytes`
// (EINTR repeated; a write of 0 bytes fails). Empty bytes create an empty file.
[[nodiscard]] bool writeNewPrivateFileAtPath(Bytes bytes, const std::string& path, Error* error,
                                             FileOperations& files = systemFileOperations());

// Opens `path` read-only without following a final symbolic link (a file or a
// folder), fsyncs and closes it.
[[nodiscard]] bool fsyncPath(const std::string& path, Error* error, FileOperations& files = systemFileOperations());

// writeNewPrivateFileAtPath, then fsyncPath of the file when that succeeded.
[[nodiscard]] bool writeNewPrivateFileAtPathAndSync(Bytes bytes, const std::string& path, Error* error,
                                                    FileOperations& files = systemFileOperations());

// Moves the file `name` in `folder` aside to `withdrawnName` without ever
// replacing anything, and synchronises the folder (best effort: the name has
// moved whatever the disk says). False when the file stays in place.
[[nodiscard]] bool withdrawPrivateFile(const std::string& folder, const char* name, const char* withdrawnName,
                                       FileOperations& files = systemFileOperations());

// The indented, sorted-key form of `value` with no trailing newline, or an
// error when it holds NaN, an infinity or a string that is not valid UTF-8.
[[nodiscard]] std::optional<std::string> indentedJSON(const Json& value, Error* error);

// `value` in the indented form as a new private file that appears whole or
// not at all under its name; nothing is created when it cannot be serialised.
[[nodiscard]] bool writePrivateJSONFile(const Json& value, const std::string& path, Error* error,
                                        FileOperations& files = systemFileOperations());

// The indented report and a newline on standard output. When it cannot be
// encoded: "Unable to encode report: %s" on standard error and false (callers
// end with status 1). Write errors on standard output are not checked.
[[nodiscard]] bool printJSONReport(const Json& value);

// UTC now as "YYYY-MM-DDTHH:MM:SSZ".
std::string currentTimestampUTC();

// A nonempty regular file of at most `limit` bytes that does not change while
// it is read; otherwise CommandErrorCode::SetupFailed. The open does not block
// on a FIFO and does not follow a final symbolic link.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> readStableRegularFile(const std::string& path, std::size_t limit,
                                                                             Error* error);

}  // namespace ostrel::receiver
