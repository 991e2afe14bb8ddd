// The preference file: typed values survive a new launch, a damaged file
// reads as empty, and a save either replaces the whole file or leaves it as
// it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "common/json.h"
#include "studio/shell/json_file_preference_store.h"
#include "tests/imaging/delivery/failing_file_operations.h"
#include "tests/studio/support/studio_doubles.h"
#include "tests/support/file_reading.h"
#include "tests/support/temporary_folder.h"

namespace ostrel::studio::testing {
namespace {

using ostrel::testing::FailingFileOperations;
using Call = FailingFileOperations::Call;

// Gives each test its own temporary folder and one preference path inside it. Tests build their
// stores themselves, since they differ in file operations and queues.
class PreferenceFileTest : public ::testing::Test {
 protected:
  // Neither parent folder exists at first; writeFile or the store's first save has to make them.
  std::filesystem::path file() const { return folder_ / "config" / "Ostrel Studio" / kPreferenceFileName; }

  void writeFile(std::string_view text) {
    std::filesystem::create_directories(file().parent_path());
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before a store can read it.
    std::ofstream(file()) << text;
  }

  // Lists everything beside the preference file, so that a temporary file left by a save shows up.
  // The folder must exist, or the iterator throws.
  std::vector<std::string> folderEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(file().parent_path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  ostrel::testing::TemporaryFolder folder_;
};

// The inner block destroys the first store, so the values checked afterwards must have come from
// the file.
TEST_F(PreferenceFileTest, TypedValuesSurviveANewLaunch) {
  {
    JsonFilePreferenceStore store(file());
    // No file exists yet, and that reads as no value, not as an error.
    EXPECT_EQ(store.value("OstrelCaptureImageFormat"), std::nullopt);
    Error error;
    ASSERT_TRUE(store.setValue("OstrelCaptureImageFormat", "tiff", &error)) << error.debugString();
    ASSERT_TRUE(store.setValue("OstrelCompactLayout", true, &error));
    ASSERT_TRUE(store.setValue("OstrelWindowWidth", 2210.5, &error));
    ASSERT_TRUE(store.setValue("OstrelBatteryCount", 3, &error));
    // Set and then removed, so that the reopened store can show that the removal reached the file
    // too.
    ASSERT_TRUE(store.setValue("OstrelRemoved", "soon", &error));
    ASSERT_TRUE(store.removeValue("OstrelRemoved", &error));
  }
  const JsonFilePreferenceStore reopened(file());
  EXPECT_EQ(reopened.value("OstrelCaptureImageFormat"), Json("tiff"));
  // The next line dereferences the optional, so an absent value has to end the test here.
  ASSERT_TRUE(reopened.value("OstrelCompactLayout"));
  // The JSON type is checked as well as the presence: true must not come back as 1, nor 3 as 3.0.
  EXPECT_TRUE(reopened.value("OstrelCompactLayout")->is_boolean());
  EXPECT_TRUE(reopened.value("OstrelBatteryCount")->is_number_integer());
  EXPECT_EQ(reopened.value("OstrelWindowWidth"), Json(2210.5));
  EXPECT_EQ(reopened.value("OstrelRemoved"), std::nullopt);

  // Owner-only, and no temporary file left beside it.
  EXPECT_EQ(ostrel::testing::modeOf(file()), 0600u);
  EXPECT_EQ(ostrel::testing::modeOf(file().parent_path()), 0700u);
  EXPECT_EQ(folderEntries(), std::vector<std::string>{std::string(kPreferenceFileName)});
}

TEST_F(PreferenceFileTest, AFileThatIsNotAPreferenceDocumentReadsAsEmptyAndIsReplacedOnSave) {
  // In order: no text, a truncated object, an array at the top, a repeated key and bytes that are
  // not UTF-8. The repeated key is why "a" is looked up below: a lenient parser would answer 1 or
  // 2.
  const std::string_view damaged[] = {"", "{\"OstrelCaptureImageFormat\": ", "[\"tiff\"]", "{\"a\":1,\"a\":2}",
                                      "\xff\xfe{}"};
  for (const std::string_view text : damaged) {
    // Written anew for each text, because the save at the end of the previous round replaced the
    // file with a valid document.
    writeFile(text);
    JsonFilePreferenceStore store(file());
    EXPECT_EQ(store.value("a"), std::nullopt) << text;
    Error error;
    ASSERT_TRUE(store.setValue("OstrelCaptureImageFormat", "png", &error));
    // The exact text shows that nothing of the damaged content was merged in, and that the
    // document is compact with a closing newline.
    EXPECT_EQ(ostrel::testing::readWhole(file()), "{\"OstrelCaptureImageFormat\":\"png\"}\n");
  }

  // A symbolic link in the file's place is not followed.
  const std::filesystem::path elsewhere = folder_ / "elsewhere.json";
  // The target is a valid document, so a store that followed the link would read tiff.
  std::ofstream(elsewhere) << "{\"OstrelCaptureImageFormat\":\"tiff\"}";
  // A link cannot be created under a name that is in use.
  std::filesystem::remove(file());
  std::filesystem::create_symlink(elsewhere, file());
  EXPECT_EQ(JsonFilePreferenceStore(file()).value("OstrelCaptureImageFormat"), std::nullopt);
}

// Each fault strikes before the new document takes the old one's place. The save must then report
// the errno, keep the value in memory, leave the file's bytes alone and clear away its temporary
// file.
TEST_F(PreferenceFileTest, AFailedSaveKeepsTheOldFileAndTheOldValue) {
  writeFile("{\"OstrelCaptureImageFormat\":\"tiff\"}\n");
  struct Fault {
    Call call;
    int number;
  };
  const Fault faults[] = {{Call::OpenAt, EACCES}, {Call::Write, ENOSPC}, {Call::Fsync, EIO}, {Call::Close, EIO}};
  for (const Fault& fault : faults) {
    // A new instance for each fault starts the call count again, so that "first call" means the
    // first one of this save.
    FailingFileOperations files;
    files.failAt(fault.call, 1, fault.number);
    JsonFilePreferenceStore store(file(), files);
    Error error;
    EXPECT_FALSE(store.setValue("OstrelCaptureImageFormat", "png", &error));
    EXPECT_EQ(error.systemErrno, fault.number);
    EXPECT_EQ(store.value("OstrelCaptureImageFormat"), Json("tiff"));
    EXPECT_EQ(ostrel::testing::readWhole(file()), "{\"OstrelCaptureImageFormat\":\"tiff\"}\n");
    // The preference file is the one entry left; a second would be an abandoned temporary file.
    EXPECT_EQ(folderEntries().size(), 1u);
  }

  // A value JSON cannot hold is refused before the disk is touched.
  JsonFilePreferenceStore store(file());
  Error error;
  // This store uses the ordinary file operations, so the refusal comes from the value and not from
  // an injected fault.
  EXPECT_FALSE(store.setValue("OstrelWindowWidth", std::numeric_limits<double>::infinity(), &error));
  EXPECT_EQ(store.value("OstrelWindowWidth"), std::nullopt);
}

// With a writer queue a change is the store's at once, and the file is
// touched only by the writer: the main queue does no file work.
class QueuedPreferenceFileTest : public PreferenceFileTest {
 protected:
  // Adds up the counted calls a save makes, so that a test can compare the sum before and after a
  // queue runs and see which queue did the file work.
  int fileCalls() const {
    return files_.calls(Call::OpenAt) + files_.calls(Call::Write) + files_.calls(Call::Fsync) +
           files_.calls(Call::Close);
  }

  // Must be declared before the main queue, which is constructed from it.
  ManualStudioClock clock_;
  ManualExecutor mainQueue_{clock_};
  ManualBackgroundQueue writer_;
  FailingFileOperations files_;
};

// Follows three changes from memory through the writer to the file, and their outcomes back
// through the main queue. Both queues are run by hand, so each stage can be checked before the
// next begins.
TEST_F(QueuedPreferenceFileTest, AChangeIsReadAtOnceAndWrittenOnlyByTheWriterInOrder) {
  writeFile("{\"OstrelCaptureImageFormat\":\"tiff\"}\n");
  JsonFilePreferenceStore store(file(), mainQueue_, writer_, files_);
  Error error;
  ASSERT_TRUE(store.setValue("OstrelCaptureImageFormat", "png", &error));
  ASSERT_TRUE(store.setValue("OstrelDestinationFolder", "/srv/Radiographs", &error));
  ASSERT_TRUE(store.removeValue("OstrelDestinationFolder", &error));
  bool saved = false;
  store.whenSaved([&saved] { saved = true; });

  EXPECT_EQ(store.value("OstrelCaptureImageFormat"), Json("png"));
  EXPECT_EQ(store.value("OstrelDestinationFolder"), std::nullopt);
  // Memory already answers png while the file still says tiff.
  EXPECT_EQ(ostrel::testing::readWhole(file()), "{\"OstrelCaptureImageFormat\":\"tiff\"}\n");
  EXPECT_EQ(fileCalls(), 0);
  // One save for each change; they are not merged.
  EXPECT_EQ(writer_.pending(), 3u);

  // The writer takes the saves in order; the last one is what the file holds.
  ASSERT_TRUE(writer_.runNext());
  EXPECT_EQ(ostrel::testing::readWhole(file()), "{\"OstrelCaptureImageFormat\":\"png\"}\n");
  // This save still contains the destination folder, though its removal is already visible in
  // memory. Each save carries the document as it was when the change was made.
  ASSERT_TRUE(writer_.runNext());
  EXPECT_EQ(ostrel::testing::readWhole(file()),
            "{\"OstrelCaptureImageFormat\":\"png\",\"OstrelDestinationFolder\":\"/srv/Radiographs\"}\n");
  writer_.runAll();
  EXPECT_EQ(ostrel::testing::readWhole(file()), "{\"OstrelCaptureImageFormat\":\"png\"}\n");
  EXPECT_FALSE(saved) << "the writer's outcomes come back through the main queue";

  // Taken after the writer is done, so that any later increase must come from the main queue.
  const int writtenCalls = fileCalls();
  mainQueue_.runUntilIdle();
  EXPECT_TRUE(saved);
  EXPECT_EQ(fileCalls(), writtenCalls) << "the main queue touched the file";
  EXPECT_EQ(folderEntries(), std::vector<std::string>{std::string(kPreferenceFileName)});

  // Nothing waiting: the wait ends at once.
  bool idle = false;
  // With no save outstanding the callback runs inside this call, before any queue is run.
  store.whenSaved([&idle] { idle = true; });
  EXPECT_TRUE(idle);
}

// Here setValue returns true before the write is tried, so a failure can reach the caller just
// through the callback.
TEST_F(QueuedPreferenceFileTest, AWriteThatFailsLaterDropsTheChangeAndReachesTheMainQueue) {
  struct Fault {
    Call call;
    int nth;
    int number;
    // True for the folder's sync alone: the new document is already in place, so the error is
    // reported but the value stays.
    bool changeStands;
  };
  // The second fsync is the folder's, after the new document is in place.
  const Fault faults[] = {{Call::OpenAt, 1, EACCES, false},
                          {Call::Write, 1, ENOSPC, false},
                          {Call::Fsync, 1, EIO, false},
                          {Call::Close, 1, EIO, false},
                          {Call::Fsync, 2, EIO, true}};
  for (const Fault& fault : faults) {
    // Puts tiff back, since a case whose change stands leaves png in the file.
    writeFile("{\"OstrelCaptureImageFormat\":\"tiff\"}\n");
    // A new count for each case. The writer and the main queue are shared between cases, so each
    // round runs both until nothing is left.
    FailingFileOperations files;
    files.failAt(fault.call, fault.nth, fault.number);
    JsonFilePreferenceStore store(file(), mainQueue_, writer_, files);
    std::vector<int> reported;
    ASSERT_TRUE(store.setValue("OstrelCaptureImageFormat", "png", nullptr,
                               [&reported](const Error& error) { reported.push_back(error.systemErrno); }));
    writer_.runAll();
    EXPECT_TRUE(reported.empty()) << "reported off the main queue";
    // The write has already failed, but the store learns of it on the main queue and until then
    // keeps answering with the new value.
    EXPECT_EQ(store.value("OstrelCaptureImageFormat"), Json("png"));

    mainQueue_.runUntilIdle();
    EXPECT_EQ(reported, std::vector<int>{fault.number});
    const Json kept = fault.changeStands ? Json("png") : Json("tiff");
    // The number tells which call failed if the expectation does not hold.
    EXPECT_EQ(store.value("OstrelCaptureImageFormat"), kept) << static_cast<int>(fault.call);
    EXPECT_EQ(ostrel::testing::readWhole(file()),
              fault.changeStands ? "{\"OstrelCaptureImageFormat\":\"png\"}\n"
                                 : "{\"OstrelCaptureImageFormat\":\"tiff\"}\n");
    EXPECT_EQ(folderEntries().size(), 1u);
  }
}

// Two changes are queued and the first one's write fails. The second save was composed with both
// changes, so it brings the refused png to the file, and the store has to write once more to take
// it out.
TEST_F(QueuedPreferenceFileTest, ADroppedChangeDoesNotRideInOnALaterSave) {
  writeFile("{\"OstrelCaptureImageFormat\":\"tiff\"}\n");
  // Just the first write fails; the second and the corrective one go through.
  files_.failAt(Call::Write, 1, ENOSPC);
  JsonFilePreferenceStore store(file(), mainQueue_, writer_, files_);
  int failures = 0;
  ASSERT_TRUE(store.setValue("OstrelCaptureImageFormat", "png", nullptr, [&failures](const Error&) { ++failures; }));
  ASSERT_TRUE(store.setValue("OstrelCompactLayout", true, nullptr, [&failures](const Error&) { ++failures; }));
  bool saved = false;
  store.whenSaved([&saved] { saved = true; });

  // The first write fails; the second carries the whole document, the
  // refused format included.
  writer_.runAll();
  EXPECT_EQ(ostrel::testing::readWhole(file()),
            "{\"OstrelCaptureImageFormat\":\"png\",\"OstrelCompactLayout\":true}\n");
  // The outcomes arrive here: the first puts the format back to tiff and calls its failure
  // callback, the second succeeds. That makes one failure, and a corrective save is queued on the
  // writer.
  mainQueue_.runUntilIdle();
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(store.value("OstrelCaptureImageFormat"), Json("tiff"));
  EXPECT_FALSE(saved) << "the document without the dropped change is still to be written";

  // The second round writes the corrective document and then delivers its outcome, which releases
  // the whenSaved callback.
  writer_.runAll();
  mainQueue_.runUntilIdle();
  EXPECT_TRUE(saved);
  EXPECT_EQ(ostrel::testing::readWhole(file()),
            "{\"OstrelCaptureImageFormat\":\"tiff\",\"OstrelCompactLayout\":true}\n");
  // A new store reads the file itself, so this does not depend on what the first store holds in
  // memory.
  EXPECT_EQ(JsonFilePreferenceStore(file()).value("OstrelCompactLayout"), Json(true));
}

// The first argument is the configuration folder and the second the home folder. An absolute
// configuration folder is used as given; a relative or absent one gives way to .config under the
// home folder.
TEST(PreferenceFilePath, FollowsTheConfigurationFolderRules) {
  EXPECT_EQ(preferenceFilePath(std::string("/x/config"), std::string("/home/op")),
            std::filesystem::path("/x/config/Ostrel Studio/preferences.json"));
  EXPECT_EQ(preferenceFilePath(std::string("relative"), std::string("/home/op")),
            std::filesystem::path("/home/op/.config/Ostrel Studio/preferences.json"));
  EXPECT_EQ(preferenceFilePath(std::nullopt, std::string("/home/op")),
            std::filesystem::path("/home/op/.config/Ostrel Studio/preferences.json"));
  // With no home folder to fall back on, the answer is no path at all.
  EXPECT_EQ(preferenceFilePath(std::string(""), std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace ostrel::studio::testing
