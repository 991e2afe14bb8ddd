/*
 * Compares the manifest built for a docked retrieval with one spelled out by hand. A settled
 * record and a set of facts go into the builder, and the same record is the base of the expected
 * result. Whole documents are compared, so a missing key, an extra key or a changed value fails
 * the test. The last test covers how a number of seconds is written.
 */
#include "receiver/records/evidence_manifest.h"

#include <string>

#include <gtest/gtest.h>

namespace ostrel::receiver {
namespace {

constexpr const char* kFinishedAt = "2026-03-05T14:07:09Z";

// A settled retrieval record as the docked retrieval hands it over.
Json retrievalRecord(bool successful) {
  return {{"acquisitionSource", "sensor-memory-retrieval"},
          {"storedImageTransport", "docked-usb"},
          {"successful", successful},
          {"outcome", successful ? "complete" : "failed"},
          {"evidencePersisted", true},
          {"imagePayloadBytes", 12}};
}

// The three digests are short but different, so a builder that swapped two of them would be
// noticed.
DockedRetrievalManifestFacts retrievalFacts() {
  DockedRetrievalManifestFacts facts;
  facts.retrievalFinishedAtUTC = kFinishedAt;
  facts.sensorSerial = "S0000001";
  facts.sensorUSBSerial = "OSTSENSOR001";
  facts.dockUSBSerial = "unavailable";
  facts.identitySource = "/private/identity.json";
  facts.imagePayloadSha256 = "aa";
  facts.endpointStreamSha256 = "bb";
  facts.commandEndpointSha256 = "cc";
  facts.usbReadDiagnostics = {{"reads", 3}};
  facts.files = {"image-payload.bin", "events.jsonl"};
  facts.error = "";
  return facts;
}

// The docked retrieval's manifest, written out key by key as readers expect
// it: the record's keys, then the provenance, device, USB and digest keys.
Json expectedRetrievalManifest(bool successful) {
  Json manifest = retrievalRecord(successful);
  // None of these keys occurs in the record, so the update only adds and every record key must
  // survive unchanged. The build revision is asked from the same function the builder's header
  // offers, which keeps the test independent of the build.
  manifest.update(
      Json{{"schemaVersion", 1},
           {"operation", "native-macos-docked-stored-image-retrieval"},
           {"buildRevision", evidenceBuildRevision()},
           {"retrievalFinishedAtUTC", kFinishedAt},
           {"originalCaptureTimeKnown", false},
           {"device",
            {{"sensorSerial", "S0000001"}, {"sensorUSBSerial", "OSTSENSOR001"}, {"dockUSBSerial", "unavailable"}}},
           {"identitySource", "/private/identity.json"},
           {"interfaceNumber", 5},
           {"alternateSetting", 1},
           {"productID", "0xF006"},
           {"continuousPassiveReception", false},
           {"imagePayloadSha256", "aa"},
           {"endpointStreamSha256", "bb"},
           {"commandEndpointSha256", "cc"},
           {"usbReadDiagnostics", {{"reads", 3}}},
           {"firmwareUpdateCommandSent", false},
           {"resetPairEraseCommandsSent", false},
           {"exposureTriggerCommandSent", false},
           {"cleanupCommand0x06Sent", false},
           {"outboundCancellationCommandSent", false},
           {"files", {"image-payload.bin", "events.jsonl"}},
           {"error", ""}});
  // Only a successful retrieval has this key, with the finishing time as its value. A failed one
  // must lack the key altogether, not hold null or an empty text.
  if (successful) manifest["retrievedAtUTC"] = kFinishedAt;
  return manifest;
}

TEST(EvidenceManifestTest, DockedRetrievalManifestStatesTheRecordAndItsProvenance) {
  for (const bool successful : {true, false}) {
    SCOPED_TRACE(successful ? "successful" : "failed");
    EXPECT_EQ(buildDockedRetrievalManifest(retrievalRecord(successful), retrievalFacts()),
              expectedRetrievalManifest(successful));
  }
}

TEST(EvidenceManifestTest, DockedRetrievalDiagnosticsThatAreNoObjectAreWrittenEmpty) {
  // Null, an array and a plain string stand for the kinds of value that are not objects.
  for (const Json& diagnostics : {Json(), Json::array({1, 2}), Json("reads")}) {
    SCOPED_TRACE(diagnostics.dump());
    DockedRetrievalManifestFacts facts = retrievalFacts();
    facts.usbReadDiagnostics = diagnostics;
    // The key must be present with an empty object. A missing key would read as null here and fail
    // the comparison.
    EXPECT_EQ(buildDockedRetrievalManifest(retrievalRecord(true), facts)["usbReadDiagnostics"], Json::object());
  }
}

TEST(EvidenceManifestTest, SecondsAreWrittenWholeWhenWhole) {
  // The written text is compared because 30 and 30.0 are equal as JSON numbers and only their text
  // differs.
  EXPECT_EQ(jsonSecondsValue(30).dump(), "30");
  EXPECT_EQ(jsonSecondsValue(0).dump(), "0");
  EXPECT_EQ(jsonSecondsValue(2.5).dump(), "2.5");
}

}  // namespace
}  // namespace ostrel::receiver
