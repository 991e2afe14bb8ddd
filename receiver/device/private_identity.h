#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "common/error.h"
#include "common/json.h"

namespace ostrel {

// The private identity document that `ostrelctl identity --private-log F`
// writes: which sensor (by its eight-character serial) and which USB serial
// were seated when the query ran.
inline constexpr const char* kPrivateIdentityOperation = "private-trace-verified-sensor-identity";
inline constexpr const char* kPrivateIdentityUnavailableUSBSerial = "unavailable";

// Larger documents are refused before they are read; a real one is ~500 bytes.
inline constexpr std::size_t kPrivateIdentityMaximumBytes = 65'536;

// The document for `sensorSerial` (eight ASCII letters or digits) and the
// interface's `usbSerial` ("unavailable" when it has none), stamped
// `capturedAtUTC`.
Json makePrivateIdentityDocument(const std::string& sensorSerial, const std::string& usbSerial,
                                 const std::string& capturedAtUTC);

// Reads the document at `path` and returns its "device" object, or nullopt
// with an error. The file is opened without following a symbolic link and
// without blocking, and the open descriptor must be a regular file owned by
// this user, with no access for group or others (code 20 in the command
// domain), of at most kPrivateIdentityMaximumBytes; then it is read in full.
// Content errors are codes 21 to 24 in "OstrelCommandErrorDomain".
std::optional<Json> loadPrivateIdentity(const std::string& path, Error* error);

}  // namespace ostrel
