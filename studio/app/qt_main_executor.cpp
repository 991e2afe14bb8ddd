#include "studio/app/qt_main_executor.h"

#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <chrono>

namespace ostrel::studio {

void QtMainExecutor::post(Task task) { QMetaObject::invokeMethod(&context_, std::move(task), Qt::QueuedConnection); }

void QtMainExecutor::postAfter(double delaySeconds, Task task) {
  const auto delay = std::chrono::milliseconds(static_cast<long long>(delaySeconds * 1000.0 + 0.5));
  // Timers run on a thread with an event loop: started from another thread,
  // the timer is started on the main thread first.
  auto start = [this, delay, task = std::move(task)]() mutable {
    QTimer::singleShot(delay, Qt::PreciseTimer, &context_, std::move(task));
  };
  if (QThread::currentThread() == context_.thread()) {
    start();
  } else {
    post(std::move(start));
  }
}

}  // namespace ostrel::studio
