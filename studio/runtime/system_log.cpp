/*
 * Sends error lines to syslog through one shared object.
 */
#include "studio/runtime/system_log.h"

#include <syslog.h>

#include <string>

namespace ostrel::studio {
namespace {

class Syslog final : public SystemLog {
 public:
  void error(std::string_view line) override {
    // %s needs a terminating NUL, which a string_view does not promise.
    const std::string text(line);
    ::syslog(LOG_ERR, "%s", text.c_str());
  }
};

}  // namespace

SystemLog& systemLog() {
  static Syslog log;
  return log;
}

}  // namespace ostrel::studio
