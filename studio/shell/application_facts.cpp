/*
 * Gathers build constants, the compile-time architecture and the running kernel's name and release
 * into one record, with "unknown" standing in for empty build values or a failed uname.
 */
#include "studio/shell/application_facts.h"

#include <sys/utsname.h>

#include "ostrel_build_settings.h"
#include "ostrel_studio_build.h"

namespace ostrel::studio {
namespace {

constexpr std::string_view kUnknown = "unknown";

#if defined(__x86_64__)
// Fixed by the compilation target, so it describes the program and not the machine.
constexpr std::string_view kArchitecture = "x86_64";
#else
constexpr std::string_view kArchitecture = kUnknown;
#endif

std::string orUnknown(std::string_view value) { return std::string(value.empty() ? kUnknown : value); }

std::string operatingSystemVersion() {
  struct utsname names {};
  if (::uname(&names) != 0) return std::string(kUnknown);
  return std::string(names.sysname) + " " + names.release;
}

}  // namespace

ApplicationFacts currentApplicationFacts() {
  // Filled by position: the neighbouring strings would swap silently if the struct's order
  // changed. The edition test compares text, not pointers.
  return ApplicationFacts{orUnknown(build::kStudioBuildNumber),
                          orUnknown(build::kStudioVersion),
                          orUnknown(build::kStudioSourceRevision),
                          std::string(kArchitecture),
                          operatingSystemVersion(),
                          std::string_view(build::kApplicationIdentifier) == build::kEditionIdentifier};
}

}  // namespace ostrel::studio
