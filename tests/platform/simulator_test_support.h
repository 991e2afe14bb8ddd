#pragma once

// Helpers for the simulator's own tests: a virtual-time bus with the USB host
// adapter over it, opened interfaces, and a splitter for command frames.

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <memory>
#include <vector>

#include "common/clock.h"
#include "platform/simulator/simulated_bus.h"
#include "platform/simulator/simulated_usb_host.h"
#include "platform/simulator/wire_bytes.h"
#include "platform/usb/link_environment.h"
#include "protocol/device_protocol.h"
#include "protocol/little_endian.h"
#include "protocol/usb_identity.h"

namespace ostrel::sim::testing {

struct Frame {
  std::uint32_t command = 0;
  std::vector<std::uint8_t> payload;
  bool operator==(const Frame&) const = default;
};

// A failed comparison shows frames as command and payload bytes.
inline void PrintTo(const Frame& frame, std::ostream* out) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X [", frame.command);
  *out << text;
  for (std::size_t i = 0; i < frame.payload.size(); ++i) {
    std::snprintf(text, sizeof text, i == 0 ? "%02x" : " %02x", frame.payload[i]);
    *out << text;
  }
  *out << "]";
}

// Whole frames of a byte stream; leftover bytes stay in `rest`.
inline std::vector<Frame> splitFrames(const std::vector<std::uint8_t>& bytes,
                                      std::vector<std::uint8_t>* rest = nullptr) {
  std::vector<Frame> frames;
  std::size_t offset = 0;
  constexpr std::size_t kHeader = protocol::kEnvelopeHeaderBytes;
  while (offset + kHeader <= bytes.size()) {
    const std::uint32_t length = protocol::readLittleEndian32(bytes.data() + offset + 4);
    if (length > bytes.size() - offset - kHeader) break;
    frames.push_back(Frame{protocol::readLittleEndian32(bytes.data() + offset),
                           {bytes.begin() + static_cast<std::ptrdiff_t>(offset + kHeader),
                            bytes.begin() + static_cast<std::ptrdiff_t>(offset + kHeader + length)}});
    offset += kHeader + length;
  }
  if (rest != nullptr) rest->assign(bytes.begin() + static_cast<std::ptrdiff_t>(offset), bytes.end());
  return frames;
}

// One opened interface 5 with its three pipes, in alternate setting 1.
struct OpenedLink {
  std::unique_ptr<OstrelLinkCheckInterface> interface;
  std::shared_ptr<OstrelLinkCheckPipe> out;
  std::shared_ptr<OstrelLinkCheckPipe> in;
  std::shared_ptr<OstrelLinkCheckPipe> image;

  bool write(const std::vector<std::uint8_t>& bytes, std::size_t* transferred = nullptr, Error* error = nullptr) {
    std::vector<std::uint8_t> buffer = bytes;
    return out->sendIORequestWithData(buffer, transferred, 1.0, error);
  }
  bool send(std::uint32_t command, std::vector<std::uint8_t> payload = {}) {
    return write(protocol::encodeEnvelope(command, payload));
  }

  struct Read {
    bool succeeded = false;
    std::vector<std::uint8_t> bytes;
    Error error;
  };
  Read read(OstrelLinkCheckPipe& pipe, double timeout = 0.2, std::size_t capacity = 4096) {
    Read result;
    std::vector<std::uint8_t> buffer(capacity);
    std::size_t count = 0;
    result.succeeded = pipe.sendIORequestWithData(buffer, &count, timeout, &result.error);
    buffer.resize(count);
    result.bytes = std::move(buffer);
    return result;
  }
  // Reads 0x81 until `reads` reads have been made; the bytes of every read.
  std::vector<std::vector<std::uint8_t>> readCommands(int reads, double timeout = 0.2) {
    std::vector<std::vector<std::uint8_t>> all;
    for (int i = 0; i < reads; ++i) all.push_back(read(*in, timeout).bytes);
    return all;
  }
  // Reads 0x81 until nothing came for `quietReads` reads; the frames in order.
  std::vector<Frame> drainFrames(int quietReads = 3) {
    std::vector<std::uint8_t> bytes;
    for (int quiet = 0; quiet < quietReads;) {
      Read result = read(*in);
      if (result.bytes.empty()) {
        ++quiet;
      } else {
        quiet = 0;
        bytes.insert(bytes.end(), result.bytes.begin(), result.bytes.end());
      }
    }
    return splitFrames(bytes);
  }
};

// Bytes 0, 1, 2, ... of a length that is a multiple of four.
inline std::vector<std::uint8_t> countingPayload(std::size_t length) {
  std::vector<std::uint8_t> payload(length);
  for (std::size_t i = 0; i < length; ++i) payload[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return payload;
}

class SimulatorFixture {
 public:
  explicit SimulatorFixture(SimBusConfig config = {})
      : bus(SimulatedBus::withVirtualTime(clock, std::move(config))), host(makeSimulatedUSBHost(*bus)) {}

  // Opens the dock (index 0) or sensor (index 1) of a fresh snapshot.
  OpenedLink open(std::size_t index, Error* error = nullptr) {
    OpenedLink link;
    LKUSBEnvironment env(host);
    std::optional<OstrelLinkSnapshot> snapshot = env.snapshotWithError(error);
    if (!snapshot) return link;
    link.interface = env.openDevice((*snapshot)[index], error);
    if (!link.interface || !link.interface->selectAlternateSetting(protocol::usb::kBulkAlternateSetting, error)) {
      return link;
    }
    link.out = link.interface->copyPipeWithAddress(protocol::usb::kCommandOutEndpoint, error);
    link.in = link.interface->copyPipeWithAddress(protocol::usb::kCommandInEndpoint, error);
    link.image = link.interface->copyPipeWithAddress(protocol::usb::kImageInEndpoint, error);
    return link;
  }

  ManualClock clock;
  std::unique_ptr<SimulatedBus> bus;
  std::shared_ptr<OstrelUSBHost> host;
};

}  // namespace ostrel::sim::testing
