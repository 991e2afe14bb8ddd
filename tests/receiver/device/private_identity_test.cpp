/*
 * Writes identity documents into a temporary folder and checks which ones loadPrivateIdentity
 * accepts and with what error it refuses the others. One group of cases varies the content: not a
 * JSON object, no device object, then serials that are missing, of the wrong length or of the
 * wrong characters. Another keeps a good document and varies the file: a link, open permissions, a
 * special file, a wrong size or no file. Refusals of content carry command error codes, while
 * several refusals of the file carry a system errno or a small-file code.
 */
#include "receiver/device/private_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>

#include "common/small_file.h"
#include "receiver/records/command_error.h"
#include "tests/support/temporary_folder.h"

namespace ostrel {
namespace {

using testing::TemporaryFolder;

// O_EXCL makes the open fail if the path exists, so each call in a test needs a new name.
void writeFile(const std::string& path, const std::string& text, mode_t mode = 0600) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
  // The umask can remove bits from the mode given to open. With a umask of 077, 0640 would become
  // 0600 and a test of a shared file would test a private one; chmod sets the exact bits.
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Starts from a valid document and replaces just the two serials, so a refusal can only be due to
// them.
std::string documentWith(const std::string& sensorSerial, const std::string& usbSerial) {
  Json document = makePrivateIdentityDocument("S0000001", "OSTSENSOR001", "2026-12-16T21:00:00Z");
  document["device"]["sensorSerial"] = sensorSerial;
  document["device"]["usbSerial"] = usbSerial;
  return document.dump(2);
}

TEST(LoadPrivateIdentity, AcceptsTheDocumentTheQueryWrites) {
  TemporaryFolder folder;
  const std::string path = (folder / "identity.json").string();
  // Letters of both cases and digits are valid in the sensor serial, and the word "unavailable"
  // passes as a USB serial.
  writeFile(path, makePrivateIdentityDocument("Ab345678", "unavailable", "2026-12-16T21:00:00Z").dump(2));
  Error error;
  const std::optional<Json> device = loadPrivateIdentity(path, &error);
  ASSERT_TRUE(device) << error.debugString();
  EXPECT_EQ((*device)["sensorSerial"], "Ab345678");
  EXPECT_EQ((*device)["usbSerial"], "unavailable");
  EXPECT_EQ((*device)["productID"], "0xF006");
  EXPECT_EQ((*device)["vendorID"], "0x0A0A");
  EXPECT_EQ((*device)["role"], "docked-sensor");
}

TEST(LoadPrivateIdentity, RefusesBadContent) {
  struct Case {
    const char* name;
    std::string text;
    int code;
  };
  // The length is checked before the alphabet, and in characters: the last serial is nine bytes
  // but eight characters, so it gets code 24, while nine ASCII characters get 23.
  const Case cases[] = {
      {"empty file", "", 21},
      {"not JSON", "{", 21},
      {"array root", "[]", 21},
      {"duplicate key", R"({"device":{},"device":{}})", 21},
      {"no device", R"({"schemaVersion":1})", 22},
      {"device not an object", R"({"device":"S0000001"})", 22},
      {"seven characters", documentWith("S000000", "U1"), 23},
      {"nine characters", documentWith("S00000001", "U1"), 23},
      {"empty USB serial", documentWith("S0000001", ""), 23},
      {"serial a number", R"({"device":{"sensorSerial":12345678,"usbSerial":"U"}})", 23},
      {"hyphen", documentWith("S000-001", "U1"), 24},
      {"letter above 127", documentWith("S000000\xC3\xA9", "U1"), 24},
  };
  const std::map<int, std::string> messages = {
      {21, "Private identity log root must be a JSON object."},
      {22, "Private identity log does not contain a device object."},
      {23, "Private identity log does not contain validated sensor and USB serials."},
      {24, "Private identity sensor serial is not eight ASCII alphanumeric bytes."},
  };
  TemporaryFolder folder;
  int index = 0;
  for (const Case& c : cases) {
    const std::string path = (folder / ("identity-" + std::to_string(index++))).string();
    writeFile(path, c.text);
    Error error;
    EXPECT_FALSE(loadPrivateIdentity(path, &error)) << c.name;
    EXPECT_EQ(error.domain, receiver::kCommandErrorDomain) << c.name;
    EXPECT_EQ(error.code, c.code) << c.name;
    EXPECT_EQ(error.message, messages.at(c.code)) << c.name;
  }
}

// The file is judged by the descriptor it is read from, never by its path.
TEST(LoadPrivateIdentity, RefusesUnsafeFiles) {
  TemporaryFolder folder;
  const std::string good = makePrivateIdentityDocument("S0000001", "U1", "2026-12-16T21:00:00Z").dump();
  const std::string target = (folder / "target.json").string();
  // The link below points at this valid, private document, so only the link itself can be the
  // reason for the refusal.
  writeFile(target, good);

  const std::string link = (folder / "link.json").string();
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  Error error;
  EXPECT_FALSE(loadPrivateIdentity(link, &error));
  EXPECT_EQ(error.domain, receiver::kPOSIXErrorDomain);
  // ELOOP is what open reports for a symbolic link it was told not to follow.
  EXPECT_EQ(error.systemErrno, ELOOP);

  // Group read, other read and group execute: a single bit for group or others is enough, even one
  // that does not allow reading. The file names hold the mode in decimal, so 0640 gives
  // shared-416.
  for (mode_t mode : {0640, 0604, 0610}) {
    const std::string shared = (folder / ("shared-" + std::to_string(mode))).string();
    writeFile(shared, good, mode);
    EXPECT_FALSE(loadPrivateIdentity(shared, &error));
    EXPECT_EQ(error.code, 20);
    EXPECT_EQ(error.message, "Private identity log must not be accessible by group or other users.");
  }

  // Nothing opens this FIFO for writing, so a blocking open for reading would wait for ever.
  const std::string fifo = (folder / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(loadPrivateIdentity(fifo, &error));  // returns at once: the open does not block
  EXPECT_EQ(error.domain, kFileErrorDomain);
  EXPECT_EQ(error.code, static_cast<int>(SmallFileErrorCode::NotRegular));

  EXPECT_FALSE(loadPrivateIdentity(folder.path(), &error));
  EXPECT_EQ(error.domain, kFileErrorDomain);

  const std::string large = (folder / "large.json").string();
  // One byte over the limit. The spaces are no JSON either, so getting BadSize and not code 21
  // shows that the size is judged first.
  writeFile(large, std::string(protocol::kMaximumIdentityDocumentBytes + 1, ' '));
  EXPECT_FALSE(loadPrivateIdentity(large, &error));
  EXPECT_EQ(error.code, static_cast<int>(SmallFileErrorCode::BadSize));

  EXPECT_FALSE(loadPrivateIdentity((folder / "missing.json").string(), &error));
  EXPECT_EQ(error.systemErrno, ENOENT);
}

}  // namespace
}  // namespace ostrel
