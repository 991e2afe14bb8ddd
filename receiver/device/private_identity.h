#pragma once

#include <optional>
#include <string>

#include "common/error.h"
#include "common/json.h"
#include "protocol/identity_document.h"

namespace ostrel {

// The identity document's format is protocol/identity_document.h; this reads
// the private file that holds one.

// Kept for the capture scenario helper and the fuzz seed generator until they
// call protocol::makeIdentityDocument themselves.
inline Json makePrivateIdentityDocument(const std::string& sensorSerial, const std::string& usbSerial,
                                        const std::string& capturedAtUTC) {
  return protocol::makeIdentityDocument(sensorSerial, usbSerial, capturedAtUTC);
}

// Reads the document at `path` and returns its "device" object, or nullopt
// with an error. The file is opened without following a symbolic link and
// without blocking, and the open descriptor must be a regular file owned by
// this user, with no access for group or others
// (CommandErrorCode::IdentityLogAccessibleByOthers), of at most
// protocol::kMaximumIdentityDocumentBytes; then it is read in full. A text
// that is no usable document gives the command error of its refusal
// (IdentityLogRootNotObject to IdentityLogSerialNotAlphanumeric).
[[nodiscard]] std::optional<Json> loadPrivateIdentity(const std::string& path, Error* error);

}  // namespace ostrel
