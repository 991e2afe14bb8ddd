/*
 * Feeds manifests to two readers, the calibration check and the finder's candidate test, and
 * compares their verdicts with the expected ones. The central test takes a valid fixture, applies
 * one edit from the table in mutations(), and lets judge() put the result beside a payload in a
 * temporary folder and ask both readers. The readers differ on some rules, so each row of the
 * table holds two verdicts. The remaining tests cover broken text, the exact size limit, links and
 * FIFOs, cycle folder names, the facts a candidate yields, and the small value helpers called
 * directly.
 */
#include "imaging/delivery/manifest_rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "synthetic/manifest/valid_manifests.h"
#include "tests/support/file_writing.h"
#include "tests/support/temporary_folder.h"

namespace ostrel {
namespace {

using testing::TemporaryFolder;
using testing::writeFile;

// Failure messages print the value as a number: 0 is Wireless, 1 is Docked, 2 is WirelessStored.
// Reordering the enumerators changes what those messages say.
enum class Kind { Wireless, Docked, WirelessStored };

// The text is 23 bytes long, and the byte-count rows of the table lean on that: size() + 1 gives
// 24, and the literal 23.5 is the true size plus a fraction.
const std::string kPayload = "synthetic payload bytes";

// Returns a new object on each call, so a test may edit the result without affecting later cases.
Json validManifest(Kind kind) {
  switch (kind) {
    case Kind::Wireless:
      return fixtures::validWirelessManifest(asBytes(kPayload));
    case Kind::Docked:
      return fixtures::validDockedManifest(asBytes(kPayload));
    case Kind::WirelessStored:
      return fixtures::validWirelessStoredManifest(asBytes(kPayload));
  }
  // Reached only for a value outside the enumerators; it keeps a return on every path.
  return {};
}

// Both readers on one manifest: the calibration check through a real cycle
// folder, the finder test on the same bytes for the folder "capture".
struct Verdicts {
  bool calibration;
  bool finder;
  // What the calibration check wrote to its output parameter. The finder's facts are not kept
  // here, only whether there were any.
  std::string serial;
};

// The two readers get the same manifest by different routes: the calibration check receives a
// payload path and must find manifest.json beside it, while the finder receives the bytes
// directly. The text is written unchanged, so callers may pass something that is not valid JSON.
Verdicts judge(const std::string& manifestText, std::string_view payload = kPayload) {
  TemporaryFolder folder;
  writeFile(folder / "manifest.json", manifestText);
  writeFile(folder / "image-payload.bin", payload);
  Verdicts verdicts{};
  // A non-empty start value shows whether a refusal clears the output. With an empty start, an
  // untouched string would look the same as a cleared one.
  verdicts.serial = "stale";
  verdicts.calibration = OstrelStudioManifestAllowsExperimentalCalibration(folder / "image-payload.bin",
                                                                           asBytes(payload), &verdicts.serial);
  // Index 1 belongs to the folder name "capture", the one name for which a manifest may leave out
  // both captureIndex and captureDirectory.
  verdicts.finder = OstrelFinderManifestCandidate(asBytes(manifestText), 1, "capture").has_value();
  return verdicts;
}

// Indents by two spaces, so the text is longer than that of a plain dump(). Tests that count bytes
// have to pass a string instead.
Verdicts judge(const Json& manifest) { return judge(manifest.dump(2)); }

// The baseline for the mutation table: a refusal there can be put down to the edit only because
// the unedited manifests pass both readers.
TEST(ManifestRules, ThreeValidManifestsPassBothReaders) {
  for (Kind kind : {Kind::Wireless, Kind::Docked, Kind::WirelessStored}) {
    const Verdicts verdicts = judge(validManifest(kind));
    EXPECT_TRUE(verdicts.calibration) << static_cast<int>(kind);
    EXPECT_TRUE(verdicts.finder) << static_cast<int>(kind);
    EXPECT_EQ(verdicts.serial, "S1234567");
  }
}

// One edit with the verdict each reader must give for every kind listed. An edit whose outcome
// depends on the kind needs separate rows: the transport word "carrier-pigeon" is accepted for
// Wireless but refused for WirelessStored.
struct Mutation {
  const char* name;
  std::vector<Kind> kinds;
  // Changes the manifest in place. Assigning to an absent key adds it, so a row can also introduce
  // a field that the fixture lacks.
  std::function<void(Json&)> change;
  bool calibration;  // expected verdict of the calibration check
  bool finder;       // expected verdict of the finder's candidate test
};

const std::vector<Kind> kAll = {Kind::Wireless, Kind::Docked, Kind::WirelessStored};
// The kinds that must carry a sent stored-image request. The finder dates them by retrievedAtUTC,
// and both readers refuse them if they also state capturedAtUTC.
const std::vector<Kind> kStored = {Kind::Docked, Kind::WirelessStored};

// Erasing an absent key does nothing and raises no error, so a row that uses this tests an absence
// only if the fixture sets the key.
void erase(Json& m, const char* key) { m.erase(key); }

// Built on the first call and then shared by reference. The rows hold edits rather than edited
// manifests, so their order has no effect on the verdicts.
const std::vector<Mutation>& mutations() {
  // The rows fix how strictly types are read. For sensorErrorDetected a numeric zero counts as
  // false, so 0.0 and -0.0 pass, but "cancelled" must be a boolean and 0 is refused. Whole-valued
  // floats pass as integers, so schemaVersion 1.0 is accepted while true and "1" are not. Absence
  // is judged by field: "successful" may be missing, payloadStructureComplete may not.
  static const std::vector<Mutation> table = {
      {"successful missing", kAll, [](Json& m) { erase(m, "successful"); }, true, true},
      {"successful false", kAll, [](Json& m) { m["successful"] = false; }, false, false},
      {"successful as number 1", kAll, [](Json& m) { m["successful"] = 1; }, false, false},
      {"sensor error number 0.0", kAll, [](Json& m) { m["sensorErrorDetected"] = 0.0; }, true, true},
      {"sensor error -0.0", kAll, [](Json& m) { m["sensorErrorDetected"] = -0.0; }, true, true},
      {"sensor error number 1", kAll, [](Json& m) { m["sensorErrorDetected"] = 1; }, false, false},
      {"sensor error true", kAll, [](Json& m) { m["sensorErrorDetected"] = true; }, false, false},
      {"sensor error string", kAll, [](Json& m) { m["sensorErrorDetected"] = "false"; }, false, false},
      {"sensor error null", kAll, [](Json& m) { m["sensorErrorDetected"] = nullptr; }, false, false},
      {"sensor error missing", kAll, [](Json& m) { erase(m, "sensorErrorDetected"); }, false, false},
      {"command error 0.5", kAll, [](Json& m) { m["commandChannelErrorDetected"] = 0.5; }, false, false},
      {"evidencePersisted as 1", kAll, [](Json& m) { m["evidencePersisted"] = 1; }, false, false},
      {"evidencePersisted false", kAll, [](Json& m) { m["evidencePersisted"] = false; }, false, false},
      {"payloadStructureComplete missing", kAll, [](Json& m) { erase(m, "payloadStructureComplete"); }, false, false},
      {"independent failure", kAll, [](Json& m) { m["independentFailureDetected"] = true; }, false, false},
      {"cancelled", kAll, [](Json& m) { m["cancelled"] = true; }, false, false},
      {"cancelled as 0", kAll, [](Json& m) { m["cancelled"] = 0; }, false, false},
      {"schemaVersion 1.0", kAll, [](Json& m) { m["schemaVersion"] = 1.0; }, true, true},
      {"schemaVersion 2", kAll, [](Json& m) { m["schemaVersion"] = 2; }, false, false},
      {"schemaVersion true", kAll, [](Json& m) { m["schemaVersion"] = true; }, false, false},
      {"schemaVersion string", kAll, [](Json& m) { m["schemaVersion"] = "1"; }, false, false},
      {"missing terminal, grace", kAll,
       [](Json& m) {
         // This outcome and terminalSeen have to agree. The next row sets the outcome alone, and
         // both readers refuse it.
         m["outcome"] = "complete_payload_missing_transport_terminal";
         m["terminalSeen"] = false;
       },
       true, true},
      {"missing terminal but terminal seen", kAll,
       [](Json& m) { m["outcome"] = "complete_payload_missing_transport_terminal"; }, false, false},
      {"missing terminal without grace", kAll,
       [](Json& m) {
         // The same edit as in the accepted row, plus payloadGraceSatisfied set to false, so that
         // field alone turns the verdict.
         m["outcome"] = "complete_payload_missing_transport_terminal";
         m["terminalSeen"] = false;
         m["payloadGraceSatisfied"] = false;
       },
       false, false},
      {"complete without terminal", kAll, [](Json& m) { m["terminalSeen"] = false; }, false, false},
      {"outcome failed", kAll, [](Json& m) { m["outcome"] = "failed"; }, false, false},
      {"unknown operation", kAll, [](Json& m) { m["operation"] = "native-macos-image-decode"; }, false, false},
      {"files with 17 entries", kAll,
       [](Json& m) {
         // The 17 in the row's name includes the fixture's own entries. This row adds 14 and the
         // next one adds 13, so the pair lies on either side of the limit of 16.
         for (int i = 0; i < 14; ++i) m["files"].push_back("extra-" + std::to_string(i));
       },
       false, false},
      {"files with 16 entries", kAll,
       [](Json& m) {
         for (int i = 0; i < 13; ++i) m["files"].push_back("extra-" + std::to_string(i));
       },
       true, true},
      {"files without payload", kAll, [](Json& m) { m["files"] = {"events.jsonl"}; }, false, false},
      {"files not an array", kAll, [](Json& m) { m["files"] = "image-payload.bin"; }, false, false},
      {"upper-case digest", kAll,
       [](Json& m) {
         // Only the letter case changes, so the text still spells the same hash value. The finder
         // refuses it too, although it never compares the digest with the payload: the lower-case
         // form is a rule of its own.
         std::string digest = m["imagePayloadSha256"];
         // toupper is undefined for negative values other than EOF, hence the cast to unsigned
         // char before the call.
         for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         m["imagePayloadSha256"] = digest;
       },
       false, false},
      // The finder does not compare the payload; only the calibration check does.
      {"digest of other bytes", kAll, [](Json& m) { m["imagePayloadSha256"] = lowercaseSHA256Hex(asBytes("other")); },
       false, true},
      {"byte count off by one", kAll, [](Json& m) { m["imagePayloadBytes"] = kPayload.size() + 1; }, false, true},
      {"byte count as float", kAll, [](Json& m) { m["imagePayloadBytes"] = static_cast<double>(kPayload.size()); },
       true, true},
      {"byte count as string", kAll, [](Json& m) { m["imagePayloadBytes"] = std::to_string(kPayload.size()); }, false,
       false},
      {"byte count fractional", kAll, [](Json& m) { m["imagePayloadBytes"] = 23.5; }, false, false},
      {"byte count above 16 MiB", kAll, [](Json& m) { m["imagePayloadBytes"] = 16777217; }, false, false},
      // Only the calibration check reads the device and identity source.
      {"serial lower-case s", kAll, [](Json& m) { m["device"]["sensorSerial"] = "s1234567"; }, false, true},
      {"serial six digits", kAll, [](Json& m) { m["device"]["sensorSerial"] = "S123456"; }, false, true},
      {"serial eight digits", kAll, [](Json& m) { m["device"]["sensorSerial"] = "S12345678"; }, false, true},
      {"serial non-ASCII digit", kAll, [](Json& m) { m["device"]["sensorSerial"] = "S123456\xd9\xa1"; }, false, true},
      {"device missing", kAll, [](Json& m) { erase(m, "device"); }, false, true},
      {"identity source empty", kAll, [](Json& m) { m["identitySource"] = ""; }, false, true},
      {"identity source number", kAll, [](Json& m) { m["identitySource"] = 3; }, false, true},
      // Operation rule.
      {"wireless claims docked transport",
       {Kind::Wireless},
       [](Json& m) { m["storedImageTransport"] = "docked-usb"; },
       false,
       false},
      {"wireless capture with other transport word",
       {Kind::Wireless},
       [](Json& m) { m["storedImageTransport"] = "carrier-pigeon"; },
       true,
       true},
      {"stored retrieval with other transport word",
       {Kind::WirelessStored},
       [](Json& m) { m["storedImageTransport"] = "carrier-pigeon"; },
       false,
       false},
      {"stored retrieval with wireless transport",
       {Kind::WirelessStored},
       [](Json& m) { m["storedImageTransport"] = "wireless"; },
       true,
       true},
      {"docked with other source", {Kind::Docked}, [](Json& m) { m["acquisitionSource"] = "exposure"; }, false, false},
      {"docked with wireless transport",
       {Kind::Docked},
       [](Json& m) { m["storedImageTransport"] = "wireless"; },
       false,
       false},
      // Stored-image rule.
      {"stored retrieval with capture time", kStored, [](Json& m) { m["capturedAtUTC"] = "2026-12-16T10:00:00Z"; },
       false, false},
      {"request not sent", kStored, [](Json& m) { m["storedImageRequestSent"] = false; }, false, false},
      {"unexpected exposure", kStored, [](Json& m) { m["unexpectedExposureObserved"] = true; }, false, false},
      {"unexpected exposure missing", kStored, [](Json& m) { erase(m, "unexpectedExposureObserved"); }, false, false},
      {"original time known", kStored, [](Json& m) { m["originalCaptureTimeKnown"] = true; }, false, false},
      {"docked request not attempted",
       {Kind::Docked},
       [](Json& m) { m["storedImageRequestAttempted"] = false; },
       false,
       false},
      {"docked without acceptance evidence",
       {Kind::Docked},
       [](Json& m) { erase(m, "acceptanceEvidence"); },
       false,
       false},
      {"wireless stored not accepted",
       {Kind::WirelessStored},
       [](Json& m) { m["storedImageRequestAccepted"] = false; },
       false,
       false},
      // The calibration check reads "attempted" of a wireless retrieval only
      // when the transport is named; the finder never reads it.
      {"wireless stored, named transport, not attempted",
       {Kind::WirelessStored},
       [](Json& m) {
         m["storedImageTransport"] = "wireless";
         m["storedImageRequestAttempted"] = false;
       },
       false,
       true},
      {"wireless stored, no transport, not attempted",
       {Kind::WirelessStored},
       [](Json& m) { m["storedImageRequestAttempted"] = false; },
       true,
       true},
      // Capture time is read by the finder only.
      {"time with milliseconds",
       {Kind::Wireless},
       [](Json& m) { m["capturedAtUTC"] = "2026-12-16T10:00:00.000Z"; },
       true,
       false},
      {"time with offset",
       {Kind::Wireless},
       [](Json& m) { m["capturedAtUTC"] = "2026-12-16T10:00:00+00:00"; },
       true,
       false},
      {"time with a space",
       {Kind::Wireless},
       [](Json& m) { m["capturedAtUTC"] = "2026-12-16 10:00:00Z"; },
       true,
       false},
      {"time missing", {Kind::Wireless}, [](Json& m) { erase(m, "capturedAtUTC"); }, true, false},
      {"retrieval time missing", kStored, [](Json& m) { erase(m, "retrievedAtUTC"); }, true, false},
  };
  return table;
}

TEST(ManifestRules, MutationsAreJudgedByBothReaders) {
  for (const Mutation& mutation : mutations()) {
    for (Kind kind : mutation.kinds) {
      // A new manifest for each pass. Otherwise the edits would pile up, and a refusal could come
      // from an earlier row's field.
      Json manifest = validManifest(kind);
      mutation.change(manifest);
      const Verdicts verdicts = judge(manifest);
      EXPECT_EQ(verdicts.calibration, mutation.calibration) << mutation.name << " kind " << static_cast<int>(kind);
      EXPECT_EQ(verdicts.finder, mutation.finder) << mutation.name << " kind " << static_cast<int>(kind);
      // A refusal must also wipe the serial, which judge() had set to "stale", so that a caller is
      // not left holding an old one.
      if (!verdicts.calibration) {
        EXPECT_EQ(verdicts.serial, "") << mutation.name;
      }
    }
  }
}

TEST(ManifestRules, UnreadableManifestTextIsRejected) {
  // Compact text, so its last character is the closing brace. Cutting that off truncates the
  // object; the invalid UTF-8 case then appends a member as raw text and closes the object again,
  // so the 0xFF byte never passes through Json.
  const std::string valid = validManifest(Kind::Wireless).dump();
  // Strings that hold a NUL byte need an explicit length, because a plain literal would end at the
  // first NUL. For "\0garbage{" that is 1 + 7 + 1 = 9 bytes.
  const std::vector<std::string> texts = {
      "",                                                      // empty file
      "[1, 2]",                                                // not an object
      valid.substr(0, valid.size() - 1),                       // truncated
      "{\"schemaVersion\": 1, \"schemaVersion\": 1}",          // duplicate key
      valid.substr(0, valid.size() - 1) + ",\"x\":\"\xff\"}",  // invalid UTF-8
      valid + std::string("\0garbage{", 9),                    // bytes after a NUL byte
      valid + std::string(1, '\0'),                            // a NUL byte alone after it
      std::string(1, '\0') + valid,                            // a NUL byte before it
  };
  for (const std::string& text : texts) {
    const Verdicts verdicts = judge(text);
    // The message carries the length instead of the text, which may contain NUL bytes or invalid
    // UTF-8.
    EXPECT_FALSE(verdicts.calibration) << text.size();
    EXPECT_FALSE(verdicts.finder) << text.size();
  }
}

TEST(ManifestRules, ManifestSizeLimitIsExact) {
  Json manifest = validManifest(Kind::Wireless);
  manifest["padding"] = "";
  // Measured with the key present and its value empty, so the quotes, colon and comma are already
  // counted. Each 'x' then adds exactly one byte, and 262,144 - base of them fill the text to the
  // largest accepted size.
  const std::size_t base = manifest.dump().size();
  manifest["padding"] = std::string(262'144 - base, 'x');
  EXPECT_EQ(manifest.dump().size(), 262'144u);
  // Passes the compact string. judge(manifest) would indent the text and push it over the limit.
  EXPECT_TRUE(judge(manifest.dump()).calibration);
  EXPECT_TRUE(judge(manifest.dump()).finder);
  manifest["padding"] = std::string(262'145 - base, 'x');
  EXPECT_FALSE(judge(manifest.dump()).calibration);
  EXPECT_FALSE(judge(manifest.dump()).finder);
}

TEST(ManifestRules, CalibrationCheckRefusesBeforeReadingAnyFile) {
  TemporaryFolder folder;
  writeFile(folder / "manifest.json", validManifest(Kind::Wireless).dump());
  // The folder never gets a file called image-payload.bin, yet the last call succeeds. The check
  // therefore uses that path for its name and folder, and takes the payload from the bytes it is
  // given.
  writeFile(folder / "payload.bin", kPayload);
  std::string serial = "stale";
  // Refused for the file name alone: the manifest beside it is valid and the bytes match it.
  EXPECT_FALSE(OstrelStudioManifestAllowsExperimentalCalibration(folder / "payload.bin", asBytes(kPayload), &serial));
  EXPECT_EQ(serial, "");
  // The name is right here, but an empty payload is refused.
  EXPECT_FALSE(OstrelStudioManifestAllowsExperimentalCalibration(folder / "image-payload.bin", {}, &serial));
  EXPECT_TRUE(
      OstrelStudioManifestAllowsExperimentalCalibration(folder / "image-payload.bin", asBytes(kPayload), nullptr));
}

TEST(ManifestRules, CalibrationCheckRefusesPlantedManifests) {
  TemporaryFolder folder;
  // The same text passes as a regular manifest.json, so the refusal is due to the link.
  writeFile(folder / "real.json", validManifest(Kind::Wireless).dump());
  std::filesystem::create_symlink(folder / "real.json", folder / "manifest.json");
  EXPECT_FALSE(
      OstrelStudioManifestAllowsExperimentalCalibration(folder / "image-payload.bin", asBytes(kPayload), nullptr));

  TemporaryFolder fifoFolder;
  // If this failed, the folder would have no manifest at all and the refusal below would prove
  // nothing about FIFOs.
  ASSERT_EQ(::mkfifo((fifoFolder / "manifest.json").c_str(), 0600), 0);
  // Must return at once rather than wait for a writer.
  EXPECT_FALSE(
      OstrelStudioManifestAllowsExperimentalCalibration(fifoFolder / "image-payload.bin", asBytes(kPayload), nullptr));
}

// The plain folder has index 1: its manifest leaves out both keys or gives 1 and ".", and one key
// alone is refused. A numbered folder needs both keys, with its own name as the directory and an
// index equal to the one passed in. For index 2, the values 2 and 2.0 match, while 2.5, "2" and 3
// do not.
TEST(ManifestRules, FinderMatchesCycleFolderNames) {
  struct Case {
    const char* folder;
    std::uint64_t index;
    Json captureIndex;  // null: key absent
    Json captureDirectory;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"capture", 1, nullptr, nullptr, true},
      {"capture", 1, 1, ".", true},
      {"capture", 1, 1, "capture", false},
      {"capture", 1, 1, nullptr, false},
      {"capture", 1, nullptr, ".", false},
      {"capture-000002", 2, 2, "capture-000002", true},
      {"capture-000002", 2, 2.0, "capture-000002", true},
      {"capture-000002", 2, 2.5, "capture-000002", false},
      {"capture-000002", 2, "2", "capture-000002", false},
      {"capture-000002", 2, 3, "capture-000002", false},
      {"capture-000002", 2, 2, ".", false},
      {"capture-000002", 2, nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    Json manifest = validManifest(Kind::Wireless);
    // Storing the null would put the key into the text with a null value, which is not the same as
    // leaving it out.
    if (!c.captureIndex.is_null()) manifest["captureIndex"] = c.captureIndex;
    if (!c.captureDirectory.is_null()) manifest["captureDirectory"] = c.captureDirectory;
    const std::string text = manifest.dump();
    EXPECT_EQ(OstrelFinderManifestCandidate(asBytes(text), c.index, c.folder).has_value(), c.accepted)
        << c.folder << " " << c.captureIndex << " " << c.captureDirectory;
  }
}

TEST(ManifestRules, FinderYieldsTheCandidateFacts) {
  // A docked manifest may not state capturedAtUTC, so the capturedAt checked below comes from
  // retrievedAtUTC.
  const std::string text = validManifest(Kind::Docked).dump();
  const auto facts = OstrelFinderManifestCandidate(asBytes(text), 1, "capture");
  ASSERT_TRUE(facts);
  // That is 20,803 days of 86,400 seconds since 1970-01-01, plus 36,000 seconds for ten hours.
  EXPECT_EQ(facts->capturedAt, 1797415200);  // 2026-12-16T10:00:00Z
  // The call receives no payload, so this size and the payload digest are what the manifest
  // claims. manifestSHA256 describes the exact bytes passed in.
  EXPECT_EQ(facts->payloadBytes, kPayload.size());
  EXPECT_EQ(facts->payloadSHA256, lowercaseSHA256Hex(asBytes(kPayload)));
  EXPECT_EQ(facts->manifestSHA256, lowercaseSHA256Hex(asBytes(text)));
}

TEST(ManifestRules, StoredImageTransportOfProgressRecords) {
  // These two flags are enough for "wireless". The record names no transport and lacks
  // storedImageRequestAttempted and unexpectedExposureObserved; the edits below show that the
  // latter two still cause a refusal when present with the wrong value.
  const Json wireless = {{"storedImageRequestSent", true}, {"storedImageRequestAccepted", true}};
  EXPECT_TRUE(storedImageTransportAccepted(wireless, "wireless"));
  EXPECT_FALSE(storedImageTransportAccepted(wireless, "docked-usb"));
  EXPECT_FALSE(storedImageTransportAccepted(wireless, "usb"));

  Json attemptedFalse = wireless;
  attemptedFalse["storedImageRequestAttempted"] = false;
  EXPECT_FALSE(storedImageTransportAccepted(attemptedFalse, "wireless"));
  Json exposure = wireless;
  exposure["unexpectedExposureObserved"] = true;
  EXPECT_FALSE(storedImageTransportAccepted(exposure, "wireless"));
  Json acceptedAsNumber = wireless;
  acceptedAsNumber["storedImageRequestAccepted"] = 1;
  EXPECT_FALSE(storedImageTransportAccepted(acceptedAsNumber, "wireless"));

  Json docked = {{"storedImageTransport", "docked-usb"},
                 {"storedImageRequestAttempted", true},
                 {"storedImageRequestSent", true},
                 {"acceptanceEvidence", "transport-write-and-complete-payload"}};
  EXPECT_FALSE(storedImageTransportAccepted(docked, "docked-usb"));  // "unexpectedExposureObserved" is required
  docked["unexpectedExposureObserved"] = false;
  EXPECT_TRUE(storedImageTransportAccepted(docked, "docked-usb"));
  // As a wireless record this fails twice over: it names the other transport and has no
  // storedImageRequestAccepted.
  EXPECT_FALSE(storedImageTransportAccepted(docked, "wireless"));
}

TEST(ManifestRules, ValueTests) {
  // A valid serial is an upper-case S and seven digits. The rejected values have six digits,
  // another first letter, a letter at the end, or are not strings.
  const Json serial = "S0000000";
  EXPECT_TRUE(isValidSensorSerial(&serial));
  const Json notSerials[] = {Json("S000000"), Json("T0000000"), Json("S000000a"), Json(1234567), Json(nullptr)};
  for (const Json& value : notSerials) EXPECT_FALSE(isValidSensorSerial(&value)) << value;
  // A null pointer is permitted input and gives false.
  EXPECT_FALSE(isValidSensorSerial(static_cast<const Json*>(nullptr)));

  // A double holds 16777217 exactly, so "over" really is one above the bound and is not rounded
  // down into the range. NaN cannot be written in JSON text, so it can be tested only on a value
  // built in memory.
  const Json max = 16777216, over = 16777217.0, negative = -1, flag = true, nan = std::nan("");
  EXPECT_TRUE(isWholeNumberInRange(&max, 1, 16777216));
  EXPECT_FALSE(isWholeNumberInRange(&over, 1, 16777216));
  EXPECT_FALSE(isWholeNumberInRange(&negative, 0, 5));
  EXPECT_FALSE(isWholeNumberInRange(&flag, 0, 5));
  EXPECT_FALSE(isWholeNumberInRange(&nan, 0, 5));
}

}  // namespace
}  // namespace ostrel
