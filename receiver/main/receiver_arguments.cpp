/*
 * Turns the receiver's command-line arguments into one ReceiverInvocation: either a command with
 * its typed arguments or a kind that says why the line was refused. The parent check is answered
 * first, then the first argument must be on the allow-list, and only then do the matchers compare
 * the whole line with fixed patterns. A matcher returns nothing when the line is not one of its
 * own, which passes it to the next; any other answer, a refusal included, ends the search. A
 * matched command must still pass the UTF-8 check before it is returned.
 */
#include "receiver/main/receiver_arguments.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "common/unicode_text.h"
#include "protocol/evidence_names.h"
#include "protocol/receiver_command_line.h"

namespace ostrel::receiver {
namespace {

using Kind = ReceiverInvocation::Kind;
namespace flag = protocol::flag;
namespace subcommand = protocol::subcommand;

// Both bounds are inclusive.
constexpr double kMinimumCaptureSeconds = 1.0;
constexpr double kMaximumCaptureSeconds = 600.0;

ReceiverInvocation withKind(Kind kind) {
  ReceiverInvocation invocation;
  invocation.kind = kind;
  return invocation;
}

// The lease is used unless a caller opts out, as the decode and verify-stream patterns do with
// their second false.
template <typename Arguments>
ReceiverInvocation command(Arguments arguments, bool progress, bool usesLease = true) {
  ReceiverInvocation invocation;
  invocation.kind = Kind::Command;
  invocation.progress = progress;
  invocation.usesLease = usesLease;
  invocation.command = std::move(arguments);
  return invocation;
}

// Positional literals: `pattern` holds the literal expected at each position,
// or an empty view where any value goes.
bool matches(std::span<const std::string> arguments, std::initializer_list<std::string_view> pattern) {
  // The exact count makes the fixed indexes such as a[16] valid after a match, and an extra or
  // missing argument refuses the line.
  if (arguments.size() != pattern.size()) return false;
  std::size_t index = 0;
  for (const std::string_view literal : pattern) {
    // A value position takes whatever stands there, even an empty string or text that looks like a
    // flag.
    if (!literal.empty() && arguments[index] != literal) return false;
    ++index;
  }
  return true;
}

constexpr std::string_view kAny{};

bool allValidUTF8(std::span<const std::string> arguments) {
  for (const std::string& argument : arguments) {
    if (!isValidUTF8(argument)) return false;
  }
  return true;
}

std::optional<ReceiverInvocation> matchIdentity(std::span<const std::string> a) {
  if (matches(a, {subcommand::kIdentity})) return command(IdentityArguments{}, false);
  if (matches(a, {subcommand::kIdentity, flag::kPrivateLog, kAny})) return command(IdentityArguments{a[2]}, false);
  return std::nullopt;
}

// Call only after a pattern with the seconds value at index 5 has matched. A bad number returns a
// refusal instead of nullopt, so the line keeps its own error kind and does not end as a general
// usage error.
std::optional<ReceiverInvocation> timedCapture(std::span<const std::string> a, bool progress) {
  const auto seconds = parseCaptureSeconds(a[5]);
  if (!seconds) return withKind(Kind::BadCaptureSeconds);
  return command(CaptureArguments{a[1], a[3], false, *seconds}, progress);
}

std::optional<ReceiverInvocation> matchCaptureOrDownload(std::span<const std::string> a) {
  if (matches(a, {subcommand::kDownloadLastDocked, kAny, flag::kIdentityLog, kAny, flag::kProgressJSON})) {
    return command(DownloadLastDockedArguments{a[1], a[3]}, true);
  }
  if (matches(a, {subcommand::kDownloadLast, kAny, flag::kIdentityLog, kAny, flag::kProgressJSON})) {
    return command(DownloadLastArguments{a[1], a[3]}, true);
  }
  if (matches(a, {subcommand::kCapture, kAny, flag::kIdentityLog, kAny, flag::kWait})) {
    // Zero seconds stands for the plain wait form; a timed capture cannot produce it, since
    // parseCaptureSeconds accepts nothing below 1.
    return command(CaptureArguments{a[1], a[3], false, 0}, false);
  }
  if (matches(a, {subcommand::kCapture, kAny, flag::kIdentityLog, kAny, flag::kWait, flag::kProgressJSON})) {
    return command(CaptureArguments{a[1], a[3], false, 0}, true);
  }
  if (matches(a, {subcommand::kCapture, kAny, flag::kIdentityLog, kAny, flag::kSeconds, kAny})) {
    return timedCapture(a, false);
  }
  const bool continuous = matches(
      a, {subcommand::kCapture, kAny, flag::kIdentityLog, kAny, flag::kWait, flag::kProgressJSON, flag::kContinuous});
  const bool approvedTrial = matches(a, {subcommand::kCapture, kAny, flag::kIdentityLog, kAny, flag::kWait,
                                         flag::kProgressJSON, flag::kContinuous, flag::kApprovedTailCompletionTrial});
  // Both forms run as the same continuous capture. The longer one differs only in its last flag,
  // which sets the trial approval.
  if (continuous || approvedTrial) {
    auto invocation = command(CaptureArguments{a[1], a[3], true, 0}, true);
    invocation.tailCompletionTrialApproved = approvedTrial;
    return invocation;
  }
  if (matches(a, {subcommand::kCapture, kAny, flag::kIdentityLog, kAny, flag::kSeconds, kAny, flag::kProgressJSON})) {
    return timedCapture(a, true);
  }
  return std::nullopt;
}

std::optional<ReceiverInvocation> matchLinkTools(std::span<const std::string> a) {
  if (matches(a, {subcommand::kLinkInitialize, flag::kSensor, kAny, flag::kDockUSB, kAny, flag::kSensorUSB, kAny,
                  flag::kDockAddress, kAny, flag::kSensorAddress, kAny, flag::kDockRegistry, kAny,
                  flag::kSensorRegistry, kAny, flag::kPrivateLog, kAny})) {
    const auto dock = parseRegistryEntryID(a[12]);
    const auto sensor = parseRegistryEntryID(a[14]);
    // The identifiers are compared as numbers, so "7" and "007" count as the same device and are
    // refused. UTF-8 is checked here, ahead of the general check, so that bad text yields
    // SilentUsage and not Usage.
    if (!dock || !sensor || *dock == *sensor || !allValidUTF8(a)) return withKind(Kind::SilentUsage);
    return command(LinkInitializeArguments{{a[2], a[4], a[6], a[8], a[10]}, *dock, *sensor, a[16]}, false);
  }
  if (matches(a, {subcommand::kLinkRepair, flag::kSensor, kAny, flag::kDockUSB, kAny, flag::kSensorUSB, kAny,
                  flag::kDockAddress, kAny, flag::kSensorAddress, kAny, flag::kPrivateLog, kAny})) {
    if (!allValidUTF8(a)) return withKind(Kind::SilentUsage);
    return command(LinkRepairArguments{{a[2], a[4], a[6], a[8], a[10]}, a[12]}, false);
  }
  if (matches(a, {subcommand::kLinkCheck, flag::kPrivateLog, kAny})) return command(LinkCheckArguments{a[2]}, false);
  return std::nullopt;
}

std::optional<ReceiverInvocation> matchDiagnostics(std::span<const std::string> a) {
  if (matches(a, {subcommand::kInspect})) return command(InspectArguments{}, false);
  if (matches(a, {subcommand::kStatus})) return command(StatusArguments{}, false);
  if (matches(a, {subcommand::kDecode, kAny, kAny})) return command(DecodeArguments{a[1], a[2]}, false, false);
  if (matches(a, {subcommand::kVerifyStream, kAny})) {
    return command(VerifyStreamArguments{a[1], std::nullopt}, false, false);
  }
  if (matches(a, {subcommand::kVerifyStream, kAny, kAny})) {
    return command(VerifyStreamArguments{a[1], a[2]}, false, false);
  }
  return std::nullopt;
}

}  // namespace

// Accepts decimal digits only, with no sign or space. Leading zeros are allowed, but a value of
// zero is refused.
std::optional<std::uint64_t> parseRegistryEntryID(std::string_view text) {
  if (text.empty()) return std::nullopt;
  constexpr std::uint64_t kMaximum = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value never wraps. With 1844674407370955161 read so far, a
    // next digit 5 gives exactly the 64-bit maximum and passes; for a 6 the limit drops to
    // 1844674407370955160 and the text is refused.
    if (value > (kMaximum - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value == 0) return std::nullopt;
  return value;
}

std::optional<double> parseCaptureSeconds(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  const double value = std::strtod(begin, &end);
  // The whole text must be the number: "10s" stops at the "s", and the length comparison catches
  // an embedded NUL that would otherwise look like the end.
  if (end == begin || *end != '\0' || end != begin + text.size()) return std::nullopt;
  // strtod also reads "nan" and "inf". NaN compares false against both bounds, so only the finite
  // test stops it.
  if (!std::isfinite(value) || value < kMinimumCaptureSeconds || value > kMaximumCaptureSeconds) {
    return std::nullopt;
  }
  return value;
}

ReceiverInvocation parseReceiverArguments(std::span<const std::string> arguments,
                                          std::span<const std::string_view> allowList) {
  if (arguments.empty()) return withKind(Kind::RefusedParent);
  // Answered ahead of the allow-list, so it works whatever the list holds, but only when it stands
  // alone.
  if (arguments.size() == 1 && arguments[0] == subcommand::kVerifyStudioParent) {
    auto invocation = withKind(Kind::VerifyStudioParent);
    invocation.usesLease = false;
    return invocation;
  }
  bool allowed = false;
  // A known command that is not listed ends as NotAllowed, even if the rest of its line is
  // malformed.
  for (const std::string_view name : allowList) allowed = allowed || arguments[0] == name;
  if (!allowed) return withKind(Kind::NotAllowed);

  std::optional<ReceiverInvocation> invocation = matchIdentity(arguments);
  if (!invocation) invocation = matchCaptureOrDownload(arguments);
  if (!invocation) invocation = matchLinkTools(arguments);
  if (!invocation) invocation = matchDiagnostics(arguments);
  if (!invocation) return withKind(Kind::Usage);
  // Paths and texts end up in JSON documents; one that is not UTF-8 could not
  // be recorded, so it is a usage error before anything runs.
  if (invocation->kind == Kind::Command && !allValidUTF8(arguments)) {
    // A continuous run names its later cycles after its folder; a folder name
    // that cannot be one gets the continuous run's own message.
    const auto* capture = std::get_if<CaptureArguments>(&invocation->command);
    // Bad bytes elsewhere, for example only in the identity log path, still give the general usage
    // error.
    if (capture != nullptr && capture->continuous && !isValidUTF8(OstrelCaptureRootBaseName(capture->directory))) {
      return withKind(Kind::UnusableContinuousFolder);
    }
    return withKind(Kind::Usage);
  }
  return *invocation;
}

}  // namespace ostrel::receiver
