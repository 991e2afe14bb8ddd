#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "common/system_error.h"

namespace ostrel::receiver {

// The error domain of the receiver's commands and capture code. Records and
// the studio read these codes, so a value never changes meaning it already
// has; several values carry more than one meaning, each listed below.
inline constexpr std::string_view kCommandErrorDomain = "OstrelCommandErrorDomain";

enum class CommandErrorCode : int {
  // Image payload validation failed without an error of the validator's;
  // no longer raised (the validator names every refusal), kept so that the
  // value keeps its meaning in older records.
  PayloadInvalid = 0,
  // A command's write to the request pipe was short (the capture's command
  // channel).
  CommandWriteShort = 1,
  // The sensor identity query could not allocate storage for the sensor-info
  // response.
  ResponseStorageUnavailable = 2,
  // The sensor-info endpoint read failed (identity query); the capture's live
  // identity revalidation failed, or the dock answered its address with all
  // zeros (capture set-up).
  IdentityReadFailed = 3,
  // No response to a command was received (capture); the sensor-info reply
  // was ambiguous, incomplete, too long, asked for in an invalid context or
  // missing within its reads (identity query).
  ResponseMissingOrInvalid = 4,
  // The capture event journal is unavailable, or the completion trial's
  // evidence could not be persisted.
  EvidenceUnavailable = 5,
  // A command read returned more than its allocated buffer.
  CommandReadOverflow = 6,
  // A command endpoint read failed without an error of its own; the
  // command response buffer could not be allocated without an error of its
  // own. Neither is raised any more (the pipe and the allocation name every
  // failure); the values keep their meaning in older records.
  CommandReadFailed = 7,
  ResponseBufferUnavailable = 8,
  // The private identity log: readable or writable by others; its root is
  // not a JSON object; it has no device object; it has no validated sensor
  // and USB serials; a serial is not ASCII alphanumeric.
  IdentityLogAccessibleByOthers = 20,
  IdentityLogRootNotObject = 21,
  IdentityLogNoDevice = 22,
  IdentityLogNoSerials = 23,
  IdentityLogSerialNotAlphanumeric = 24,
  // The sensor reported nonzero error flags, so exposure is not authorised.
  SensorErrorFlags = 30,
  // The operation was cancelled by a signal before it was submitted (every
  // user of the domain).
  Cancelled = 31,
  // A command was deferred, or the exposure started and its response is
  // being received passively.
  CommandDeferred = 32,
  // An idle redock retirement received image, exposure or incomplete
  // transport evidence, or an incomplete command response remained when the
  // receiver stopped.
  IncompleteAtStop = 34,
  // Four set-up refusals share this value: the stored-image request could
  // not be safely submitted (capture); a stored-image submission step failed;
  // a private input file was not a stable, complete, regular file (records'
  // stable read); the docked retrieval's USB and evidence set-up failed.
  SetupFailed = 40,
  // The docked retrieval could not return the USB interface to idle, or the
  // completion trial wrote its retry inexactly.
  CleanupFailed = 41,
};

}  // namespace ostrel::receiver

namespace ostrel {

template <>
struct ErrorDomainOf<receiver::CommandErrorCode> {
  static constexpr std::string_view name = receiver::kCommandErrorDomain;
};

}  // namespace ostrel

namespace ostrel::receiver {

// An error in kCommandErrorDomain with `message` as its description.
[[nodiscard]] Error commandError(CommandErrorCode code, std::string message);

// Fills `out` (when non-null) with commandError(code, message); returns false.
bool failCommand(Error* out, CommandErrorCode code, std::string message);

// The earlier forms with bare numbers, kept until every raiser names its
// code; the values are those of CommandErrorCode.
[[nodiscard]] Error commandError(int code, std::string message);
bool failCommand(Error* out, int code, std::string message);

// Errors of a failed system call live in common/system_error.h
// (failSystem()); this name of their domain stays for the tests that still
// spell it so.
inline constexpr std::string_view kPOSIXErrorDomain = kSystemErrorDomain;

}  // namespace ostrel::receiver
