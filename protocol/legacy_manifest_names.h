/*
 * Makes the protocol constants reachable under ostrel::manifest without a second copy of their
 * texts. The manifest keys arrive together through a using-directive, the folder, file and limit
 * names through using-declarations, and the words from the nested operation, value and outcome
 * namespaces through references.
 */
#pragma once

// The names that imaging/delivery/manifest_keys.h offered before the shared
// words moved to protocol/, kept only until its readers switch to the
// protocol headers; it goes together with that forwarding header.

#include "protocol/evidence_names.h"
#include "protocol/manifest_keys.h"
#include "protocol/operations.h"
#include "protocol/outcomes.h"

namespace ostrel::manifest {

using namespace protocol::manifest;

// A reference names the protocol constant itself, so a text changed there changes here too. It can
// be constexpr because its target has static storage duration.
inline constexpr const std::string_view& kOperationWirelessCapture = protocol::operation::kWirelessCapture;
inline constexpr const std::string_view& kOperationDockedRetrieval = protocol::operation::kDockedRetrieval;
inline constexpr const std::string_view& kOperationImageDecode = protocol::operation::kImageDecode;

inline constexpr const std::string_view& kAcquisitionSourceSensorMemory =
    protocol::value::kAcquisitionSourceSensorMemory;
inline constexpr const std::string_view& kTransportWireless = protocol::value::kTransportWireless;
inline constexpr const std::string_view& kTransportDockedUSB = protocol::value::kTransportDockedUSB;
inline constexpr const std::string_view& kAcceptanceTransportWriteAndCompletePayload =
    protocol::value::kAcceptanceTransportWriteAndCompletePayload;
// Just two of the thirteen outcomes have an alias here; code that needs another, such as
// "cancelled", takes it from protocol::outcome.
inline constexpr const std::string_view& kOutcomeComplete = protocol::outcome::kComplete;
inline constexpr const std::string_view& kOutcomeCompleteMissingTerminal = protocol::outcome::kCompleteMissingTerminal;

using protocol::kCycleFolderPrefix;
using protocol::kFirstCycleDirectoryToken;
using protocol::kFirstCycleFolderName;
using protocol::kImagePayloadByteLimit;
using protocol::kImagePayloadFileName;
using protocol::kManifestByteLimit;
using protocol::kManifestFileName;
using protocol::kManifestFilesLimit;
using protocol::kSessionFolderPrefix;

}  // namespace ostrel::manifest
