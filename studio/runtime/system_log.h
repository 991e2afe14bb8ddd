#pragma once

#include <string_view>

namespace ostrel::studio {

// The system error log (syslog(3) at error level), where the studio reports
// the failures it cannot show anywhere else: a journal that stopped writing,
// a shutdown that did not finish its flush. Tests give a recording one.
class SystemLog {
 public:
  virtual ~SystemLog() = default;
  virtual void error(std::string_view line) = 0;
};

SystemLog& systemLog();

}  // namespace ostrel::studio
