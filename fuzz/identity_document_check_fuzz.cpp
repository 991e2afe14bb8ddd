// An identity document's text as the studio's receiver-command gate reads
// it, checked against a settled snapshot of the approved dock and sensor.
//   all bytes: the document's text
#include "common/json.h"
#include "fuzz/fuzz_support.h"
#include "imaging/delivery/manifest_rules.h"
#include "protocol/approved_link_pair.h"
#include "protocol/usb_identity.h"
#include "studio/supervision/identity_document_check.h"

using namespace ostrel;
using namespace ostrel::studio;

namespace {

// Lists one dock and one sensor carrying the approved pair's serials. The caller dereferences
// sensorUSBSerial() without a test, so the sensor entry must keep a serial.
OstrelDockPresenceSnapshot dockedSnapshot() {
  const protocol::LinkPair pair = protocol::approvedLinkPair();
  OstrelDockPresenceSnapshot snapshot;
  snapshot.settled = true;
  snapshot.state = OstrelDockPresenceState::Docked;
  snapshot.docks.emplace_back(protocol::usb::kVendorID, protocol::usb::kDockProductID, 4101, pair.dockUSBSerial);
  snapshot.sensors.emplace_back(protocol::usb::kVendorID, protocol::usb::kSensorProductID, 4102, pair.sensorUSBSerial);
  return snapshot;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<Json> document = parseIdentityDocumentText(fuzz::asText({data, size}));
  // Text that does not parse is an ordinary outcome for arbitrary input, so the run ends without a
  // failure.
  if (!document) return 0;
  fuzz::require(document->is_object(), "a parsed document is an object");

  // Built on the first parsed document and constant afterwards, so results differ between inputs
  // through the document alone.
  static const OstrelDockPresenceSnapshot snapshot = dockedSnapshot();
  const IdentityDocumentFault fault = identityDocumentFault(*document, *snapshot.sensorUSBSerial());
  const std::optional<std::string> serial = verifiedProtocolSerial(document, snapshot);
  // The equality works both ways: a serial returned despite a fault aborts, and so does a missing
  // serial when the fault is None.
  fuzz::require(serial.has_value() == (fault == IdentityDocumentFault::None),
                "the snapshot's check agrees with the document's");
  if (!serial) return 0;
  fuzz::require(size <= kIdentityDocumentByteLimit, "an accepted document is within its limit");
  fuzz::require(isValidSensorSerial(*serial), "the verified serial is an S and seven digits");

  // The rewritten text may differ from the input in spacing, yet must give the same serial. serial
  // holds a value here, so a rewrite that no longer verifies compares unequal.
  const std::optional<std::string> text = serializeJSON(*document, nullptr);
  fuzz::require(text && verifiedProtocolSerial(parseIdentityDocumentText(*text), snapshot) == serial,
                "the document written again verifies the same serial");
  return 0;
}
