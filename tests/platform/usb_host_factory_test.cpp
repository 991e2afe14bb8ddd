// Which USB host the process gets: the simulated bus only in a development
// build and only when OSTREL_SIMULATOR_DIR names it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/host/usb_host_factory.h"
#include "platform/usb/io/linux_usb_host.h"
#include "platform/usb/link_environment.h"

namespace ostrel {
namespace {

// Ties the process-wide variable to a scope, so it is removed even when a failed ASSERT returns
// early from the test. The destructor unsets it and doesn't bring back an earlier value.
class SimulatorVariable {
 public:
  explicit SimulatorVariable(const char* value) { ::setenv("OSTREL_SIMULATOR_DIR", value, 1); }
  ~SimulatorVariable() { ::unsetenv("OSTREL_SIMULATOR_DIR"); }
};

TEST(USBHostFactory, LinuxHostWithoutTheVariable) {
  ::unsetenv("OSTREL_SIMULATOR_DIR");
  Error error;
  const auto host = OstrelCreateUSBHost(&error);
  ASSERT_TRUE(host) << error.debugString();
  EXPECT_NE(dynamic_cast<LinuxUSBHost*>(host.get()), nullptr);
}

TEST(USBHostFactory, UnreachableSimulatorIsAnEnumerationFailureNotTheRealBus) {
  // Must stay a named object: a temporary would unset the variable at the end of this statement,
  // before the host is created.
  const SimulatorVariable variable("/nonexistent-ostrel-simulator");
  Error error;
  const auto host = OstrelCreateUSBHost(&error);
  if (OSTREL_TEST_SIMULATED_HOST) {
    EXPECT_FALSE(host);
    EXPECT_FALSE(error.message.empty());
    // Creating the environment still succeeds without a reachable simulator. The failure comes out
    // of the first snapshot, as an enumeration error.
    const auto environment = OstrelCreateLinkEnvironment({});
    ASSERT_TRUE(environment);
    EXPECT_FALSE(environment->snapshotWithError(&error));
    EXPECT_EQ(error.message, kLinkRegistryEnumerationFailed);
  } else {
    ASSERT_TRUE(host) << "a build without the simulator ignores the variable";
    EXPECT_NE(dynamic_cast<LinuxUSBHost*>(host.get()), nullptr);
  }
}

}  // namespace
}  // namespace ostrel
