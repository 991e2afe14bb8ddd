/*
 * Supplies the approved pair from the build settings and turns a pair into the JSON identity of
 * one connection. Registry entry identifiers are new at each attachment, so an identity built
 * before a device was re-plugged no longer matches afterwards.
 */
#include "protocol/approved_link_pair.h"

#include <ostrel_build_settings.h>

#include "protocol/link_journal.h"

namespace ostrel::protocol {

LinkPair approvedLinkPair() {
  // Given by position, so the order must follow LinkPair's own.
  return LinkPair{build::kApprovedSensorSerial, build::kApprovedDockUSBSerial, build::kApprovedSensorUSBSerial,
                  build::kApprovedDockAddressHex, build::kApprovedSensorAddressHex};
}

Json expectedLinkIdentity(const LinkPair& pair, std::uint64_t dockRegistryEntryID,
                          std::uint64_t sensorRegistryEntryID) {
  namespace key = link_journal::expected_identity_key;
  return Json{{key::kSensorSerial, pair.sensorSerial},
              {key::kDockUSBSerial, pair.dockUSBSerial},
              {key::kSensorUSBSerial, pair.sensorUSBSerial},
              {key::kDockSelfAddressHex, pair.dockAddressHex},
              {key::kSensorSelfAddressHex, pair.sensorAddressHex},
              {key::kDockRegistryEntryID, dockRegistryEntryID},
              {key::kSensorRegistryEntryID, sensorRegistryEntryID}};
}

}  // namespace ostrel::protocol
