// The folder check itself, on small hand-made cycle folders: it must pass a
// sound folder and a journal torn by the kill, and name each fault that the
// crash runs exist to catch.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/digest.h"
#include "common/json.h"
#include "common/small_file.h"
#include "common/unique_fd.h"
#include "tests/crash/evidence_check.h"
#include "tests/support/temporary_folder.h"

namespace ostrel::crash {
namespace {

namespace fs = std::filesystem;

// Must equal the serial inside kJournal, or the sound rows would fail on the sensor check.
constexpr const char* kSerial = "S0000001";
// Two whole records numbered 0 and 1, which is why the manifest below gives an eventCount of 2.
const std::string kJournal =
    "{\"event\":\"capture_started\",\"sensorSerial\":\"S0000001\",\"sequence\":0}\n"
    "{\"event\":\"capture_finished\",\"sensorSerial\":\"S0000001\",\"sequence\":1}\n";

// O_TRUNC rewrites an existing file in place, so it keeps its inode. The payload row depends on
// this: "PAYLOAD" has the same 7 bytes in length as "payload", so only the digest can show the
// change.
void writeFile(const fs::path& path, const std::string& text) {
  // The mode given here is reduced by the umask and has no effect on a file that already exists,
  // so fchmod sets it again after the write.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  // A failed ASSERT leaves only this function; the calling test goes on with its row.
  ASSERT_TRUE(fd);
  Error error;
  ASSERT_TRUE(writeFully(fd.get(), reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), &error))
      << error.debugString();
  ::fchmod(fd.get(), 0600);
}

// A finished capture folder, and the trace of a test that saw every file closed.
struct SoundFolder {
  explicit SoundFolder(const fs::path& root) : folder(root / "capture") {
    fs::create_directory(folder);
    // The umask may have narrowed the new folder's mode, and the check wants exactly 0700.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    writeFile(folder / "endpoint-82-stream.bin", "stream");
    writeFile(folder / "image-payload.bin", "payload");
    writeFile(folder / "events.jsonl", kJournal);
    // These values must agree with the files written above: "stream" has 6 bytes and "payload" has
    // 7. The manifest does not list itself, which the check would report.
    const Json manifest = {{"files", {"endpoint-82-stream.bin", "image-payload.bin", "events.jsonl"}},
                           {"endpointStreamSha256", lowercaseSHA256Hex(asBytes("stream"))},
                           {"endpointStreamBytes", 6},
                           {"imagePayloadSha256", lowercaseSHA256Hex(asBytes("payload"))},
                           {"imagePayloadBytes", 7},
                           {"eventJournalBytes", kJournal.size()},
                           {"eventCount", 2}};
    writeFile(folder / "manifest.json", manifest.dump(2));
    for (const char* name : {"endpoint-82-stream.bin", "image-payload.bin", "events.jsonl", "manifest.json"}) {
      struct stat info {};
      ::lstat((folder / name).c_str(), &info);
      const auto bytes = readSmallRegularFile(folder / name, 1 << 20);
      // Taken from the files on disk after all four are written. Each is marked as closed, so a
      // row that changes one must drop its trace entry unless that change is the fault it wants
      // named.
      trace.files[name] = SeenFile{info.st_ino, true, bytes->size(), lowercaseSHA256Hex(*bytes)};
    }
  }
  fs::path folder;
  RunTrace trace;
};

TEST(EvidenceCheck, NamesEachFaultAndAcceptsWhatAKillMayLeave) {
  struct Row {
    std::string name;
    std::function<void(SoundFolder&)> change;
    std::string fault;  // a part of the one expected fault text; empty: sound
  };
  const std::vector<Row> rows = {
      {"sound folder", [](SoundFolder&) {}, ""},
      {"journal torn by the kill, no manifest",
       [](SoundFolder& s) {
         // A listed journal must end with a newline, so the torn one is sound only without the
         // manifest. Both trace entries go too, or the check would call the manifest gone and the
         // journal changed.
         fs::remove(s.folder / "manifest.json");
         s.trace.files.erase("manifest.json");
         s.trace.files.erase("events.jsonl");
         writeFile(s.folder / "events.jsonl", kJournal + "{\"event\":\"cap");
       },
       ""},
      {"manifest cut short",
       [](SoundFolder& s) {
         // Without its trace entry the cut manifest counts as one never seen closed, so the fault
         // left to find is the failed parse.
         s.trace.files.erase("manifest.json");
         writeFile(s.folder / "manifest.json", "{\"files\": [\"events.j");
       },
       "manifest.json is not a whole JSON object"},
      {"payload rewritten after it was closed",
       [](SoundFolder& s) { writeFile(s.folder / "image-payload.bin", "PAYLOAD"); }, "image-payload.bin changed"},
      {"stream replaced by a renamed copy",
       [](SoundFolder& s) {
         // The copy has the same bytes, so size and digest still match and only the inode gives it
         // away. The rename also takes away the name "copy", which would be an unexpected entry.
         writeFile(s.folder / "copy", "stream");
         fs::rename(s.folder / "copy", s.folder / "endpoint-82-stream.bin");
       },
       "endpoint-82-stream.bin was replaced"},
      {"listed file missing",
       [](SoundFolder& s) {
         // The trace forgets the payload, so its absence shows only through the manifest's file
         // list.
         fs::remove(s.folder / "image-payload.bin");
         s.trace.files.erase("image-payload.bin");
       },
       "lists image-payload.bin, which is not beside it"},
      {"journal with a gap",
       [](SoundFolder& s) {
         s.trace.files.erase("events.jsonl");
         writeFile(s.folder / "events.jsonl",
                   "{\"sensorSerial\":\"S0000001\",\"sequence\":0}\n{\"sensorSerial\":\"S0000001\",\"sequence\":2}\n");
       },
       "breaks the sequence"},
      {"rename the folder's kind does not allow",
       [](SoundFolder& s) { s.trace.renames["image-payload.bin"] = "manifest.json"; },
       "image-payload.bin was renamed to manifest.json"},
      {"fault seen in the file events", [](SoundFolder& s) { s.trace.faults.push_back("events.jsonl was removed"); },
       "events.jsonl was removed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh folder for each row keeps one row's changes out of the next.
    testing::TemporaryFolder root;
    SoundFolder folder(root.path());
    row.change(folder);
    const std::vector<std::string> faults =
        checkCycleFolder(folder.folder, folder.trace, wirelessCaptureLayout(), kSerial);
    // A sound row allows no fault at all. The other rows pass as soon as one fault contains the
    // expected text, whatever else is reported.
    if (row.fault.empty()) {
      EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
      continue;
    }
    bool named = false;
    for (const std::string& fault : faults) named = named || fault.find(row.fault) != std::string::npos;
    EXPECT_TRUE(named) << ::testing::PrintToString(faults);
  }
}

}  // namespace
}  // namespace ostrel::crash
