// The identity document check: each rule of the document, the snapshot it is
// checked against, and the safe read of the file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>

#include "common/json.h"
#include "imaging/calibration/calibration_profile.h"
#include "studio/supervision/identity_document_check.h"
#include "tests/studio/control/docked_snapshot.h"
#include "tests/studio/support/receiver_fixtures.h"
#include "tests/support/temporary_folder.h"

namespace ostrel::studio::testing {
namespace {

// Pins down when an identity document counts as proof of a sensor's serial. The first test changes
// one thing at a time in a valid document and expects a named fault from `identityDocumentFault`,
// and a serial from `verifiedProtocolSerial` exactly when there is no fault. The second keeps the
// document valid and varies the dock snapshot instead. The third covers the step before both,
// reading the document from disk, where whatever is refused comes back as no document.
struct DocumentCase {
  const char* name;
  std::function<void(Json&)> change;
  IdentityDocumentFault fault;
};

TEST(IdentityDocumentCheckTest, EachRuleOfTheDocumentRefusesItsMutation) {
  // Rows pin the JSON type as well as the value. Schema version 1.0 passes as 1, while `true` and
  // "1" do not; the two flags must be real booleans, so 0 does not stand for false nor 1 for true.
  const DocumentCase cases[] = {
      {"as written", [](Json&) {}, IdentityDocumentFault::None},
      {"other keys are ignored",
       [](Json& d) {
         // One key is dropped and an unknown one added, and the document still passes: neither an
         // absent time nor an extra key is a fault.
         d.erase("capturedAtUTC");
         d["extra"] = 1;
       },
       IdentityDocumentFault::None},
      {"schema version true", [](Json& d) { d["schemaVersion"] = true; }, IdentityDocumentFault::SchemaVersion},
      {"schema version 2", [](Json& d) { d["schemaVersion"] = 2; }, IdentityDocumentFault::SchemaVersion},
      {"schema version string", [](Json& d) { d["schemaVersion"] = "1"; }, IdentityDocumentFault::SchemaVersion},
      {"schema version 1.0", [](Json& d) { d["schemaVersion"] = 1.0; }, IdentityDocumentFault::None},
      {"no schema version", [](Json& d) { d.erase("schemaVersion"); }, IdentityDocumentFault::SchemaVersion},
      {"other operation", [](Json& d) { d["operation"] = "private-trace-verified-sensor-identitY"; },
       IdentityDocumentFault::Operation},
      {"device not an object", [](Json& d) { d["device"] = Json::array(); }, IdentityDocumentFault::Device},
      {"serial of nine", [](Json& d) { d["device"]["sensorSerial"] = "S00000001"; },
       IdentityDocumentFault::SensorSerial},
      {"serial with lower-case s", [](Json& d) { d["device"]["sensorSerial"] = "s0000001"; },
       IdentityDocumentFault::SensorSerial},
      {"serial with another letter", [](Json& d) { d["device"]["sensorSerial"] = "T0000001"; },
       IdentityDocumentFault::SensorSerial},
      {"serial with a letter among the digits", [](Json& d) { d["device"]["sensorSerial"] = "S00000A1"; },
       IdentityDocumentFault::SensorSerial},
      {"serial as a number", [](Json& d) { d["device"]["sensorSerial"] = 1; }, IdentityDocumentFault::SensorSerial},
      {"another sensor's USB serial", [](Json& d) { d["device"]["usbSerial"] = "OSTSENSOR002"; },
       IdentityDocumentFault::USBSerial},
      {"USB serial in other case", [](Json& d) { d["device"]["usbSerial"] = "ostsensor0001"; },
       IdentityDocumentFault::USBSerial},
      {"vendor in lower case", [](Json& d) { d["device"]["vendorID"] = "0x0a0a"; }, IdentityDocumentFault::VendorID},
      {"the dock's product", [](Json& d) { d["device"]["productID"] = "0xF005"; }, IdentityDocumentFault::ProductID},
      {"other role", [](Json& d) { d["device"]["role"] = "dock"; }, IdentityDocumentFault::Role},
      {"mutating commands sent as 0", [](Json& d) { d["knownMutatingCommandsSent"] = 0; },
       IdentityDocumentFault::KnownMutatingCommandsSent},
      {"mutating commands sent", [](Json& d) { d["knownMutatingCommandsSent"] = true; },
       IdentityDocumentFault::KnownMutatingCommandsSent},
      {"idle not restored", [](Json& d) { d["usbIdleRestored"] = false; }, IdentityDocumentFault::USBIdleRestored},
      {"idle restored as 1", [](Json& d) { d["usbIdleRestored"] = 1; }, IdentityDocumentFault::USBIdleRestored},
  };
  for (const DocumentCase& c : cases) {
    // Built afresh for each row, so one row's change cannot cause the fault seen in the next.
    Json document = identityDocument();
    c.change(document);
    EXPECT_EQ(identityDocumentFault(document, "OSTSENSOR001"), c.fault) << c.name;
    // The same document goes through the full check with a good snapshot, so a rule enforced in
    // only one of the two functions shows up here.
    EXPECT_EQ(verifiedProtocolSerial(document, dockedSnapshot()).has_value(), c.fault == IdentityDocumentFault::None)
        << c.name;
  }
}

TEST(IdentityDocumentCheckTest, YieldsTheSerialOnlyForAnEligibleSnapshotWithTwoIdentifiers) {
  // The accepted pair comes first: the refusals below each change one side of it.
  EXPECT_EQ(verifiedProtocolSerial(identityDocument(), dockedSnapshot()), "S0000001");
  EXPECT_EQ(verifiedProtocolSerial(std::nullopt, dockedSnapshot()), std::nullopt);
  EXPECT_EQ(verifiedProtocolSerial(Json::array(), dockedSnapshot()), std::nullopt);

  OstrelDockPresenceSnapshot unsettled = dockedSnapshot();
  unsettled.settled = false;
  OstrelDockPresenceSnapshot twoSensors = dockedSnapshot();
  // The second sensor is a copy of the first, and the state is set by hand because adding to the
  // list does not change it.
  twoSensors.sensors.push_back(twoSensors.sensors.front());
  twoSensors.state = OstrelDockPresenceState::Ambiguous;
  // Each snapshot breaks one condition. The registry entry IDs, for example, must both be non-zero
  // and must differ, so 4102 for dock and sensor alike is refused.
  const OstrelDockPresenceSnapshot snapshots[] = {
      unsettled,
      twoSensors,
      dockedSnapshot({.dockRegistryEntryID = 4102, .sensorRegistryEntryID = 4102}),
      dockedSnapshot({.dockRegistryEntryID = 0}),
      dockedSnapshot({.sensorRegistryEntryID = 0}),
      dockedSnapshot({.sensorUSBSerial = ""}),
  };
  for (const OstrelDockPresenceSnapshot& snapshot : snapshots) {
    EXPECT_EQ(verifiedProtocolSerial(identityDocument(), snapshot), std::nullopt);
  }
}

TEST(IdentityDocumentCheckTest, ReadsOnlyASmallRegularFileHoldingAnObject) {
  ostrel::testing::TemporaryFolder folder;
  const auto write = [&](const std::string& name, const std::string& text) {
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before its path is returned. Binary mode keeps the byte count exact for the limit checks.
    std::ofstream(folder / name, std::ios::binary) << text;
    return folder / name;
  };
  const std::string document = identityDocument().dump();
  EXPECT_EQ(readAutomaticIdentityAtURL(write("identity.json", document)), identityDocument());

  // The link points at the file that was just read successfully, so only its being a link can
  // explain the refusal.
  std::filesystem::create_symlink(folder / "identity.json", folder / "link.json");
  EXPECT_EQ(readAutomaticIdentityAtURL(folder / "link.json"), std::nullopt);
  EXPECT_EQ(readAutomaticIdentityAtURL(folder / "missing.json"), std::nullopt);
  EXPECT_EQ(readAutomaticIdentityAtURL(write("empty.json", "")), std::nullopt);
  EXPECT_EQ(readAutomaticIdentityAtURL(write("array.json", "[1]")), std::nullopt);
  // Trailing spaces are valid JSON, so size is the only reason to refuse this file: it exceeds the
  // limit by the length of the document.
  EXPECT_EQ(readAutomaticIdentityAtURL(write("large.json", document + std::string(kIdentityDocumentByteLimit, ' '))),
            std::nullopt);
  // Pads to exactly the limit, which is still accepted. The document itself must be shorter than
  // the limit, or the unsigned subtraction would wrap.
  const std::string padded = document + std::string(kIdentityDocumentByteLimit - document.size(), ' ');
  EXPECT_EQ(readAutomaticIdentityAtURL(write("limit.json", padded)), identityDocument());
  // Opening a FIFO for plain reading blocks until a writer appears, so a reader that did so would
  // hang here. The assertion matters because a FIFO that was never made would also read as no
  // document.
  ASSERT_EQ(::mkfifo((folder / "fifo.json").c_str(), 0600), 0);
  EXPECT_EQ(readAutomaticIdentityAtURL(folder / "fifo.json"), std::nullopt);
}

}  // namespace
}  // namespace ostrel::studio::testing
