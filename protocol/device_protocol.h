#pragma once

// The dock's and sensor's own protocol as the receiver and the simulated
// devices speak it: command codes, reply bytes, status and flag words, the
// command envelope, image frames with their budgets and the image geometry.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ostrel::protocol {

// Requests on the command pipe (0x01) and the frames that arrive unasked on
// the reply pipe (0x81). Every one travels in a command envelope.
namespace command {
inline constexpr std::uint32_t kTailCompletion = 0x06;  // the approved final-tail request, no payload
inline constexpr std::uint32_t kStatusRequest = 0x2A;   // asks the sensor for a status frame
inline constexpr std::uint32_t kDockFlags = 0x3F;       // flags getter (dock) and status getter (docked sensor)
inline constexpr std::uint32_t kPeerAddress = 0x47;     // radio address of the paired peer
inline constexpr std::uint32_t kOwnAddress = 0x48;      // the device's own radio address
inline constexpr std::uint32_t kDeviceInformation = 0x49;
inline constexpr std::uint32_t kDockedImage = 0x4D;  // memory download over USB
inline constexpr std::uint32_t kCommitPairing = 0x50;
inline constexpr std::uint32_t kScanStart = 0x58;
inline constexpr std::uint32_t kForgetPeer = 0x64;
inline constexpr std::uint32_t kSetPeer = 0x67;
inline constexpr std::uint32_t kPairMode = 0x70;
inline constexpr std::uint32_t kStoredImage = 0x72;  // wireless request for the image held in memory

// Notifications.
inline constexpr std::uint32_t kConnectionNotification = 0x80;
inline constexpr std::uint32_t kDisconnectNotification = 0x81;
inline constexpr std::uint32_t kBatteryLevel = 0x90;  // one-byte charge percentage
inline constexpr std::uint32_t kBatteryLevelAlternate = 0x91;
inline constexpr std::uint32_t kSerialNotification = 0xA2;
inline constexpr std::uint32_t kStatus = 0xB0;  // status word, then error word
inline constexpr std::uint32_t kStatusAlternate = 0xB1;
}  // namespace command

// One-byte replies.
namespace reply {
inline constexpr std::uint8_t kRefused = 0x00;
inline constexpr std::uint8_t kPairModeOn = 0x01;
inline constexpr std::uint8_t kAccepted = 0x05;
inline constexpr std::uint8_t kForgetAcknowledged = 0x15;
}  // namespace reply

// Bits and words of the sensor's status word (bytes 0-1 of a status frame).
namespace status_flag {
inline constexpr std::uint16_t kExposure = 0x0001;
inline constexpr std::uint16_t kIdle = 0x0004;
inline constexpr std::uint16_t kImageDone = 0x0010;
inline constexpr std::uint16_t kReady = 0x0020;
inline constexpr std::uint16_t kImageInMemory = 0x0200;
inline constexpr std::uint16_t kTransferActive = 0x0400;
inline constexpr std::uint16_t kTransferComplete = 0x0800;

// Bits that show an exposure under way or just taken.
inline constexpr std::uint16_t kExposureMask = 0x000B;
// Transfer active or complete.
inline constexpr std::uint16_t kTransferMask = 0x0C00;
// Any of these means the sensor is receiving, or about to: from then on the
// receiver only listens.
inline constexpr std::uint16_t kExposureEvidenceMask = 0x040B;
// Ready and nothing else of this mask: Ready again after a transfer.
inline constexpr std::uint16_t kPostTransferReadyMask = 0x0C2B;

// Whole words. Idle, image in memory and image done: the image is stored.
inline constexpr std::uint16_t kImageStored = 0x0214;
// Idle, image in memory and Ready: the stored image may be requested.
inline constexpr std::uint16_t kStoredImageReady = 0x0224;
// Idle, image in memory, image done and transfer complete: the transfer ended.
inline constexpr std::uint16_t kTransferFinished = 0x0A14;
}  // namespace status_flag

// The sensor's error word (bytes 2-3 of a status frame).
namespace error_flag {
inline constexpr std::uint16_t kBatteryEmpty = 0x2000;
inline constexpr std::uint16_t kBatteryDepleted = 0x4000;
// Every bit but the two battery bits.
inline constexpr std::uint16_t kOtherErrors = 0x9FFF;
}  // namespace error_flag

// Byte 0 of the dock's flags reply.
namespace dock_flag {
inline constexpr std::uint8_t kScanning = 0x01;
inline constexpr std::uint8_t kConnected = 0x02;
inline constexpr std::uint8_t kLinkMask = 0x03;  // scanning and connected
inline constexpr std::uint8_t kIdle = 0x20;
}  // namespace dock_flag

// The command envelope, both directions: command code (u32), payload length
// (u32), payload.
inline constexpr std::size_t kEnvelopeHeaderBytes = 8;
// Largest payload the receiver accepts from a device.
inline constexpr std::uint32_t kMaximumReceivedPayloadBytes = 4096;

// Payload sizes of particular frames.
inline constexpr std::size_t kStatusPayloadBytes = 4;  // status word, error word
inline constexpr std::size_t kBatteryLevelPayloadBytes = 1;
inline constexpr std::size_t kAddressReplyBytes = 6;      // one radio address
inline constexpr std::size_t kSensorFlagsReplyBytes = 9;  // the docked sensor's 0x3F reply
inline constexpr std::size_t kSerialNotificationBytes = 16;
inline constexpr std::size_t kDeviceInformationReplyBytes = 72;
// Bytes 56-63 of the device information carry the sensor serial, 64-71 blanks.
inline constexpr std::size_t kDeviceInformationSerialOffset = 56;
inline constexpr std::size_t kSensorSerialLength = 8;
inline constexpr std::size_t kDeviceInformationPaddingOffset = 64;

// The payload of the stored-image request 0x72.
inline constexpr std::array<std::uint8_t, 4> kStoredImageRequestPayload = {0xa5, 0x00, 0x00, 0x04};

// Image frames on the image pipe (0x82): sequence (u32), payload length (u32),
// payload; a terminal frame of sequence 0 without payload ends the stream.
inline constexpr std::size_t kImageFrameHeaderBytes = 8;
inline constexpr std::uint32_t kImageFramePayloadLimit = 244;

// Budgets of one image stream.
inline constexpr std::size_t kMaximumImageStreamBytes = 50'331'656;   // 0x3000008, headers included
inline constexpr std::size_t kMaximumImagePayloadBytes = 16'777'216;  // the reassembled payload
inline constexpr std::size_t kMaximumImageDataFrames = 4'194'304;

// The sensor's image.
inline constexpr std::size_t kImageColumns = 950;
inline constexpr std::size_t kImageRows = 1350;

// The envelope of `command` with `payload`.
std::vector<std::uint8_t> encodeEnvelope(std::uint32_t command, std::span<const std::uint8_t> payload = {});

inline bool isStatusCommand(std::uint32_t code) {
  return code == command::kStatus || code == command::kStatusAlternate;
}

}  // namespace ostrel::protocol
