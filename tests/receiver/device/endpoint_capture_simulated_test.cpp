// The endpoint reader on the simulated sensor: a docked memory download of a
// full-size stream at the simulated USB rate (16 frames per transfer, one
// transfer per millisecond of virtual time), its 0x4D request written through
// the reader's guarded action.

#include <gtest/gtest.h>

#include "platform/simulator/simulated_bus.h"
#include "platform/simulator/simulated_usb_host.h"
#include "platform/usb/usb_interface_lookup.h"
#include "protocol/device_protocol.h"
#include "protocol/usb_identity.h"
#include "receiver/device/endpoint_capture.h"
#include "tests/receiver/device/image_stream_test_support.h"

namespace ostrel {
namespace {

TEST(OstrelEndpointCaptureOnSimulatedSensor, DockedDownloadLosesNoByte) {
  ManualClock clock;
  sim::SimBusConfig config;
  config.imagePipeDrivesClock = true;  // the reader's thread is the one that moves time
  std::shared_ptr<sim::SimulatedBus> bus = sim::SimulatedBus::withVirtualTime(clock, config);
  const std::vector<std::uint8_t> payload = testing::patternBytes(1'400'000);
  bus->storeImage(payload);
  std::unique_ptr<OstrelUSBHost> host = sim::makeSimulatedUSBHost(bus);

  const OstrelRegistryEntry entry = copyFirstVendorInterface(*host, protocol::usb::kSensorProductID);
  ASSERT_NE(entry, 0u);
  Error error;
  std::unique_ptr<OstrelLinkCheckInterface> interface = host->openInterface(entry, &error);
  host->releaseEntry(entry);
  ASSERT_TRUE(interface) << error.debugString();
  ASSERT_TRUE(interface->selectAlternateSetting(protocol::usb::kBulkAlternateSetting, &error)) << error.debugString();
  auto requestPipe = interface->copyPipeWithAddress(protocol::usb::kCommandOutEndpoint, &error);
  auto imagePipe = interface->copyPipeWithAddress(protocol::usb::kImageInEndpoint, &error);
  ASSERT_TRUE(requestPipe && imagePipe);

  {
    ReaderGenerationSource generations;
    auto reader = OstrelEndpointCapture::forDockedUSBDownload(*interface, imagePipe, clock, generations);
    ASSERT_TRUE(reader->startWithError(&error)) << error.debugString();
    // The reader must be running before the request may go out.
    std::shared_ptr<const OstrelEndpointCaptureSnapshot> snapshot;
    do {
      snapshot = reader->immutableSnapshot();
    } while (!snapshot->running);
    std::vector<std::uint8_t> request = protocol::encodeEnvelope(0x4D);
    ASSERT_TRUE(reader->performIfUnchangedSinceSnapshot(
        snapshot,
        [&] {
          std::size_t written = 0;
          return requestPipe->sendIORequestWithData(request, &written, 1.0, nullptr) && written == request.size();
        },
        &error))
        << error.debugString();

    reader->waitUntilStopped();
    ASSERT_FALSE(reader->captureError()) << reader->captureError()->debugString();
    EXPECT_TRUE(reader->complete());
    EXPECT_TRUE(reader->finishStreamWithError(nullptr));
    EXPECT_EQ(reader->imagePayload().toVector(), payload);
    const std::size_t frames = (payload.size() + 243) / 244;
    EXPECT_EQ(reader->dataFrameCount(), frames);
    EXPECT_EQ(reader->endpointStreamByteCount(), payload.size() + (frames + 1) * 8);
    EXPECT_GT(reader->USBReadCount(), 1u);
  }
  interface->destroy();
  EXPECT_TRUE(bus->violations().empty());
}

}  // namespace
}  // namespace ostrel
