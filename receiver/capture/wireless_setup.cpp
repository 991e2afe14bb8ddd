#include "receiver/capture/capture_session_state.h"

#include <cstdio>

#include "receiver/capture/continuous_capture_rules.h"

namespace ostrel {
namespace capture_cycle {

bool CaptureSession::wirelessSetupStep() {
  flagsDecodedThisPass_ = false;
  const double now = clock_.monotonicSeconds();
  if (scanAttempts_ == 0) {
    const CaptureCommandChannel::ScanAttempt scan = channel_.startInitialScan();
    if (scan.attempted) {
      scanCommandSent_ = scanCommandSent_ || scan.sent;
      scanInProgress_ = scan.accepted;
      lastScanAt_ = clock_.monotonicSeconds();
      scanAttempts_ = 1;
    }
  }
  const double flagsInterval =
      wirelessConnected_ ? timing_.flagsQueryConnectedIntervalSeconds : timing_.flagsQueryIntervalSeconds;
  if (permitted() && (!lastFlagsQueryAt_ || now - *lastFlagsQueryAt_ >= flagsInterval)) {
    Error error;
    const std::optional<std::vector<std::uint8_t>> reply =
        channel_.send(command::kDockFlags, 4, SendKind::Ordinary, &error).payload;
    lastFlagsQueryAt_ = clock_.monotonicSeconds();
    lateFlagsReply_.reset();
    if (!reply || reply->empty()) {
      flagsRequestGeneration_ = link_.stream->hasOutstandingRequests() && link_.stream->failure() == nullptr &&
                                        !link_.stream->receptionOnly() && !signalled()
                                    ? link_.stream->currentGeneration()
                                    : 0;
      buffer("dock_flags_query_failed", {{"error", descriptionOr(&error, "unknown command error")}});
    } else {
      const bool connected = ((*reply)[0] & protocol::dock_flag::kConnected) != 0;
      const bool scanning = ((*reply)[0] & protocol::dock_flag::kScanning) != 0;
      const bool newlyConnected = connected && !wirelessConnected_;
      if (!connected) {
        if (policy_.usesRunContext) context_->state.revokeReady();
        link_.stream->setMinimumStatusGeneration(0);
        if (wirelessConnected_ || readyPublished_) {
          buffer("sensor_readiness_revoked", {{"reason", "wireless_disconnected"}});
          std::fputs("Wireless connection lost; do not expose. Waiting for a fresh Ready status.\n", stderr);
          emit(event::kReadinessRevoked);
          lastStatusRequestAt_.reset();
        }
        connectionConfirmed_ = false;
        readyPublished_ = false;
      } else if (newlyConnected) {
        connectionConfirmed_ = false;
        link_.stream->setMinimumStatusGeneration(0);
        readyPublished_ = false;
      }
      buffer("dock_flags_decoded", {{"scanning", scanning}, {"connected", connected}});
      if (newlyConnected) {
        emit(event::kWirelessConnected);
        std::fputs("Wireless sensor connected; requesting sensor-ready status.\n", stderr);
      }
      scanInProgress_ = scanning;
      wirelessConnected_ = connected;
      flagsDecodedThisPass_ = true;
      flagsRequestGeneration_ = 0;
    }
  }
  readyPublished_ = evaluate(wirelessConnected_, connectionConfirmed_ && sendsAllowedNow(), readyPublished_);
  if (sensorError_) return false;

  if (captureIndex_ == 1 && !signalled() && !searchExhaustedAnnounced_ &&
      OstrelWirelessSearchIsExhausted(scanAttempts_, flagsDecodedThisPass_, scanInProgress_, wirelessConnected_,
                                      link_.stream->receptionOnly())) {
    searchExhaustedAnnounced_ = true;
    buffer("wireless_search_exhausted", {{"scanAttemptCount", scanAttempts_}});
    emit(event::kWirelessSearchExhausted);
  }

  if (sendsAllowedNow() && flagsDecodedThisPass_ && !wirelessConnected_ && !scanInProgress_ &&
      scanAttempts_ < timing_.maximumScanAttempts) {
    if (clock_.monotonicSeconds() - lastScanAt_ < timing_.scanIntervalSeconds) {
      scanInProgress_ = false;
    } else {
      Error error;
      const CommandReply reply = channel_.send(command::kScanStart, 1, SendKind::Ordinary, &error);
      scanCommandSent_ = scanCommandSent_ || reply.sent;
      if (reply.payload && !reply.payload->empty() && (*reply.payload)[0] == protocol::reply::kAccepted) {
        buffer("bluetooth_scan_started", {{"volatileConnectionStateChange", true}});
        scanInProgress_ = true;
      } else {
        buffer("bluetooth_scan_start_failed", {{"error", descriptionOr(&error, "unexpected scan result")}});
        scanInProgress_ = false;
      }
      ++scanAttempts_;
      lastScanAt_ = clock_.monotonicSeconds();
    }
  }

  if (sendsAllowedNow() && wirelessConnected_ && !readyPublished_ &&
      (!lastStatusRequestAt_ ||
       clock_.monotonicSeconds() - *lastStatusRequestAt_ >= timing_.statusRequestIntervalSeconds)) {
    Error error;
    const CommandReply reply = channel_.send(command::kStatusRequest, 1, SendKind::Ordinary, &error);
    lastStatusRequestAt_ = clock_.monotonicSeconds();
    connectionConfirmed_ = reply.sent && reply.payload && isAcceptedByteReply(*reply.payload);
    if (connectionConfirmed_) {
      buffer("wireless_sensor_status_requested", {{"error", ""}});
    } else {
      buffer("wireless_sensor_status_request_failed", {{"error", descriptionOr(&error, "unexpected status result")}});
    }
    readyPublished_ = evaluate(wirelessConnected_, connectionConfirmed_ && permitted() && readerBytes() == 0, false);
    if (sensorError_) return false;
  }
  return true;
}

}  // namespace capture_cycle
}  // namespace ostrel
