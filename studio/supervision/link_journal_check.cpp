/*
 * Decides whether a link initialization journal proves a completed, successful run for the
 * expected identity. The text is split into whole lines, then each line is parsed and checked for
 * its sequence number and sensor serial. The first record must be the matching start and the last
 * a successful finish, with neither event anywhere else. One failed check refuses the whole
 * journal, and callers learn only yes or no.
 */
#include "studio/supervision/link_journal_check.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/small_file.h"
#include "common/unicode_text.h"
#include "imaging/calibration/calibration_profile.h"
#include "protocol/link_journal.h"
#include "protocol/operations.h"

namespace ostrel::studio {
namespace {

namespace journal = protocol::link_journal;
namespace key = journal::key;
namespace event = journal::event;
namespace result_key = journal::result_key;
namespace readback = journal::dock_peer_readback;

// Sequence numbers start at 0, so the highest is one less than the record limit.
constexpr std::uint64_t kMaximumSequence = journal::kMaximumRecords - 1;
// The start and the finish are separate records, so a single line can never be a whole journal.
constexpr std::size_t kMinimumLines = 2;

bool stringEquals(const Json& object, std::string_view name, std::string_view expected) {
  const Json* value = jsonMember(object, name);
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

// The journal's lines without their line feeds, or nothing when the text is
// not whole lines of valid UTF-8 within the line count.
std::optional<std::vector<std::string_view>> splitLines(std::string_view text) {
  // Requiring the final line feed refuses a journal cut off in its last record. It also means that
  // the search below always finds a line end.
  if (text.empty() || text.back() != '\n' || !isValidUTF8(text)) return std::nullopt;
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    // For "a\nb\n" the first pass takes "a" and moves to offset 2, the second takes "b" and moves
    // to 4, the size of the text, which ends the loop.
    lines.push_back(text.substr(start, end - start));
    // Tested after the push, so exactly the maximum passes and the next line stops the split.
    if (lines.size() > journal::kMaximumRecords) return std::nullopt;
    start = end + 1;
  }
  if (lines.size() < kMinimumLines) return std::nullopt;
  return lines;
}

// Same keys; equal strings; numbers (never booleans) equal as unsigned 64-bit values.
bool sameIdentity(const Json* given, const Json& expected) {
  // Equal sizes, together with finding every expected key below, mean that the given identity has
  // no extra keys.
  if (given == nullptr || !given->is_object() || !expected.is_object() || given->size() != expected.size()) {
    return false;
  }
  for (const auto& [name, value] : expected.items()) {
    const Json* entry = jsonMember(*given, name);
    if (entry == nullptr) return false;
    if (value.is_string()) {
      if (!entry->is_string() || *entry != value) return false;
      continue;
    }
    const std::optional<std::uint64_t> wanted = jsonUnsigned(&value, std::numeric_limits<std::uint64_t>::max());
    const std::optional<std::uint64_t> found = jsonUnsigned(entry, std::numeric_limits<std::uint64_t>::max());
    // An expected value that is neither a string nor an unsigned number refuses the match, as does
    // a given value that is missing its number.
    if (!wanted || found != wanted) return false;
  }
  return true;
}

// Pins the journal to this launch: the identity recorded at the start must equal the expected one
// in every field. The start must also state that it establishes no readiness and permits none of
// the commands named by the last key.
bool startAccepted(const Json& record, const Json& expectedIdentity) {
  return stringEquals(record, key::kEvent, event::kInitializationStarted) &&
         sameIdentity(jsonMember(record, key::kExpectedIdentity), expectedIdentity) &&
         jsonBoolEquals(record, key::kEstablishesReady, false) &&
         jsonBoolEquals(record, key::kFirmwareCalibrationEraseExposureCommandsPermitted, false);
}

// The two accepted endings: the pair already matched and nothing was sent,
// or the pairing commands were sent, acknowledged and read back.
bool resultCombinationAccepted(const Json& result) {
  // Every field has to agree with its ending. A result that says already matched but also reports
  // attempted mutations fits neither case and is refused.
  const bool alreadyMatched = jsonBoolEquals(result, result_key::kAlreadyMatched, true) &&
                              jsonBoolEquals(result, result_key::kPairingCommandsAcknowledged, false) &&
                              jsonBoolEquals(result, result_key::kMutationsAttempted, false) &&
                              stringEquals(result, result_key::kDockPeerReadback, readback::kMatched);
  // Only this ending may have a dock readback of zero after the acknowledgments; an already
  // matched pair must read back as matched.
  const bool pairedNow = jsonBoolEquals(result, result_key::kAlreadyMatched, false) &&
                         jsonBoolEquals(result, result_key::kPairingCommandsAcknowledged, true) &&
                         jsonBoolEquals(result, result_key::kMutationsAttempted, true) &&
                         (stringEquals(result, result_key::kDockPeerReadback, readback::kMatched) ||
                          stringEquals(result, result_key::kDockPeerReadback, readback::kZeroAfterAcknowledgments));
  return alreadyMatched || pairedNow;
}

bool finishAccepted(const Json& record) {
  if (!stringEquals(record, key::kEvent, event::kInitializationFinished)) return false;
  const Json* result = jsonMember(record, key::kResult);
  if (result == nullptr || !result->is_object()) return false;
  const std::optional<std::uint64_t> schemaVersion =
      jsonUnsigned(jsonMember(*result, result_key::kSchemaVersion), journal::kResultSchemaVersion);
  // Success alone is not enough: the acceptance, the verified sensor readback and the absence of a
  // possible partial pairing must all be stated too. A result that claims success while naming a
  // failure is refused.
  return stringEquals(*result, result_key::kOperation, protocol::operation::kLinkInitialization) &&
         schemaVersion == journal::kResultSchemaVersion && jsonBoolEquals(*result, result_key::kSuccessful, true) &&
         jsonBoolEquals(*result, result_key::kInitializationAccepted, true) &&
         jsonBoolEquals(*result, result_key::kSensorPeerReadbackVerified, true) &&
         jsonBoolEquals(*result, result_key::kPartialPairingPossible, false) &&
         jsonBoolEquals(*result, result_key::kEstablishesReady, false) &&
         stringEquals(*result, result_key::kFailure, journal::kNoFailure) && resultCombinationAccepted(*result);
}

}  // namespace

// Takes the whole text of a finished journal; one still being written is refused because its last
// record is not the finish. The expected identity must hold a sensor serial as a string, since
// every record is compared with it.
bool linkInitializationJournalAccepted(std::string_view text, const Json& expectedIdentity) {
  // Comes before the split, so oversized text is turned away without being scanned.
  if (text.size() > kLinkJournalByteLimit) return false;
  const std::optional<std::vector<std::string_view>> lines = splitLines(text);
  const std::optional<std::string> sensorSerial =
      jsonString(expectedIdentity, journal::expected_identity_key::kSensorSerial);
  if (!lines || !sensorSerial) return false;
  // splitLines returned at least two lines, so this cannot wrap below zero, and the first record
  // is never also the last.
  const std::size_t last = lines->size() - 1;
  for (std::size_t index = 0; index <= last; ++index) {
    const std::string_view line = (*lines)[index];
    // A blank line between records is refused, not skipped.
    if (line.empty() || line.size() > journal::kMaximumRecordBytes) return false;
    // The receiver's journal: a line that does not parse refuses it like any
    // other check here, with no cause beyond the refusal.
    const std::optional<Json> record = parseStrictJSON(line, JSONReadLimits{journal::kMaximumRecordBytes}, nullptr);
    if (!record) return false;
    // The number must equal the line's position, so the third line carries 2. A gap, a repeat, a
    // swapped pair or a missing number all refuse the journal.
    if (jsonUnsigned(jsonMember(*record, key::kSequence), kMaximumSequence) != index) return false;
    // Applies to the records in between as well, so lines from another sensor's journal cannot be
    // mixed in.
    if (!stringEquals(*record, key::kSensorSerial, *sensorSerial)) return false;
    const std::optional<std::string> name = jsonString(*record, key::kEvent);
    if (!name) return false;
    // A second start would mean two runs in one journal.
    if (index > 0 && *name == event::kInitializationStarted) return false;
    // Nothing may follow a finish. Records between the two ends may carry any other event name, as
    // long as it is a string.
    if (index < last && *name == event::kInitializationFinished) return false;
    if (index == 0 && !startAccepted(*record, expectedIdentity)) return false;
    if (index == last && !finishAccepted(*record)) return false;
  }
  return true;
}

bool validateAutomaticLinkInitializationJournalAtURL(const std::filesystem::path& path, const Json& expectedIdentity) {
  // Uses the same byte limit as the text check, so a file that is too large is refused at the
  // read. A file that cannot be read counts as a refused journal.
  const std::optional<std::vector<std::uint8_t>> bytes = readSmallRegularFile(path, kLinkJournalByteLimit);
  if (!bytes) return false;
  return linkInitializationJournalAccepted({reinterpret_cast<const char*>(bytes->data()), bytes->size()},
                                           expectedIdentity);
}

}  // namespace ostrel::studio
