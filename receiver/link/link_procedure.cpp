/*
 * Takes one dock and one sensor through a fixed walk: approve the identity, journal the start, pin
 * the USB snapshot, open both channels, query the devices, and pair them only when they do not
 * already name each other. The steps share one session, which holds the expected identity, the
 * channels and the failure state, so a step reports trouble by failing the session and the walk
 * then skips what is left. Addresses read before pairing are kept, because they serve both as the
 * pairing payloads and as the reference for the read-back. On success and failure alike, the
 * interfaces are destroyed before the finish record is written and the result returned.
 */
#include "receiver/link/link_procedure.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "common/digest.h"
#include "protocol/device_protocol.h"
#include "protocol/link_journal.h"
#include "protocol/operations.h"
#include "protocol/usb_identity.h"
#include "receiver/link/approved_link_pair.h"
#include "receiver/link/link_session.h"

namespace ostrel::receiver {
namespace {

namespace command = protocol::command;
namespace journal_key = protocol::link_journal::key;
namespace journal_event = protocol::link_journal::event;
namespace result_key = protocol::link_journal::result_key;
namespace dock_peer_readback = protocol::link_journal::dock_peer_readback;

// The peer address of a device that names no peer.
constexpr std::string_view kNoPeerHex = "000000000000";

using Reply = std::optional<std::vector<std::uint8_t>>;

// Replies are compared with the expected identity as text, so the addresses in that identity have
// to be lowercase hex as well.
std::string hexOf(const std::vector<std::uint8_t>& bytes) { return lowercaseHex(bytes); }

// A key without a string value gives an empty text instead of an error. An address comparison then
// fails by itself, since the hex of a six-byte reply is never empty.
std::string expectedText(const Json& expected, std::string_view key) {
  return jsonString(expected, key).value_or(std::string());
}

// The size test has to come first, because std::equal would otherwise read past the end of a short
// reply: eight characters at offset 64 need at least 72 bytes. The cast makes the comparison
// independent of whether char is signed.
bool rangeEquals(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::string_view text) {
  return bytes.size() >= offset + text.size() &&
         std::equal(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                    [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
}

// Bytes 0-15 model, 32-47 role, 48-55 firmware, 56-63 serial, 64-71 spaces;
// bytes 16-31 are not examined.
bool deviceInformationMatches(const std::vector<std::uint8_t>& info, const Json& expected) {
  static constexpr std::string_view kEightSpaces = "        ";
  static constexpr std::size_t kRoleOffset = 32;
  static constexpr std::size_t kFirmwareOffset = 48;
  const std::string serial = expectedText(expected, link_key::kSensorSerial);
  // The serial's length is tested apart from its text because rangeEquals compares only as many
  // bytes as the text has. Without that test a shortened expected serial would match as a prefix.
  return info.size() == protocol::kDeviceInformationReplyBytes && serial.size() == protocol::kSensorSerialLength &&
         rangeEquals(info, 0, kApprovedSensorModelText) && rangeEquals(info, kRoleOffset, kApprovedSensorRoleText) &&
         rangeEquals(info, kFirmwareOffset, OstrelApprovedSensorFirmwareText()) &&
         rangeEquals(info, protocol::kDeviceInformationSerialOffset, serial) &&
         rangeEquals(info, protocol::kDeviceInformationPaddingOffset, kEightSpaces);
}

// An index other than the dock's is taken as the sensor's.
std::string_view selfAddressKey(std::size_t device) {
  return device == kLinkDockIndex ? link_key::kDockSelfAddressHex : link_key::kSensorSelfAddressHex;
}
// Gives the key of the address that this device should name as its peer: the dock's peer is the
// sensor's own address, and the reverse.
std::string_view otherSelfAddressKey(std::size_t device) {
  return device == kLinkDockIndex ? link_key::kSensorSelfAddressHex : link_key::kDockSelfAddressHex;
}

// Holds the state of a single run. The steps depend on what earlier ones stored, so they are meant
// to be called only in the order that run gives them.
class LinkProcedure {
 public:
  LinkProcedure(OstrelLinkCheckEnvironment& environment, OstrelLinkRepairJournal& journal, bool initialization)
      : session_(environment, journal) {
    session_.initialization = initialization;
    // Records carry the sensor serial from the expected identity, so it is filled in before
    // approval. The finish record of a rejected run then takes its serial from the approved pair.
    session_.expected = OstrelApprovedLinkPair();
  }

  Json run(const Json& identity);

 private:
  void approve(const Json& identity);
  void journalStart(const Json& identity);
  void pinIdentity();
  void openChannel(std::size_t device);
  void checkDeviceInformation();
  void readAddresses(std::size_t device);
  void decideMatch();
  void checkDockIdle();
  void pair();
  void readBack(std::size_t device);
  void destroyInterfaces();
  Json result() const;
  Json finish();

  // An empty reply means that the session has already been failed with a label, so callers simply
  // return and add none of their own.
  Reply exchange(std::uint32_t command, std::size_t device, std::span<const std::uint8_t> payload = {}) {
    return session_.exchange(command, payload, device);
  }

  LRSession session_;
  // Both arrays are indexed by device and filled together, once a device's two replies have
  // passed. decideMatch, pair and readBack compare against these bytes and not against the
  // expected text.
  std::array<std::vector<std::uint8_t>, 2> ownAddresses_;
  std::array<std::vector<std::uint8_t>, 2> peerAddresses_;
};

// An initialization brings its own identity, which replaces the preset one after its check. A
// repair must equal the approved pair exactly, so the expected identity is already right and stays
// as it is.
void LinkProcedure::approve(const Json& identity) {
  if (session_.initialization) {
    if (initializationIdentityIsApproved(identity)) {
      session_.expected = identity;
    } else {
      session_.fail(link_failure::kApprovalIdentityNotExact);
    }
  } else if (identity != OstrelApprovedLinkPair()) {
    session_.fail(link_failure::kApprovalIdentityNotExact);
  }
}

// Written before the first snapshot or open, so a journal that cannot be written ends the run
// before a device is touched.
void LinkProcedure::journalStart(const Json& identity) {
  const bool written =
      session_.record({{journal_key::kEvent, session_.initialization ? journal_event::kInitializationStarted
                                                                     : journal_event::kRepairStarted},
                       {journal_key::kExpectedIdentity, identity},
                       {journal_key::kEstablishesReady, false},
                       {journal_key::kFirmwareCalibrationEraseExposureCommandsPermitted, false}});
  if (!written) session_.fail(link_failure::kEvidencePersistenceFailed);
}

// Stores the snapshot that each later guard compares with a fresh one. An exchange or open before
// this step would fail, since guard rejects a session without a pinned identity.
void LinkProcedure::pinIdentity() {
  Error error;
  session_.identity = session_.environment().snapshotWithError(&error);
  if (!session_.identity || !linkSnapshotMatchesExpectedPair(*session_.identity, session_.expected)) {
    session_.fail(link_failure::kApprovedPairNotPresent);
    return;
  }
  // The registry numbers of the connection are checked for an initialization only; a repair is
  // held to products, serials and the pinned snapshot.
  if (session_.initialization && !linkSnapshotObeysConnectionEpoch(*session_.identity, session_.expected)) {
    session_.fail(link_failure::kConnectionEpochChanged);
    return;
  }
  Json pinned = Json::array();
  for (const OstrelLinkInterfaceIdentity& record : *session_.identity) pinned.push_back(record.toJSON());
  // The return value can be dropped, because record fails the session itself and run tests that
  // before the next step.
  session_.record({{journal_key::kEvent, journal_event::kInitialIdentity}, {journal_key::kIdentity, pinned}});
}

// Must run for the dock first and the sensor second: the position at which a channel is appended
// becomes the device index used by every exchange.
void LinkProcedure::openChannel(std::size_t device) {
  if (!session_.guard()) return;
  // Appended before the open, so that destroyInterfaces also reaches an interface whose later
  // setup fails.
  session_.channels.emplace_back();
  LRChannel& channel = session_.channels.back();
  Error error;
  channel.interface = session_.environment().openDevice((*session_.identity)[device], &error);
  if (!channel.interface) return session_.fail(link_failure::kInterfaceOpenFailed);
  if (!session_.guard()) return;
  // The setting is selected before the pipes are copied, because USB endpoints belong to the
  // alternate setting that is active.
  if (!channel.interface->selectAlternateSetting(protocol::usb::kBulkAlternateSetting, &error)) {
    return session_.fail(link_failure::kAlternateSettingFailed);
  }
  channel.outPipe = channel.interface->copyPipeWithAddress(protocol::usb::kCommandOutEndpoint, &error);
  if (!channel.outPipe) return session_.fail(link_failure::kOutPipeFailed);
  channel.inPipe = channel.interface->copyPipeWithAddress(protocol::usb::kCommandInEndpoint, &error);
  if (!channel.inPipe) return session_.fail(link_failure::kInPipeFailed);
  std::optional<OstrelLinkIOData> buffer = channel.interface->ioDataWithCapacity(kLinkReadBufferBytes, &error);
  if (!buffer || buffer->size() != kLinkReadBufferBytes) return session_.fail(link_failure::kReadAllocationFailed);
  channel.readBuffer = std::move(*buffer);
  channel.stream = std::make_unique<OstrelCommandStream>(kLinkStreamByteBudget, kLinkStreamFrameBudget);
}

void LinkProcedure::checkDeviceInformation() {
  const Reply info = exchange(command::kDeviceInformation, kLinkSensorIndex);
  if (info && !deviceInformationMatches(*info, session_.expected)) {
    session_.fail(link_failure::kDeviceInformationMismatch);
  }
}

// Reads the device's own address first and stops if it is not the expected one, then reads the
// peer it names. Nothing is stored unless both replies are acceptable.
void LinkProcedure::readAddresses(std::size_t device) {
  const Reply own = exchange(command::kOwnAddress, device);
  if (!own) return;
  if (hexOf(*own) != expectedText(session_.expected, selfAddressKey(device))) {
    return session_.fail(link_failure::kSelfAddressMismatch);
  }
  const Reply peer = exchange(command::kPeerAddress, device);
  if (!peer) return;
  const std::string peerHex = hexOf(*peer);
  const bool peerIsOther = peerHex == expectedText(session_.expected, otherSelfAddressKey(device));
  // Only the dock may name no peer: its six zero bytes become twelve zeros and pass. A sensor that
  // answers the same fails the run, because the repair covers only a dock that has lost its peer.
  const bool dockWithoutPeer = device == kLinkDockIndex && peerHex == kNoPeerHex;
  if (!peerIsOther && !dockWithoutPeer) return session_.fail(link_failure::kPeerStateNotRepairable);
  ownAddresses_[device] = *own;
  peerAddresses_[device] = *peer;
}

// Two states get through. If the dock names the sensor and the sensor names the dock, the run is
// marked as matched and pairing is skipped. If the dock answers zeros while the sensor still names
// the dock, the method returns without a failure and run goes on to pair.
void LinkProcedure::decideMatch() {
  const bool dockNamesSensor = peerAddresses_[kLinkDockIndex] == ownAddresses_[kLinkSensorIndex];
  const bool sensorNamesDock = peerAddresses_[kLinkSensorIndex] == ownAddresses_[kLinkDockIndex];
  session_.alreadyMatched = dockNamesSensor && sensorNamesDock;
  if (session_.alreadyMatched) {
    session_.dockPeerReadback = std::string(dock_peer_readback::kMatched);
    session_.sensorPeerReadbackVerified = true;
    return;
  }
  const bool dockHasNoPeer = hexOf(peerAddresses_[kLinkDockIndex]) == kNoPeerHex;
  if (!dockHasNoPeer || !sensorNamesDock) session_.fail(link_failure::kPeerStateNotRepairable);
}

// The reply needs no look here, because the session's reply check fails the run when the flags are
// not idle. It follows decideMatch since that check is more lenient for a matched initialization.
void LinkProcedure::checkDockIdle() { exchange(command::kDockFlags, kLinkDockIndex); }

// Each stage is finished on both devices before the next begins, dock first. The first exchange
// that fails ends the method with no rollback, and the result then says that a partial pairing is
// possible.
void LinkProcedure::pair() {
  if (!exchange(command::kForgetPeer, kLinkDockIndex)) return;
  // Confirms that the dock is idle after forgetting its peer and before pair mode is switched on.
  // All-zero flags are no longer accepted here, since a mutating command has been attempted.
  if (!exchange(command::kDockFlags, kLinkDockIndex)) return;
  const std::array<std::uint8_t, 1> pairModeOn = {protocol::reply::kPairModeOn};
  for (const std::size_t device : {kLinkDockIndex, kLinkSensorIndex}) {
    if (!exchange(command::kPairMode, device, pairModeOn)) return;
  }
  for (const std::size_t device : {kLinkDockIndex, kLinkSensorIndex}) {
    const std::size_t other = device == kLinkDockIndex ? kLinkSensorIndex : kLinkDockIndex;
    // Each device receives the other's address as read earlier: the dock gets the sensor's six
    // bytes, the sensor the dock's.
    if (!exchange(command::kSetPeer, device, ownAddresses_[other])) return;
  }
  for (const std::size_t device : {kLinkDockIndex, kLinkSensorIndex}) {
    if (!exchange(command::kCommitPairing, device)) return;
  }
  // Set only after both commits were acknowledged and before the read-back, which needs it to
  // accept a zero peer from the dock.
  session_.pairingCommandsAcknowledged = true;
  readBack(kLinkDockIndex);
  if (session_.healthy()) readBack(kLinkSensorIndex);
  if (session_.healthy()) exchange(command::kDockFlags, kLinkDockIndex);
}

// Asks for both addresses again. The device's own address must be unchanged, and its peer must
// equal the other's stored address.
void LinkProcedure::readBack(std::size_t device) {
  const Reply own = exchange(command::kOwnAddress, device);
  if (!own) return;
  if (*own != ownAddresses_[device]) return session_.fail(link_failure::kFinalSelfAddressChanged);
  const Reply peer = exchange(command::kPeerAddress, device);
  if (!peer) return;
  const std::size_t other = device == kLinkDockIndex ? kLinkSensorIndex : kLinkDockIndex;
  const bool matched = *peer == ownAddresses_[other];
  // After acknowledged pairing, a dock that still answers zeros passes in an initialization, and
  // the result names that case separately. The same answer fails a repair, and zeros from the
  // sensor fail in both modes.
  const bool zeroAccepted = device == kLinkDockIndex && session_.initialization &&
                            session_.pairingCommandsAcknowledged && hexOf(*peer) == kNoPeerHex;
  if (!matched && !zeroAccepted) return session_.fail(link_failure::kFinalPeerReadbackMismatch);
  if (device == kLinkDockIndex) {
    session_.dockPeerReadback =
        std::string(matched ? dock_peer_readback::kMatched : dock_peer_readback::kZeroAfterAcknowledgments);
  } else {
    session_.sensorPeerReadbackVerified = true;
  }
}

void LinkProcedure::destroyInterfaces() {
  for (LRChannel& channel : session_.channels) {
    // The pointer is null for a channel whose open failed.
    if (channel.interface) channel.interface->destroy();
  }
}

Json LinkProcedure::result() const {
  const std::optional<std::string>& failure = session_.failure();
  Json result = {{result_key::kOperation, linkOperation(session_.initialization)},
                 {result_key::kSuccessful, session_.completed},
                 {result_key::kAlreadyMatched, session_.alreadyMatched},
                 {result_key::kMutationsAttempted, session_.mutationAttempted},
                 {result_key::kPartialPairingPossible, session_.mutationAttempted && !session_.completed},
                 {result_key::kEstablishesReady, false},
                 {result_key::kFailure, failure ? *failure : std::string(protocol::link_journal::kNoFailure)}};
  if (session_.initialization) {
    result[result_key::kSchemaVersion] = protocol::link_journal::kResultSchemaVersion;
    result[result_key::kInitializationAccepted] = session_.completed;
    result[result_key::kPairingCommandsAcknowledged] = session_.pairingCommandsAcknowledged;
    result[result_key::kDockPeerReadback] = session_.dockPeerReadback;
    result[result_key::kSensorPeerReadbackVerified] = session_.sensorPeerReadbackVerified;
  }
  return result;
}

// Marks a result as not successful, keeping what it says about mutations.
Json unsuccessful(Json result, std::string_view failure, bool initialization, bool mutationAttempted) {
  result[result_key::kSuccessful] = false;
  result[result_key::kFailure] = failure;
  // The run may have completed before its success was withdrawn, so this depends on the attempt
  // alone: a full pairing whose finish record could not be written is still reported as possibly
  // partial.
  result[result_key::kPartialPairingPossible] = mutationAttempted;
  if (initialization) result[result_key::kInitializationAccepted] = false;
  return result;
}

// The outcome is built before it is written, so a failed write can change only the returned
// result.
Json LinkProcedure::finish() {
  Json outcome = result();
  const bool finishWritten =
      session_.record({{journal_key::kEvent, session_.initialization ? journal_event::kInitializationFinished
                                                                     : journal_event::kRepairFinished},
                       {journal_key::kResult, outcome}});
  if (!finishWritten) {
    return unsuccessful(outcome, link_failure::kEvidencePersistenceFailed, session_.initialization,
                        session_.mutationAttempted);
  }
  // Catches a cancellation that came after the last guard. The finish record may already say
  // successful, so a second record with the withdrawn result follows it. An earlier failure label
  // is replaced by the cancelled one as well.
  if (session_.initialization && session_.environment().cancelled()) {
    outcome = unsuccessful(outcome, link_failure::kCancelled, true, session_.mutationAttempted);
    if (!session_.record(
            {{journal_key::kEvent, journal_event::kInitializationCancelled}, {journal_key::kResult, outcome}})) {
      outcome[result_key::kFailure] = link_failure::kEvidencePersistenceFailed;
    }
  }
  return outcome;
}

Json LinkProcedure::run(const Json& identity) {
  // Each step runs only while the session is healthy; the first label ends the walk.
  approve(identity);
  if (session_.healthy()) journalStart(identity);
  if (session_.healthy()) pinIdentity();
  if (session_.healthy()) openChannel(kLinkDockIndex);
  if (session_.healthy()) openChannel(kLinkSensorIndex);
  if (session_.healthy()) checkDeviceInformation();
  if (session_.healthy()) readAddresses(kLinkDockIndex);
  if (session_.healthy()) readAddresses(kLinkSensorIndex);
  if (session_.healthy()) decideMatch();
  if (session_.healthy()) checkDockIdle();
  if (session_.healthy() && !session_.alreadyMatched) pair();
  // The last guard means that a run counts as completed only if the devices are still the pinned
  // ones and nobody has cancelled since the final exchange.
  if (session_.healthy() && session_.guard()) session_.completed = true;
  destroyInterfaces();
  return finish();
}

}  // namespace

Json runLinkProcedure(OstrelLinkCheckEnvironment& environment, const Json& identity, OstrelLinkRepairJournal& journal,
                      bool initialization) {
  LinkProcedure procedure(environment, journal, initialization);
  return procedure.run(identity);
}

}  // namespace ostrel::receiver
