/*
 * Runs one pass of a capture cycle's wireless connection, from scan to published readiness. Each
 * pass moves through the same stages: the first scan, a timed flags query, a readiness evaluation,
 * a repeated scan if the dock is idle and unconnected, and a status request once connected. The
 * stages share wireless_, so what the flags reply writes there decides which later stage acts in
 * the same pass. Nothing loops or waits here for a connection; progress comes from calling the
 * step again.
 */
#include "receiver/capture/capture_session_state.h"

#include <cstdio>

#include "receiver/capture/continuous_capture_rules.h"

namespace ostrel {
namespace capture_cycle {

// False means only that an evaluation left sensorError_ set. A failed query, scan or status
// request is buffered as an event and still returns true, so a later pass can try again.
bool CaptureSession::wirelessSetupStep() {
  wireless_.flagsDecodedThisPass = false;
  const double now = clock_.monotonicSeconds();
  // The count stays 0 until a scan is really attempted, so a pass that could not attempt one tries
  // again next time. Once attempted, even without acceptance, further scans belong to the repeat
  // branch below.
  if (wireless_.scanAttempts == 0) {
    const CaptureCommandChannel::ScanAttempt scan = channel_.startInitialScan();
    if (scan.attempted) {
      wireless_.scanCommandSent = wireless_.scanCommandSent || scan.sent;
      wireless_.scanInProgress = scan.accepted;
      wireless_.lastScanAt = clock_.monotonicSeconds();
      wireless_.scanAttempts = 1;
    }
  }
  const double flagsInterval =
      wireless_.connected ? timing_.flagsQueryConnectedIntervalSeconds : timing_.flagsQueryIntervalSeconds;
  // The interval runs from the end of one exchange to the start of a later pass. With an interval
  // of 2 s, a query finished at 10.3 is due again from 12.3.
  if (permitted() && (!wireless_.lastFlagsQueryAt || now - *wireless_.lastFlagsQueryAt >= flagsInterval)) {
    Error error;
    const std::optional<std::vector<std::uint8_t>> reply =
        channel_.send(command::kDockFlags, 4, SendKind::Ordinary, &error).payload;
    // Stamped on failure too, so an unanswered query is not repeated on every pass. Any late reply
    // held from an earlier query is dropped, as it can't describe this one.
    wireless_.lastFlagsQueryAt = clock_.monotonicSeconds();
    wireless_.lateFlagsReply.reset();
    if (!reply || reply->empty()) {
      // While a request is still open on a usable stream, its generation is kept so that a late
      // reply can be matched to it. Zero means none is awaited. The connection state is left as it
      // was: a missing reply is no proof of a disconnection.
      wireless_.flagsRequestGeneration = link_.stream->hasOutstandingRequests() && link_.stream->failure() == nullptr &&
                                                 !link_.stream->receptionOnly() && !signalled()
                                             ? link_.stream->currentGeneration()
                                             : 0;
      // A reply without bytes carries no error of the send's.
      buffer("dock_flags_query_failed", {{"error", reply ? "unknown command error" : error.message}});
    } else {
      const bool connected = ((*reply)[0] & protocol::dock_flag::kConnected) != 0;
      const bool scanning = ((*reply)[0] & protocol::dock_flag::kScanning) != 0;
      // Needs the previous wireless_.connected, which is overwritten only after the transitions
      // have been handled.
      const bool newlyConnected = connected && !wireless_.connected;
      if (!connected) {
        if (policy_.usesRunContext) context_->state.revokeReady();
        link_.stream->setMinimumStatusGeneration(0);
        // Announced only when something is lost; otherwise each unconnected reply during the
        // search would report a revocation. Clearing the request time lets a new connection ask
        // for status without waiting out the interval.
        if (wireless_.connected || wireless_.readyPublished) {
          buffer("sensor_readiness_revoked", {{"reason", "wireless_disconnected"}});
          std::fputs("Wireless connection lost; do not expose. Waiting for a fresh Ready status.\n", stderr);
          emit(event::kReadinessRevoked);
          wireless_.lastStatusRequestAt.reset();
        }
        wireless_.connectionConfirmed = false;
        wireless_.readyPublished = false;
      } else if (newlyConnected) {
        // Confirmation belongs to one connection, so a new one must have its own status request
        // accepted before it counts.
        wireless_.connectionConfirmed = false;
        link_.stream->setMinimumStatusGeneration(0);
        wireless_.readyPublished = false;
      }
      buffer("dock_flags_decoded", {{"scanning", scanning}, {"connected", connected}});
      if (newlyConnected) {
        emit(event::kWirelessConnected);
        std::fputs("Wireless sensor connected; requesting sensor-ready status.\n", stderr);
      }
      wireless_.scanInProgress = scanning;
      wireless_.connected = connected;
      wireless_.flagsDecodedThisPass = true;
      wireless_.flagsRequestGeneration = 0;
    }
  }
  wireless_.readyPublished =
      evaluate(wireless_.connected, wireless_.connectionConfirmed && sendsAllowedNow(), wireless_.readyPublished);
  if (sensorError_) return false;

  if (captureIndex_ == 1 && !signalled() && !wireless_.searchExhaustedAnnounced &&
      OstrelWirelessSearchIsExhausted(wireless_.scanAttempts, wireless_.flagsDecodedThisPass, wireless_.scanInProgress,
                                      wireless_.connected, link_.stream->receptionOnly())) {
    wireless_.searchExhaustedAnnounced = true;
    buffer("wireless_search_exhausted", {{"scanAttemptCount", wireless_.scanAttempts}});
    emit(event::kWirelessSearchExhausted);
  }

  // Needs flags decoded in this very pass, so that a scan is not started on an outdated view of
  // the dock. The initial scan counts towards the limit: a maximum of 3 leaves two repeats.
  if (sendsAllowedNow() && wireless_.flagsDecodedThisPass && !wireless_.connected && !wireless_.scanInProgress &&
      wireless_.scanAttempts < timing_.maximumScanAttempts) {
    if (clock_.monotonicSeconds() - wireless_.lastScanAt < timing_.scanIntervalSeconds) {
      wireless_.scanInProgress = false;
    } else {
      Error error;
      const CommandReply reply = channel_.send(command::kScanStart, 1, SendKind::Ordinary, &error);
      wireless_.scanCommandSent = wireless_.scanCommandSent || reply.sent;
      if (reply.payload && !reply.payload->empty() && (*reply.payload)[0] == protocol::reply::kAccepted) {
        buffer("bluetooth_scan_started", {{"volatileConnectionStateChange", true}});
        wireless_.scanInProgress = true;
      } else {
        buffer("bluetooth_scan_start_failed", {{"error", reply.payload ? "unexpected scan result" : error.message}});
        wireless_.scanInProgress = false;
      }
      // Refused and failed scans count as well, which keeps the number of attempts bounded.
      ++wireless_.scanAttempts;
      wireless_.lastScanAt = clock_.monotonicSeconds();
    }
  }

  if (sendsAllowedNow() && wireless_.connected && !wireless_.readyPublished &&
      (!wireless_.lastStatusRequestAt ||
       clock_.monotonicSeconds() - *wireless_.lastStatusRequestAt >= timing_.statusRequestIntervalSeconds)) {
    Error error;
    const CommandReply reply = channel_.send(command::kStatusRequest, 1, SendKind::Ordinary, &error);
    // Stamped whatever the outcome, so a refused request also waits for the interval.
    wireless_.lastStatusRequestAt = clock_.monotonicSeconds();
    wireless_.connectionConfirmed = reply.sent && reply.payload && isAcceptedByteReply(*reply.payload);
    if (wireless_.connectionConfirmed) {
      buffer("wireless_sensor_status_requested", {{"error", ""}});
    } else {
      buffer("wireless_sensor_status_request_failed",
             {{"error", reply.payload ? "unexpected status result" : error.message}});
    }
    // Permission is asked again because the exchange took time, and image bytes that arrived
    // meanwhile rule out confirmation. The previous readiness is passed as false because this
    // branch runs only while Ready is unpublished.
    wireless_.readyPublished =
        evaluate(wireless_.connected, wireless_.connectionConfirmed && permitted() && readerBytes() == 0, false);
    if (sensorError_) return false;
  }
  return true;
}

}  // namespace capture_cycle
}  // namespace ostrel
