#pragma once

// The exit statuses of ostrelctl, as the programs that launch it judge them.
// The same number means the same thing for every command that uses it.

namespace ostrel::protocol {

enum class ExitStatus : int {
  Success = 0,
  Failure = 1,  // not successful, or the summary could not be written
  SetupFailure = 2,
  RequestFailure = 3,        // a request or a preflight check failed
  InvalidReply = 4,          // an invalid device reply or an undecodable serial
  EvidenceNotPersisted = 5,  // the evidence or the document was not written
  TimeoutWaitingForImage = 6,
  CaptureFailure = 7,  // failed, with its evidence persisted
  Usage = 64,
  CommandUnavailable = 69,  // a command this build does not contain
  LeaseNotEstablished = 73,
  ReceiverBusy = 75,  // another receiver holds the lease
  Refused = 77,       // refused parent or command
};

constexpr int exitCode(ExitStatus status) { return static_cast<int>(status); }

// An ordered end after a signal: 128 plus the signal number (130 after
// SIGINT, 143 after SIGTERM).
inline constexpr int kSignalStatusBase = 128;
constexpr int signalStatus(int signalNumber) { return kSignalStatusBase + signalNumber; }

}  // namespace ostrel::protocol
