#pragma once

#include <pthread.h>
#include <signal.h>

namespace ostrel::testing {

inline struct sigaction currentSignalAction(int signalNumber) {
  struct sigaction action {};
  ::sigaction(signalNumber, nullptr, &action);
  return action;
}

// Puts a signal's disposition back as the test found it.
class SavedSignalDisposition {
 public:
  explicit SavedSignalDisposition(int signalNumber)
      : signalNumber_(signalNumber), saved_(currentSignalAction(signalNumber)) {}
  ~SavedSignalDisposition() { ::sigaction(signalNumber_, &saved_, nullptr); }
  SavedSignalDisposition(const SavedSignalDisposition&) = delete;
  SavedSignalDisposition& operator=(const SavedSignalDisposition&) = delete;

 private:
  int signalNumber_;
  struct sigaction saved_;
};

// Puts the calling thread's signal mask back as the test found it.
class SavedSignalMask {
 public:
  SavedSignalMask() { ::pthread_sigmask(SIG_SETMASK, nullptr, &saved_); }
  ~SavedSignalMask() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  SavedSignalMask(const SavedSignalMask&) = delete;
  SavedSignalMask& operator=(const SavedSignalMask&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace ostrel::testing
