#pragma once

#include <QObject>

#include "studio/runtime/main_executor.h"

namespace ostrel::studio {

// The main queue on Qt's event loop: each task is a queued invocation on a
// context object of the main thread, so tasks run one at a time in the order
// they were posted, from any thread. Delayed tasks are single-shot timers
// started on the main thread.
class QtMainExecutor final : public MainExecutor {
 public:
  // `context` lives on the main thread for as long as tasks may run.
  explicit QtMainExecutor(QObject& context) : context_(context) {}

  void post(Task task) override;
  void postAfter(double delaySeconds, Task task) override;

 private:
  QObject& context_;
};

}  // namespace ostrel::studio
