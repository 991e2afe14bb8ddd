/*
 * Turns a parsed invocation into output and an exit status. The kinds settled by the entry point
 * itself print at most one message and return at once; only Kind::Command goes on to build a run
 * context and hand its arguments to the matching run function. The lease wraps that call when
 * usesLease is set. The same progress sink goes to the run context and to the lease code, so a
 * refused lease reports where the command would have reported.
 */
#include "receiver/main/receiver_dispatch.h"

#include <cstdio>
#include <string>
#include <type_traits>

#include "common/file_operations.h"
#include "platform/signals/cancellation_signal.h"
#include "protocol/evidence_names.h"
#include "receiver/main/receiver_lease.h"
#include "receiver/main/usage_text.h"
#include "receiver/records/progress.h"
#include "receiver/records/run_context.h"

namespace ostrel::receiver {
namespace {

// Writes by length, since a string_view need not end in a null character.
void writeStandardError(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

int runCommand(const decltype(ReceiverInvocation::command)& command, const ReceiverRunContext& run) {
  return std::visit(
      [&run](const auto& arguments) -> int {
        using Arguments = std::decay_t<decltype(arguments)>;
        // Each test compares exact types at compile time, so one branch is compiled in for each
        // argument type. A new variant alternative needs its own line here: without one it still
        // compiles, but ends in the usage status, as std::monostate does.
        if constexpr (std::is_same_v<Arguments, IdentityArguments>) return runIdentityCommand(arguments, run);
        if constexpr (std::is_same_v<Arguments, CaptureArguments>) return runCaptureCommand(arguments, run);
        if constexpr (std::is_same_v<Arguments, DownloadLastArguments>) return runDownloadLastCommand(arguments, run);
        if constexpr (std::is_same_v<Arguments, DownloadLastDockedArguments>) {
          return runDownloadLastDockedCommand(arguments, run);
        }
        // From here on the commands take no run context, so the progress sink and the cancellation
        // record do not reach them through this call.
        if constexpr (std::is_same_v<Arguments, LinkInitializeArguments>) return runLinkInitializeCommand(arguments);
        if constexpr (std::is_same_v<Arguments, InspectArguments>) return runInspectCommand();
        if constexpr (std::is_same_v<Arguments, StatusArguments>) return runStatusCommand();
        if constexpr (std::is_same_v<Arguments, LinkCheckArguments>) return runLinkCheckCommand(arguments);
        if constexpr (std::is_same_v<Arguments, LinkRepairArguments>) return runLinkRepairCommand(arguments);
        if constexpr (std::is_same_v<Arguments, DecodeArguments>) return runDecodeCommand(arguments);
        if constexpr (std::is_same_v<Arguments, VerifyStreamArguments>) return runVerifyStreamCommand(arguments);
        // A Command invocation always carries arguments; refuse rather than
        // pretend success should that ever break.
        return kUsageStatus;
      },
      command);
}

}  // namespace

int runReceiverInvocation(const ReceiverInvocation& invocation) {
  using Kind = ReceiverInvocation::Kind;
  switch (invocation.kind) {
    case Kind::RefusedParent:
      writeStandardError(kRefusedParentMessage);
      return kRefusedStatus;
    case Kind::VerifyStudioParent:
      // The one reply on standard output; the messages of the other kinds go to standard error.
      std::fputs("x86_64\n", stdout);
      std::fflush(stdout);
      return 0;
    case Kind::NotAllowed:
      return kRefusedStatus;
    case Kind::Usage:
      writeStandardError(receiverUsageText());
      return kUsageStatus;
    case Kind::BadCaptureSeconds:
      writeStandardError(kCaptureSecondsMessage);
      return kUsageStatus;
    case Kind::SilentUsage:
      return kUsageStatus;
    case Kind::UnusableContinuousFolder:
      writeStandardError(kContinuousCapturePrerequisitesMessage);
      return kUsageStatus;
    case Kind::Command:
      break;
  }
  // The run context, once for the command; its cancellation record is the
  // one the signal handlers write.
  const ProgressSink progress = invocation.progress ? ProgressSink::standardError() : ProgressSink();
  // An approval left unset counts as false, so a run is approved only when the parser stored true.
  const ReceiverRunContext run{systemFileOperations(), progress, platform::CancellationSignal::process(),
                               invocation.tailCompletionTrialApproved.value_or(false)};
  // Captures by reference, which holds because both calls below finish before this function
  // returns.
  const auto command = [&invocation, &run] { return runCommand(invocation.command, run); };
  // Without the lease a device-free command can run while another receiver holds the lock.
  if (!invocation.usesLease) return command();
  return runWithReceiverLease(command, progress);
}

}  // namespace ostrel::receiver
