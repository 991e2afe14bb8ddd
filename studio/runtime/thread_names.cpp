/*
 * Builds bounded thread names and applies them through pthread_setname_np, from outside a thread
 * or from within it.
 */
#include "studio/runtime/thread_names.h"

#include <pthread.h>

#include <utility>

namespace ostrel::studio {

std::string studioThreadName(std::string_view role) {
  std::string name = std::string(kThreadNamePrefix) + std::string(role);
  // Linux refuses a longer name instead of cutting it. The prefix takes 7 of the 15 characters,
  // leaving 8 for the role: "diagnostics" gives "ostrel-diagnost".
  if (name.size() > kThreadNameLength) name.resize(kThreadNameLength);
  return name;
}

void nameThread(std::thread& thread, std::string_view role) {
  ::pthread_setname_np(thread.native_handle(), studioThreadName(role).c_str());
}

void nameCurrentThread(std::string_view role) {
  ::pthread_setname_np(::pthread_self(), studioThreadName(role).c_str());
}

std::thread startNamedThread(std::string_view role, std::function<void()> work) {
  // Named by itself before its work starts, so the work always runs named.
  return std::thread([name = studioThreadName(role), work = std::move(work)] {
    ::pthread_setname_np(::pthread_self(), name.c_str());
    work();
  });
}

}  // namespace ostrel::studio
