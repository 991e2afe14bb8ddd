/*
 * Turns sysfs folders and their small text files into identifiers, kinds, numbers and strings.
 * Lookups work relative to an open folder descriptor, so they keep to the folder that was opened
 * even if its path later names another. Text goes from readSysfsAttribute() into the line, number,
 * speed and uevent parsers, and a failure on the way comes out as nullopt, or as Other for a kind.
 * No state is kept between calls.
 */
#include "platform/usb/sysfs_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <iterator>

#include "common/unicode_text.h"

namespace ostrel {
namespace {

// sysfs attributes never exceed one page.
constexpr std::size_t kSysfsAttributeLimit = 4096;

}  // namespace

std::optional<std::uint64_t> sysfsRegistryEntryID(int folderFd) {
  struct stat status {};
  // Inode 0 counts as a failure, which leaves 0 free to mean "no identifier", as listRoot() uses
  // it.
  if (::fstat(folderFd, &status) != 0 || !S_ISDIR(status.st_mode) || status.st_ino == 0) return std::nullopt;
  return static_cast<std::uint64_t>(status.st_ino);
}

std::optional<std::uint64_t> sysfsRegistryEntryIDForPath(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  return sysfsRegistryEntryID(fd.get());
}

UniqueFd openSysfsFolderAt(int parentFd, const char* name) {
  return UniqueFd(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

namespace {

USBEntryKind entryKindOfUevent(const std::optional<std::string>& uevent) {
  if (!uevent) return USBEntryKind::Other;
  const auto type = ueventValue(*uevent, "DEVTYPE");
  // An empty optional equals no string, so a uevent without DEVTYPE passes both comparisons and
  // ends as Other.
  if (type == "usb_device") return USBEntryKind::Device;
  if (type == "usb_interface") return USBEntryKind::Interface;
  return USBEntryKind::Other;
}

}  // namespace

USBEntryKind sysfsEntryKind(int folderFd) { return entryKindOfUevent(readSysfsAttribute(folderFd, "uevent")); }

USBEntryKind sysfsEntryKindAt(int parentFd, const std::string& name) {
  // O_NOFOLLOW in the reader applies to the last path component only, so in "1-2/uevent" the link
  // "1-2" is still followed.
  return entryKindOfUevent(readSysfsAttribute(parentFd, (name + "/uevent").c_str()));
}

std::optional<std::uint64_t> sysfsRegistryEntryIDAt(int parentFd, const char* name) {
  struct stat status {};
  // Flags of 0 follow a final link, so this is the inode of the device folder and not of the link;
  // the enumeration relies on that when it compares it with the opened folder.
  if (::fstatat(parentFd, name, &status, 0) != 0 || !S_ISDIR(status.st_mode) || status.st_ino == 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(status.st_ino);
}

std::optional<std::string> readSysfsAttribute(int folderFd, const char* name) {
  // O_NONBLOCK keeps the open from waiting if the name turns out to be a FIFO; the type is then
  // tested on the descriptor, so the file tested is the file read.
  UniqueFd fd(::openat(folderFd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  // sysfs reports a nominal size, so read to end of file within one page.
  std::string text(kSysfsAttributeLimit + 1, '\0');
  std::size_t done = 0;
  // The buffer has one byte to spare: a file of 4096 bytes ends with a zero read, while a longer
  // one fills byte 4097 and is refused below, not returned cut short.
  while (done < text.size()) {
    const ssize_t got = ::read(fd.get(), text.data() + done, text.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  if (done > kSysfsAttributeLimit) return std::nullopt;
  text.resize(done);
  return text;
}

std::optional<std::string> readSysfsAttributeLine(int folderFd, const char* name) {
  auto text = readSysfsAttribute(folderFd, name);
  if (text && !text->empty() && text->back() == '\n') text->pop_back();
  return text;
}

std::optional<std::uint64_t> parseSysfsNumber(std::string_view text, int base, std::uint64_t maximum) {
  const auto first = text.find_first_not_of(" \t\n");
  if (first == std::string_view::npos) return std::nullopt;
  const auto last = text.find_last_not_of(" \t\n");
  const std::string_view digits = text.substr(first, last - first + 1);
  std::uint64_t value = 0;
  const auto [end, status] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // Overflow shows up in `status` and leftover characters in `end`: "0x0a" in base 16 stops at the
  // x and is refused, while "0a0a\n" is trimmed and gives 2570.
  if (status != std::errc{} || end != digits.data() + digits.size() || value > maximum) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> sysfsHexAttribute(int folderFd, const char* name, std::uint64_t maximum) {
  const auto text = readSysfsAttribute(folderFd, name);
  if (!text) return std::nullopt;
  return parseSysfsNumber(*text, 16, maximum);
}

std::optional<std::uint64_t> sysfsDecimalAttribute(int folderFd, const char* name, std::uint64_t maximum) {
  const auto text = readSysfsAttribute(folderFd, name);
  if (!text) return std::nullopt;
  return parseSysfsNumber(*text, 10, maximum);
}

std::optional<std::string> sysfsDeviceSerial(int deviceFd) {
  auto serial = readSysfsAttributeLine(deviceFd, "serial");
  if (!serial || !isValidUTF8(*serial)) return std::nullopt;
  return serial;
}

std::optional<OstrelUSBSpeed> usbSpeedFromSysfs(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\n");
  if (first == std::string_view::npos) return std::nullopt;
  const std::string_view rate = text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
  // Indexed by OstrelUSBSpeed, slowest first.
  constexpr std::string_view kRates[] = {"1.5", "12", "480", "5000", "10000", "20000"};
  static_assert(std::size(kRates) == kMaximumUSBSpeedValue + 1);
  for (int speed = 0; speed <= kMaximumUSBSpeedValue; ++speed) {
    // The position in the table is the enum value: "480\n" is trimmed to "480" and gives 2. Rates
    // are compared as text, so "480.0" matches nothing.
    if (rate == kRates[speed]) return static_cast<OstrelUSBSpeed>(speed);
  }
  return std::nullopt;
}

std::optional<std::string> ueventValue(std::string_view uevent, std::string_view key) {
  while (!uevent.empty()) {
    const auto newline = uevent.find('\n');
    const std::string_view line = uevent.substr(0, newline);
    // The length test comes first so that line[key.size()] exists. Requiring '=' there stops a key
    // from matching a longer one that begins with it, and "KEY=" yields an empty string, not
    // nullopt.
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=') {
      return std::string(line.substr(key.size() + 1));
    }
    // Without this break a last line lacking a newline would loop forever, since npos + 1 is 0 and
    // nothing would be removed.
    if (newline == std::string_view::npos) break;
    uevent.remove_prefix(newline + 1);
  }
  return std::nullopt;
}

}  // namespace ostrel
