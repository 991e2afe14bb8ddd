// The link-initialization journal check: the two accepted endings, and each
// way a journal can fail to prove an initialization for the expected
// identity.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/json.h"
#include "imaging/calibration/calibration_profile.h"
#include "protocol/approved_link_pair.h"
#include "studio/supervision/link_journal_check.h"
#include "tests/studio/support/receiver_fixtures.h"
#include "tests/support/temporary_folder.h"

namespace ostrel::studio::testing {
namespace {

// The identity that the fixture's journal is expected to prove, with 4101 as the dock's registry
// identifier and 4102 as the sensor's.
Json expectedIdentity() { return protocol::expectedLinkIdentity(approvedLinkPair(), 4101, 4102); }

// The fixture's journal, ending as the pair paired now or already matched.
std::vector<Json> pairedNow() { return linkJournalRecords(); }
// Changes three result fields together, because a pair that already matched had no pairing
// commands to send: nothing was attempted and nothing acknowledged. Changing alreadyMatched alone
// would leave a contradictory result.
std::vector<Json> alreadyMatched() {
  std::vector<Json> records = linkJournalRecords();
  Json& result = records.back()["result"];
  result["alreadyMatched"] = true;
  result["pairingCommandsAcknowledged"] = false;
  result["mutationsAttempted"] = false;
  return records;
}

// Returns a reference into the last record, so an assignment through it edits the caller's
// journal. The list must not be empty, and the reference must not be kept across a push_back,
// which may move the records.
Json& result(std::vector<Json>& records) { return records.back()["result"]; }

// The result fields are judged as a combination, not one by one. The same readback value can be
// accepted with one ending and refused with the other.
TEST(LinkJournalCheckTest, AcceptsExactlyTheTwoResultCombinations) {
  struct Case {
    const char* name;
    // Builds the records when the row is run, so each row edits a list of its own.
    std::function<std::vector<Json>()> records;
    bool accepted;
  };
  const Case cases[] = {
      {"paired now, readback matched", pairedNow, true},
      {"paired now, readback zero after acknowledgments",
       [] {
         auto r = pairedNow();
         // A zero readback is accepted here because the pairing commands were acknowledged in this
         // run.
         result(r)["dockPeerReadback"] = "zero_after_acknowledgments";
         return r;
       },
       true},
      {"already matched", alreadyMatched, true},
      {"already matched, readback zero after acknowledgments",
       [] {
         auto r = alreadyMatched();
         // The same readback is refused here, since an already matched pair has no acknowledgments
         // that could stand in for a matching readback.
         result(r)["dockPeerReadback"] = "zero_after_acknowledgments";
         return r;
       },
       false},
      {"already matched with mutations attempted",
       [] {
         auto r = alreadyMatched();
         result(r)["mutationsAttempted"] = true;
         return r;
       },
       false},
      {"already matched and acknowledged",
       [] {
         auto r = alreadyMatched();
         result(r)["pairingCommandsAcknowledged"] = true;
         return r;
       },
       false},
      {"paired now without acknowledgment",
       [] {
         auto r = pairedNow();
         // Without the acknowledgment, a pairing made now is refused even though its readback
         // still matches.
         result(r)["pairingCommandsAcknowledged"] = false;
         return r;
       },
       false},
      {"paired now, readback not checked",
       [] {
         auto r = pairedNow();
         result(r)["dockPeerReadback"] = "not_checked";
         return r;
       },
       false},
      {"already matched given as 0",
       [] {
         auto r = alreadyMatched();
         result(r)["alreadyMatched"] = 1;
         return r;
       },
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(linkInitializationJournalAccepted(jsonLines(c.records()), expectedIdentity()), c.accepted) << c.name;
  }
}

// Each row damages the paired-now journal, which the test above shows to be accepted, so a refusal
// comes from the row's change. Rows that swap a type, such as true for the number 1 or "1" for 1,
// check that values are not converted before they are compared.
TEST(LinkJournalCheckTest, RefusesEveryBrokenRecordRule) {
  struct Case {
    const char* name;
    // Edits the records in place, before they are turned into text.
    std::function<void(std::vector<Json>&)> change;
  };
  const Case cases[] = {
      {"sequence 0, 1, 3", [](auto& r) { r[2]["sequence"] = 3; }},
      {"sequence as a string", [](auto& r) { r[1]["sequence"] = "1"; }},
      {"sequence true", [](auto& r) { r[1]["sequence"] = true; }},
      {"another sensor serial", [](auto& r) { r[3]["sensorSerial"] = "S0000002"; }},
      {"event not a string", [](auto& r) { r[2]["event"] = 2; }},
      {"a second start", [](auto& r) { r[2]["event"] = "link_initialization_started"; }},
      {"a finish before the last line", [](auto& r) { r[3]["event"] = "link_initialization_finished"; }},
      {"no start first", [](auto& r) { r[0]["event"] = "initial_identity"; }},
      {"expected identity lacks a key", [](auto& r) { r[0]["expectedIdentity"].erase("sensorSelfAddressHex"); }},
      {"expected identity has an extra key", [](auto& r) { r[0]["expectedIdentity"]["extra"] = "x"; }},
      {"registry identifier as a string", [](auto& r) { r[0]["expectedIdentity"]["dockRegistryEntryID"] = "4101"; }},
      {"another registry identifier", [](auto& r) { r[0]["expectedIdentity"]["sensorRegistryEntryID"] = 4103; }},
      {"another dock address", [](auto& r) { r[0]["expectedIdentity"]["dockSelfAddressHex"] = "0a0af0050002"; }},
      {"start establishes Ready", [](auto& r) { r[0]["establishesReady"] = true; }},
      {"start permits erase commands as 0",
       [](auto& r) { r[0]["firmwareCalibrationEraseExposureCommandsPermitted"] = 0; }},
      {"no result", [](auto& r) { r.back().erase("result"); }},
      {"other operation", [](auto& r) { result(r)["operation"] = "controlled-link-repair"; }},
      {"schema version true", [](auto& r) { result(r)["schemaVersion"] = true; }},
      {"schema version 2", [](auto& r) { result(r)["schemaVersion"] = 2; }},
      {"not successful", [](auto& r) { result(r)["successful"] = false; }},
      {"initialization not accepted", [](auto& r) { result(r)["initializationAccepted"] = false; }},
      {"sensor readback not verified", [](auto& r) { result(r)["sensorPeerReadbackVerified"] = false; }},
      {"partial pairing possible", [](auto& r) { result(r)["partialPairingPossible"] = true; }},
      {"result establishes Ready", [](auto& r) { result(r)["establishesReady"] = true; }},
      {"a failure", [](auto& r) { result(r)["failure"] = "timeout"; }},
      {"cancellation after the finish",
       [](auto& r) {
         Json cancelled = r[1];
         // The copied record takes the old size as its sequence, which is the next number in a
         // count from 0. Numbering therefore stays unbroken, and what is wrong is that a record
         // follows the finish.
         cancelled["sequence"] = r.size();
         cancelled["event"] = "link_initialization_cancelled";
         r.push_back(cancelled);
       }},
  };
  for (const Case& c : cases) {
    std::vector<Json> records = pairedNow();
    c.change(records);
    EXPECT_FALSE(linkInitializationJournalAccepted(jsonLines(records), expectedIdentity())) << c.name;
  }
}

TEST(LinkJournalCheckTest, ComparesRegistryIdentifiersAsUnsignedNumbers) {
  // This is 2^64 - 1, the largest unsigned 64-bit value. It does not fit a signed 64-bit integer,
  // so a signed reading could not hold it.
  const Json large = protocol::expectedLinkIdentity(approvedLinkPair(), 18'446'744'073'709'551'615u, 4102);
  std::vector<Json> records = pairedNow();
  records[0]["expectedIdentity"] = large;
  EXPECT_TRUE(linkInitializationJournalAccepted(jsonLines(records), large));
  // The large identifier must also not pass for 4101, which shows that the two numbers are really
  // compared.
  EXPECT_FALSE(linkInitializationJournalAccepted(jsonLines(records), expectedIdentity()));

  // A whole number written with a fraction part is the same number.
  std::string text = jsonLines(pairedNow());
  const std::string written = "\"dockRegistryEntryID\":4101";
  // The edit is made in the text so that the number reaches the parser written as 4101.0. If the
  // serialized form ever gained a space after the colon, find would return npos and replace would
  // throw.
  text.replace(text.find(written), written.size(), "\"dockRegistryEntryID\":4101.0");
  EXPECT_TRUE(linkInitializationJournalAccepted(text, expectedIdentity()));
}

TEST(LinkJournalCheckTest, RefusesBrokenLines) {
  const std::string journal = jsonLines(pairedNow());
  // Keeps the line feed with the first line, so first and rest join back into the exact journal
  // and text can be inserted between them.
  const std::string first = journal.substr(0, journal.find('\n') + 1);
  const std::string rest = journal.substr(first.size());
  std::vector<Json> many = pairedNow();
  const Json finished = many.back();
  many.pop_back();
  // Pads the journal to 512 records with sequences 0 to 511 and no finish. The finish was saved
  // and removed beforehand, because it has to be the last line.
  while (many.size() < 512) {
    Json record = many.back();
    record["sequence"] = many.size();
    record["event"] = "io";
    many.push_back(record);
  }
  const auto finishAt = [&finished](std::vector<Json> records) {
    Json last = finished;
    last["sequence"] = records.size();
    records.push_back(last);
    return records;
  };
  std::vector<Json> longLine = pairedNow();
  // The padding alone is 8,192 bytes, so with its key and the other fields the line is longer than
  // that.
  longLine[2]["padding"] = std::string(8192, 'x');

  // Dropping one padding record and adding the finish gives exactly 512 lines, the longest journal
  // accepted. The full list plus a finish gives 513 and is refused.
  EXPECT_TRUE(
      linkInitializationJournalAccepted(jsonLines(finishAt({many.begin(), many.end() - 1})), expectedIdentity()))
      << "512 lines";
  EXPECT_FALSE(linkInitializationJournalAccepted(jsonLines(finishAt(many)), expectedIdentity())) << "513 lines";
  EXPECT_FALSE(linkInitializationJournalAccepted(first, expectedIdentity())) << "one line";
  // Removes just the last line feed; a final line without its end is refused even though its JSON
  // is complete.
  EXPECT_FALSE(linkInitializationJournalAccepted(journal.substr(0, journal.size() - 1), expectedIdentity()))
      << "no final line feed";
  EXPECT_FALSE(linkInitializationJournalAccepted(first + "\n" + rest, expectedIdentity())) << "an empty line";
  EXPECT_FALSE(linkInitializationJournalAccepted(jsonLines(longLine), expectedIdentity())) << "a line of 8,193+";
  EXPECT_FALSE(linkInitializationJournalAccepted(first + "\xff\n" + rest, expectedIdentity())) << "invalid UTF-8";
  EXPECT_FALSE(linkInitializationJournalAccepted("", expectedIdentity())) << "empty";
}

TEST(LinkJournalCheckTest, ReadsTheJournalOnlyAsASmallRegularFile) {
  ostrel::testing::TemporaryFolder folder;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read below.
  std::ofstream(folder / "link-initialize.jsonl", std::ios::binary) << jsonLines(pairedNow());
  EXPECT_TRUE(validateAutomaticLinkInitializationJournalAtURL(folder / "link-initialize.jsonl", expectedIdentity()));
  // The link points to the file just accepted, so the refusal is due to the link and not to the
  // content.
  std::filesystem::create_symlink(folder / "link-initialize.jsonl", folder / "link.jsonl");
  EXPECT_FALSE(validateAutomaticLinkInitializationJournalAtURL(folder / "link.jsonl", expectedIdentity()));
  EXPECT_FALSE(validateAutomaticLinkInitializationJournalAtURL(folder / "missing.jsonl", expectedIdentity()));
}

}  // namespace
}  // namespace ostrel::studio::testing
