#pragma once

#include <string>

namespace ostrel::studio {

// What the start-up record says about the program and the machine.
struct ApplicationFacts {
  std::string build;           // the build number, "unknown" when the build had none
  std::string version;         // the release version, "unknown" when the build had none
  std::string sourceRevision;  // fixed when the program was configured, "unknown" without one
  std::string architecture;    // "x86_64"
  std::string operatingSystemVersion;
  // This build is the experimental edition (its identifier is the edition's):
  // the canvas badge and the calibration note say so.
  bool experimentalEdition = false;
};

// The facts of this program, with the operating system's version as uname(2)
// gives it: the kernel's name and release ("Linux 6.1.0-18-amd64"), and the
// edition from the build settings.
[[nodiscard]] ApplicationFacts currentApplicationFacts();

}  // namespace ostrel::studio
