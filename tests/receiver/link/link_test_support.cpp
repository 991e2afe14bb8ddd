/*
 * Backs the link tests with a simulated dock and sensor, a journal that can be made to fail, and a
 * checker for finished journals. The bench builds its bus first and then a USB host over it;
 * environments made from the bench share that host and its cancellation flag, and the transcript
 * queries read back what went over the same bus. The checker takes lines as the line splitter
 * returns them, rejects the splitter's marker for a missing final newline, and tests each line's
 * form and position before the contents of the first and last records.
 */
#include "tests/receiver/link/link_test_support.h"

#include "platform/simulator/simulated_usb_host.h"
#include "receiver/link/approved_link_pair.h"

namespace ostrel::receiver::testing {

bool MemoryJournal::appendRecord(const Json& record) {
  // Refused records count too, so `offered` can exceed `records.size()`. With a refusal index of
  // 2, offers 0 and 1 are stored and the third offer returns false.
  const std::size_t index = offered++;
  if (refuseAt_ && index >= *refuseAt_) return false;
  Json line = record;
  // The number of records stored so far becomes the sequence, so it starts at 0 without gaps and
  // replaces a `sequence` the caller had set. Only the copy changes.
  line["sequence"] = records.size();
  records.push_back(line);
  return true;
}

// Members are built in the order the header declares them, so the clock exists before the bus and
// the bus before the host. The empty deleter leaves the unique pointer as the bus's owner; the
// host must not be used once the bench is gone.
LinkBench::LinkBench(sim::SimBusConfig config)
    : bus(sim::SimulatedBus::withVirtualTime(clock, std::move(config))),
      host(
          sim::makeSimulatedUSBHost(std::shared_ptr<sim::SimulatedBusPort>(bus.get(), [](sim::SimulatedBusPort*) {}))) {
}

std::unique_ptr<OstrelLinkCheckEnvironment> LinkBench::environment() {
  // The callback reads the flag through `this` at each query, so a test can cancel after making
  // the environment. The bench must outlive the environment and keep its address.
  return std::make_unique<LKUSBEnvironment>(host, [this] { return cancelled; });
}

std::vector<std::pair<sim::SimRole, std::uint32_t>> LinkBench::wire() const {
  std::vector<std::pair<sim::SimRole, std::uint32_t>> writes;
  for (const sim::SimTranscriptEntry& entry : bus->transcript()) {
    // Short writes and writes without a command are left out; the command test also guards the
    // dereference below.
    if (entry.kind == sim::SimTranscriptEntry::Kind::Write && entry.succeeded && entry.command &&
        entry.bytesTransferred == entry.bytes.size()) {
      writes.emplace_back(entry.role, *entry.command);
    }
  }
  return writes;
}

std::vector<std::vector<std::uint8_t>> LinkBench::writesOf(std::uint32_t command) const {
  std::vector<std::vector<std::uint8_t>> writes;
  for (const sim::SimTranscriptEntry& entry : bus->transcript()) {
    // Unlike wire(), this doesn't compare the transferred count with the size. An entry without a
    // command never equals a number, so it is skipped.
    if (entry.kind == sim::SimTranscriptEntry::Kind::Write && entry.succeeded && entry.command == command) {
      writes.push_back(entry.bytes);
    }
  }
  return writes;
}

Json approvedPair() { return OstrelApprovedLinkPair(); }

Json initializationIdentity(sim::SimulatedBus& bus) {
  Json identity = approvedPair();
  identity["dockRegistryEntryID"] = bus.deviceRegistryEntryID(sim::SimRole::Dock).value_or(0);
  identity["sensorRegistryEntryID"] = bus.deviceRegistryEntryID(sim::SimRole::Sensor).value_or(0);
  return identity;
}

std::vector<std::string> journalLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // "a\nb" gives "a" and "b<no newline>", while "a\n" gives just "a" because `start` then equals
  // the size. Empty text gives no lines, and a blank line is kept as an empty string.
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start) + "<no newline>");
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

namespace {

bool isBool(const Json& object, const char* key, bool value) { return jsonBoolEquals(object, key, value); }

std::string resultVerdict(const Json& result) {
  if (!result.is_object()) return "result is not an object";
  if (jsonString(result, "operation") != "docked-link-initialization") return "operation";
  if (jsonInteger(jsonMember(result, "schemaVersion"), 1, 1) != 1) return "schemaVersion";
  for (const char* key : {"successful", "initializationAccepted", "sensorPeerReadbackVerified"}) {
    if (!isBool(result, key, true)) return key;
  }
  for (const char* key : {"partialPairingPossible", "establishesReady"}) {
    if (!isBool(result, key, false)) return key;
  }
  if (jsonString(result, "failure") != "none") return "failure";
  const std::optional<std::string> dock = jsonString(result, "dockPeerReadback");
  // Two outcomes pass: the pair was matched beforehand and nothing was attempted, or it was paired
  // in this run with acknowledgments. Only the second may read back "zero_after_acknowledgments".
  // A mix, such as alreadyMatched with mutationsAttempted both true, fails.
  const bool alreadyMatched = isBool(result, "alreadyMatched", true) &&
                              isBool(result, "pairingCommandsAcknowledged", false) &&
                              isBool(result, "mutationsAttempted", false) && dock == "matched";
  const bool pairedNow =
      isBool(result, "alreadyMatched", false) && isBool(result, "pairingCommandsAcknowledged", true) &&
      isBool(result, "mutationsAttempted", true) && (dock == "matched" || dock == "zero_after_acknowledgments");
  if (!alreadyMatched && !pairedNow) return "outcome combination";
  return {};
}

}  // namespace

std::string studioJournalVerdict(const std::vector<std::string>& lines, const Json& identity) {
  if (lines.size() < 2 || lines.size() > 512) return "line count";
  std::size_t total = 0;
  for (std::size_t index = 0; index < lines.size(); ++index) {
    const std::string& line = lines[index];
    if (line.empty() || line.size() > 8192 || line.find("<no newline>") != std::string::npos) return "line size";
    // The added 1 counts the newline that the splitter removed, so the total is the size of the
    // file.
    total += line.size() + 1;
    const std::optional<Json> record = parseStrictJSON(line, JSONReadLimits{8192, 64, 100000, true}, nullptr);
    if (!record) return "line " + std::to_string(index) + " is not a JSON object";
    if (jsonUnsigned(jsonMember(*record, "sequence"), 1'000'000) != index) return "sequence";
    if (jsonString(*record, "sensorSerial") != jsonString(identity, "sensorSerial")) return "sensorSerial";
    const std::optional<std::string> event = jsonString(*record, "event");
    const bool first = index == 0;
    const bool last = index + 1 == lines.size();
    // Comparing two booleans checks both directions: the first line must have this event and no
    // later line may have it.
    if ((event == "link_initialization_started") != first) return "started record position";
    if ((event == "link_initialization_finished") != last) return "finished record position";
    if (first) {
      const Json* expected = jsonMember(*record, "expectedIdentity");
      if (expected == nullptr || *expected != identity) return "expectedIdentity";
      if (!isBool(*record, "establishesReady", false) ||
          !isBool(*record, "firmwareCalibrationEraseExposureCommandsPermitted", false)) {
        return "start flags";
      }
    }
    if (last) {
      const Json* result = jsonMember(*record, "result");
      const std::string verdict = result ? resultVerdict(*result) : "no result";
      if (!verdict.empty()) return "result: " + verdict;
    }
  }
  // This limit isn't implied by the others: 512 lines of 8192 bytes with their newlines would come
  // to 4,194,816 bytes.
  if (total > 524'288) return "file size";
  return {};
}

}  // namespace ostrel::receiver::testing
