// `ostrelctl identity [--private-log F]`: the identity query over the
// process's USB host (the Linux bus, or the simulated bus in a development
// build when its folder variable is set).

#include <cstdio>

#include "platform/host/usb_host_factory.h"
#include "platform/usb/usb_host.h"
#include "receiver/device/sensor_identity_query.h"
#include "receiver/main/receiver_commands.h"

namespace ostrel::receiver {

namespace {
constexpr int kStatusSetup = 2;
}

int runIdentityCommand(const IdentityArguments& arguments, const ReceiverRunContext& run) {
  Error error;
  const std::shared_ptr<OstrelUSBHost> host = OstrelCreateUSBHost(&error);
  if (!host) {
    // No bus to look at is no sensor in the dock, as far as the query can tell.
    std::fprintf(stderr, "Docked sensor interface 5 was not found. Confirm the sensor is in the dock.\n");
    return kStatusSetup;
  }
  // The command installs no signal handler, so nothing records a signal
  // during it; the query still consults the run's cancellation record, as a
  // capture run would.
  const platform::CancellationSignal& signal = run.cancellation;
  const SensorIdentityCancellation cancellation{
      [&signal] { return signal.signalNumber(); },
      [&signal] { return signal.multiCycleRun() && signal.resultSettled(); },
  };
  return runSensorIdentityQuery(arguments.privateLogPath, *host, cancellation);
}

}  // namespace ostrel::receiver
