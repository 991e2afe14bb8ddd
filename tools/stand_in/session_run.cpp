/*
 * Creates the session folder, runs the receiver twice and returns the status to relay. The first
 * run is given the identity document's path to write and the second, a continuous capture, gets
 * the same path, so a failed first run ends the session. During the capture a single loop reads
 * the child's standard error, cuts it into lines and may answer a line on the child's standard
 * input. The child is waited for only after that reading has ended.
 */
#include "tools/stand_in/session_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/unique_fd.h"
#include "protocol/evidence_names.h"
#include "protocol/identity_document.h"
#include "protocol/progress_events.h"
#include "protocol/receiver_command_line.h"
#include "tools/stand_in/acknowledgement_rule.h"
#include "tools/stand_in/child_runs.h"

namespace ostrel::stand_in {
namespace {

constexpr mode_t kSessionFolderMode = 0700;
constexpr std::size_t kReadChunkBytes = 4096;

std::vector<std::string> receiverRun(const std::filesystem::path& receiver,
                                     const protocol::ReceiverCommandLine& commandLine) {
  std::vector<std::string> arguments = {receiver.string()};
  arguments.insert(arguments.end(), commandLine.begin(), commandLine.end());
  return arguments;
}

// Passes one line of the receiver's standard error through and, for a
// progress record after which the acknowledgement is due, sends it. A
// controller pipe that has closed is given up.
void relayLine(const std::string& line, AcknowledgementRule& rule, platform::ChildProcess& capture) {
  std::fprintf(stderr, "%s\n", line.c_str());
  const protocol::ParsedProgressLine parsed = protocol::parseProgressLine(line);
  // The rule observes accepted records only, and it does so even after the pipe is given up,
  // because that check comes later.
  if (parsed.status != protocol::ProgressLineStatus::Accepted || !rule.observe(parsed.record)) return;
  if (capture.standardInput() < 0) return;
  // main ignores broken pipes before a session starts, so writing to a closed pipe can fail here
  // instead of killing the program.
  if (!capture.writeInput(protocol::kAcknowledgement, nullptr)) {
    std::fputs("OstrelStudio: the receiver's controller pipe closed.\n", stderr);
    capture.closeStandardInput();
  }
}

int runContinuousCapture(const std::filesystem::path& receiver, const std::filesystem::path& folder,
                         const std::filesystem::path& identityDocument) {
  platform::SpawnOptions options;
  options.arguments =
      receiverRun(receiver, protocol::continuousCaptureCommandLine(folder.string(), identityDocument.string()));
  options.standardInput = platform::ChildStream::pipe();
  options.standardError = platform::ChildStream::pipe();
  std::optional<platform::ChildProcess> capture = startChild(options);
  if (!capture) return stand_in_status::kCannotStart;
  const UniqueFd progress = capture->takeStandardError();

  AcknowledgementRule rule;
  std::string pending;
  char chunk[kReadChunkBytes];
  while (true) {
    const ssize_t count = ::read(progress.get(), chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    pending.append(chunk, static_cast<std::size_t>(count));
    // A read may end mid-line or hold several lines: "a\nb" relays "a" and keeps "b" pending until
    // its newline arrives.
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      relayLine(line, rule, *capture);
    }
  }
  // An unterminated last line is still shown, with a newline added, but it is never parsed or
  // acknowledged.
  if (!pending.empty()) std::fprintf(stderr, "%s\n", pending.c_str());
  // Must precede the wait: a child still reading its input would otherwise never see its end, and
  // both sides could hang.
  capture->closeStandardInput();
  return relayedStatus(*capture);
}

}  // namespace

int runSession(const std::filesystem::path& receiver, const std::filesystem::path& session) {
  // mkdir fails on an existing path, so an earlier session's folder is never reused.
  if (::mkdir(session.c_str(), kSessionFolderMode) != 0) {
    std::fprintf(stderr, "OstrelStudio: unable to create the session folder %s: %s\n", session.c_str(),
                 std::strerror(errno));
    return stand_in_status::kFailure;
  }
  const std::filesystem::path identityDocument = session / protocol::kIdentityDocumentFileName;
  const int identityStatus = runToEnd(receiverRun(receiver, protocol::identityCommandLine(identityDocument.string())));
  if (identityStatus != 0) {
    std::fprintf(stderr, "OstrelStudio: ostrelctl identity ended with status %d\n", identityStatus);
    return identityStatus;
  }
  const int status = runContinuousCapture(receiver, session / protocol::kFirstCycleFolderName, identityDocument);
  // Printed even when the capture failed, but not after the early returns above.
  std::printf("%s\n", session.c_str());
  return status;
}

}  // namespace ostrel::stand_in
