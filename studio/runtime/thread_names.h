#pragma once

// Every thread the studio starts carries the name "ostrel-<role>", so that a
// look at the process (top -H, a debugger, a core file) says whose it is.

#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace ostrel::studio {

// Linux keeps 15 characters of a thread's name (and a NUL).
inline constexpr std::size_t kThreadNameLength = 15;
inline constexpr std::string_view kThreadNamePrefix = "ostrel-";

// "ostrel-<role>", cut to what the system keeps.
[[nodiscard]] std::string studioThreadName(std::string_view role);

// Names `thread`, or the calling thread.
void nameThread(std::thread& thread, std::string_view role);
void nameCurrentThread(std::string_view role);

// Starts `work` on a new thread named for `role`: the one way the studio
// starts a thread of its own.
[[nodiscard]] std::thread startNamedThread(std::string_view role, std::function<void()> work);

}  // namespace ostrel::studio
