#pragma once

// Link repair and link initialization of the approved dock and sensor: prove
// the pair, read the device information and both radio addresses, then find
// the two already paired or, in the one repairable state, pair them and read
// the pairing back. Nothing but the session's allow-listed commands is sent.

#include <string_view>

#include "common/json.h"
#include "platform/usb/link_protocols.h"
#include "protocol/operations.h"
#include "receiver/link/link_journal.h"

namespace ostrel::receiver {

// Labels of the procedure (the session's come on top).
namespace link_failure {
inline constexpr std::string_view kApprovalIdentityNotExact = "approval_identity_not_exact";
inline constexpr std::string_view kApprovedPairNotPresent = "approved_unique_pair_not_present";
inline constexpr std::string_view kConnectionEpochChanged = "approved_connection_epoch_changed";
inline constexpr std::string_view kInterfaceOpenFailed = "interface_open_failed";
inline constexpr std::string_view kAlternateSettingFailed = "alternate_setting_failed";
inline constexpr std::string_view kOutPipeFailed = "out_pipe_failed";
inline constexpr std::string_view kInPipeFailed = "in_pipe_failed";
inline constexpr std::string_view kReadAllocationFailed = "read_allocation_failed";
inline constexpr std::string_view kDeviceInformationMismatch = "sensor_serial_model_firmware_or_role_mismatch";
inline constexpr std::string_view kSelfAddressMismatch = "self_address_mismatch";
inline constexpr std::string_view kPeerStateNotRepairable = "peer_state_differs_from_approved_repair";
inline constexpr std::string_view kFinalSelfAddressChanged = "final_self_address_changed";
inline constexpr std::string_view kFinalPeerReadbackMismatch = "final_peer_readback_mismatch";
}  // namespace link_failure

// The "operation" of a run's results and summary.
constexpr std::string_view linkOperation(bool initialization) {
  return initialization ? protocol::operation::kLinkInitialization : protocol::operation::kLinkRepair;
}

// Runs the whole procedure once; every outcome is a result dictionary (never
// an exception). `identity` is the seven-entry initialization identity or
// the five-entry approved pair for repair.
[[nodiscard]] Json runLinkProcedure(OstrelLinkCheckEnvironment& environment, const Json& identity,
                                    OstrelLinkRepairJournal& journal, bool initialization);

}  // namespace ostrel::receiver
