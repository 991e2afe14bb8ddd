/*
 * Runs whole publications of a calibrated image against scratch folders, then judges them by what
 * is left on disk and by the returned error. A successful case checks the capture folder, the
 * private archive and its JSON records, and decodes the published image with outside readers.
 * Failing cases pass in a file-operations object that injects errors or plants files at a chosen
 * step, then check the error code, its full message, its errno and which files remain. Refusals
 * that come before the capture is used go through a helper with empty inputs; the other cases
 * share one real capture and a display snapshot.
 */
#include "imaging/delivery/single_image_publication.h"

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/timestamp.h"
#include "imaging/delivery/pretty_json.h"
#include "tests/imaging/delivery/delivery_test_support.h"
#include "tests/imaging/delivery/failing_file_operations.h"
#include "tests/support/file_reading.h"
#include "tests/support/file_writing.h"
#include "tests/support/temporary_folder.h"

namespace ostrel {
namespace {

using testing::calibratedCapture;
using testing::displaySnapshot;
using testing::FailingFileOperations;
using testing::sampleRecipe;
using testing::TemporaryFolder;
using Call = FailingFileOperations::Call;

// Messages are compared in full, so a change of wording in the delivery code has to be repeated
// here and in the tables below.
constexpr const char* kStagingFailed =
    "Safe staging outside the capture folder failed. The private image is preserved; nothing was published.";
constexpr const char* kPublishRefused =
    "The image could not be published without overwriting an existing file. Its private backup is preserved; do not "
    "repeat the exposure.";

// Text that does not parse gives a default Json instead of a failure here, so callers notice it
// through their own checks of size and values.
Json readJSON(const std::filesystem::path& path) {
  const auto bytes = testing::readWholeBytes(path);
  return parseOwnJSON(std::string(bytes.begin(), bytes.end())).value_or(Json());
}

// Returns what the shell command writes to standard output; error output is included only where
// the command itself adds 2>&1. A pipe that cannot be opened gives an empty string, which then
// fails the caller's comparison.
std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  // Each chunk is appended as a C string, so this suits text output: bytes after a zero byte in a
  // chunk would be lost.
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  // A non-zero exit adds a marker but does not fail the test by itself; it shows up in the text
  // that callers print. For a pipeline the shell reports the status of its last command.
  if (::pclose(pipe) != 0) output += "\n<failed>";
  return output;
}

// Directory iteration has no defined order, so the names are sorted to let callers compare whole
// lists. Hidden files are listed too, which lets a leftover temporary file be noticed.
std::vector<std::string> entriesOf(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Capture folder and private archive side by side in one scratch folder.
class Publication : public ::testing::Test {
 protected:
  // The test framework builds a new fixture for each test, so every test starts with these two
  // folders empty.
  void SetUp() override {
    std::filesystem::create_directory(captureFolder());
    std::filesystem::create_directory(archiveFolder());
  }
  std::filesystem::path captureFolder() const { return scratch_ / "Exports"; }
  std::filesystem::path archiveFolder() const { return scratch_ / "Delivery Archive"; }

  // An empty capture or archive path stands for the fixture's own folder. Tests that loop over
  // cases pass separate folders, because they count the files left by a single publication. Format
  // 0 is JPEG, 1 is TIFF and 2 is PNG.
  std::optional<std::filesystem::path> publish(int format, Error* error, std::filesystem::path* partial = nullptr,
                                               FileOperations& files = systemFileOperations(),
                                               const std::filesystem::path& capture = {},
                                               const std::filesystem::path& archive = {}) {
    const auto& c = calibratedCapture();
    // Built at the first call and kept, so later publications in the same test use the same
    // snapshot, and tests that only call refuse() do not build one.
    if (snapshot_.bytes.empty()) snapshot_ = displaySnapshot();
    return OstrelDeliverSingleCalibratedImage(
        c.result.get(), c.raw, c.payload, snapshot_, sampleRecipe(), capture.empty() ? captureFolder() : capture,
        archive.empty() ? archiveFolder() : archive, format, error, partial, files);
  }

  // The only archive folder made so far.
  std::filesystem::path onlyArchive() const {
    const auto names = entriesOf(archiveFolder());
    // A fatal assertion cannot be used in a function that returns a value. A wrong count is
    // therefore recorded as a failure, and an empty archive root yields an empty path instead of
    // reading the front of an empty list.
    EXPECT_EQ(names.size(), 1u);
    return names.empty() ? std::filesystem::path() : archiveFolder() / names.front();
  }

  // Folder and format refusals come before the capture is looked at, so
  // those tests need no calibrated capture.
  std::optional<std::filesystem::path> refuse(int format, Error* error, FileOperations& files,
                                              const std::filesystem::path& capture,
                                              const std::filesystem::path& archive) {
    return OstrelDeliverSingleCalibratedImage(nullptr, {}, {}, OstrelDisplaySnapshot{}, Json::object(), capture,
                                              archive, format, error, nullptr, files);
  }

  TemporaryFolder scratch_;
  OstrelDisplaySnapshot snapshot_;
};

// A capture folder and an archive root of their own, for each case of a table.
struct FreshFolders {
  FreshFolders() {
    std::filesystem::create_directory(capture);
    std::filesystem::create_directory(archiveRoot);
  }
  // Must stay the first member: members are initialised in declaration order, and both paths below
  // are built from it. The constructor body creates the folders after that.
  TemporaryFolder scratch;
  std::filesystem::path capture = scratch / "Exports";
  std::filesystem::path archiveRoot = scratch / "Delivery Archive";
};

TEST_F(Publication, PublishesExactlyOneImagePerFormat) {
  // The expected pixels, one byte each with no padding between rows: 950 x 1350 = 1,282,500 bytes.
  // TIFF and PNG must decode to exactly these; JPEG is lossy, so only its decoded header is
  // checked.
  const auto packed = packedSnapshotRows(displaySnapshot());
  struct Format {
    int number;
    const char* extension;
    int lossy;
  };
  for (const Format format : {Format{0, "jpg", 1}, Format{1, "tif", 0}, Format{2, "png", 0}}) {
    // New folders for each format keep the "exactly one" counts below valid on every pass.
    const FreshFolders folders;
    const std::filesystem::path& capture = folders.capture;
    const std::filesystem::path& archiveRoot = folders.archiveRoot;
    Error error;
    const auto published = publish(format.number, &error, nullptr, systemFileOperations(), capture, archiveRoot);
    ASSERT_TRUE(published) << error.debugString();

    // One file in the capture folder, named after its archive folder.
    ASSERT_EQ(entriesOf(capture).size(), 1u);
    const auto archiveNames = entriesOf(archiveRoot);
    ASSERT_EQ(archiveNames.size(), 1u);
    const auto archive = archiveRoot / archiveNames.front();
    // The returned path is built on the resolved capture folder, so the expectation is made
    // canonical as well. An archive folder named N published as format 2 gives N.png.
    EXPECT_EQ(*published, std::filesystem::canonical(capture) / (archiveNames.front() + "." + format.extension));
    EXPECT_EQ(testing::modeOf(*published), 0600u);

    const std::string copyName = std::string("exported-image.") + format.extension;
    const std::vector<std::string> expected = {
        "calibrated-unenhanced.tif", "display-preview.png",        copyName,
        "presentation.json",         "publication-completed.json", "publication-prepared.json"};
    // Comparing the complete listing catches an extra file as well as a missing one.
    std::vector<std::string> sortedExpected = expected;
    std::sort(sortedExpected.begin(), sortedExpected.end());
    EXPECT_EQ(entriesOf(archive), sortedExpected);  // no "complete-image" left behind
    EXPECT_EQ(testing::modeOf(archive), 0700u);
    for (const auto& name : expected) EXPECT_EQ(testing::modeOf(archive / name), 0600u) << name;

    const auto bytes = testing::readWholeBytes(*published);
    // The published file and the private backup must be the same bytes, not merely the same
    // picture.
    EXPECT_EQ(bytes, testing::readWholeBytes(archive / copyName));
    const Json prepared = readJSON(archive / "publication-prepared.json");
    const Json completed = readJSON(archive / "publication-completed.json");
    // Exact key counts make an added or dropped key fail, so any change to either record must
    // update these numbers.
    EXPECT_EQ(prepared.size(), 17u);
    EXPECT_EQ(completed.size(), 18u);
    EXPECT_EQ(prepared["state"], "prepared-not-published");
    EXPECT_EQ(completed["state"], "published");
    // The time differs on each run, so only its form is checked.
    EXPECT_TRUE(parseUTCTimestamp(completed["publishedAtUTC"].get<std::string>()));
    // Digest and length are worked out again from the published file as read back, which ties the
    // record to what is really on disk.
    EXPECT_EQ(completed["sha256"], lowercaseSHA256Hex(bytes));
    EXPECT_EQ(completed["bytes"], bytes.size());
    EXPECT_EQ(completed["lossy"], format.lossy);
    // The flag is stored as the number 1 or 0, not as a JSON boolean.
    EXPECT_TRUE(completed["lossy"].is_number());
    EXPECT_EQ(completed["format"], format.extension);
    EXPECT_EQ(completed["filename"], published->filename().string());
    EXPECT_EQ(completed["destinationFolder"], std::filesystem::canonical(capture).string());
    const Json presentation = readJSON(archive / "presentation.json");
    EXPECT_EQ(presentation["sourceRawSha256"], lowercaseSHA256Hex(calibratedCapture().raw));
    // The position in the array matters: the display preview is expected as the second output.
    EXPECT_EQ(presentation["outputs"][1]["sha256"],
              lowercaseSHA256Hex(testing::readWholeBytes(archive / "display-preview.png")));

    // Independent readers see the expected image.
    const std::string path = "'" + published->string() + "'";
    if (format.number == 0) {
      // Only the header is taken, which keeps binary pixels out of the text reader. "P5" and a
      // newline are 3 bytes, "950 1350" and a newline are 9, and "255" is 3, making 15. P5 also
      // shows that the JPEG decodes as grayscale.
      EXPECT_EQ(run("djpeg -pnm " + path + " | head -c 15").substr(0, 15), "P5\n950 1350\n255");
    } else if (format.number == 1) {
      const std::string info = run("tiffinfo " + path + " 2>&1");
      EXPECT_NE(info.find("Image Width: 950 Image Length: 1350"), std::string::npos) << info;
      EXPECT_NE(info.find("Bits/Sample: 8"), std::string::npos) << info;
      EXPECT_NE(info.find("Compression Scheme: None"), std::string::npos) << info;
      TIFF* tiff = TIFFOpen(published->c_str(), "r");
      ASSERT_NE(tiff, nullptr);
      std::vector<std::uint8_t> pixels(packed.size());
      // Each scanline is 950 bytes, so row r lands at r * 950. The last row, 1349, starts at
      // 1,281,550 and ends at 1,282,500, the end of the buffer.
      for (std::uint32_t row = 0; row < 1350; ++row) TIFFReadScanline(tiff, pixels.data() + row * 950, row, 0);
      TIFFClose(tiff);
      EXPECT_EQ(pixels, packed);
    } else {
      const std::string check = run("pngcheck " + path + " 2>&1");
      EXPECT_NE(check.find("950x1350, 8-bit grayscale"), std::string::npos) << check;
      png_image image{};
      // The order matters in libpng's simplified interface: the version is set before reading
      // begins, and the output format after the header is read but before the buffer is sized,
      // since the size depends on it. The zero row stride passed below means rows without padding,
      // so the buffer compares directly with the packed snapshot.
      image.version = PNG_IMAGE_VERSION;
      ASSERT_TRUE(png_image_begin_read_from_file(&image, published->c_str()));
      image.format = PNG_FORMAT_GRAY;
      std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
      ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
      EXPECT_EQ(pixels, packed);
    }
  }
}

TEST_F(Publication, RefusesAnUnknownFormatBeforeOpeningAnything) {
  FailingFileOperations files;
  Error error;
  // Valid formats run from 0 to 2, so 3 and -1 test the values just outside each end.
  EXPECT_FALSE(refuse(3, &error, files, captureFolder(), archiveFolder()));
  EXPECT_EQ(error.domain, OstrelCaptureDeliveryErrorDomain);
  EXPECT_EQ(error.code, 1);
  EXPECT_EQ(error.message, "Choose JPEG, TIFF or PNG for capture export.");
  // The counter shows that the format was refused before any folder was opened through the file
  // operations.
  EXPECT_EQ(files.calls(Call::OpenAt), 0);
  EXPECT_FALSE(refuse(-1, &error, files, captureFolder(), archiveFolder()));
  EXPECT_EQ(error.code, 1);
}

TEST_F(Publication, FoldersMustBeSeparateLocalFolders) {
  std::filesystem::create_directory(archiveFolder() / "inner");
  std::filesystem::create_directory_symlink(captureFolder(), scratch_ / "link");
  // In order: the same folder twice, capture inside archive, archive inside capture, a symbolic
  // link to an otherwise acceptable folder, a folder that does not exist, and a relative archive
  // path. The format is valid in every case, so the refusal comes from the folders.
  const std::pair<std::filesystem::path, std::filesystem::path> cases[] = {
      {captureFolder(), captureFolder()},      {archiveFolder() / "inner", archiveFolder()},
      {scratch_.path(), archiveFolder()},      {scratch_ / "link", archiveFolder()},
      {scratch_ / "missing", archiveFolder()}, {captureFolder(), "relative"},
  };
  for (const auto& [capture, archive] : cases) {
    Error error;
    EXPECT_FALSE(refuse(2, &error, systemFileOperations(), capture, archive)) << capture << " " << archive;
    EXPECT_EQ(error.code, 2) << capture;
    EXPECT_EQ(error.message,
              "Capture export and private archive must be accessible, separate local folders. Neither may contain "
              "the other.");
  }
  FailingFileOperations network;
  // The two folders are otherwise acceptable; only the reported locality of their volume causes
  // this refusal.
  network.setVolumeLocality(VolumeLocality::NotLocal);
  Error error;
  EXPECT_FALSE(refuse(2, &error, network, captureFolder(), archiveFolder()));
  EXPECT_EQ(error.code, 2);
  // None of the refusals may have created an archive folder; only the one made at the start of the
  // test is there.
  EXPECT_TRUE(entriesOf(archiveFolder()) == std::vector<std::string>{"inner"});
}

TEST_F(Publication, AnExistingNameIsNeverReplaced) {
  // The published name is only known once the archive folder exists: plant a
  // file under it right then.
  struct Planter : FailingFileOperations {
    std::filesystem::path capture;
    int mkdirAt(int directoryFd, const char* name, mode_t mode) override {
      // The real folder is made first. The name given here is also the stem of the published file,
      // so adding the extension yields the very name the publication will want later. The
      // extension must match the format passed to publish().
      const int result = FailingFileOperations::mkdirAt(directoryFd, name, mode);
      testing::writeFile(capture / (std::string(name) + ".png"), "someone else's image");
      return result;
    }
  } planter;
  planter.capture = captureFolder();
  Error error;
  std::filesystem::path partial;
  EXPECT_FALSE(publish(2, &error, &partial, planter));
  EXPECT_EQ(error.code, 4);
  EXPECT_EQ(error.message, kPublishRefused);
  EXPECT_EQ(error.systemErrno, EEXIST);
  const auto archive = onlyArchive();
  // Nothing of this publication reached the capture folder, so the reported leftover is the
  // archive folder.
  EXPECT_EQ(partial, archive);
  const auto planted = captureFolder() / (archive.filename().string() + ".png");
  const std::string original = "someone else's image";
  EXPECT_EQ(testing::readWholeBytes(planted), std::vector<std::uint8_t>(original.begin(), original.end()));
  // The finished image stays staged in the archive, and a prepared record without a completed one
  // marks a publication that stopped in between.
  EXPECT_TRUE(std::filesystem::exists(archive / "complete-image"));
  EXPECT_TRUE(std::filesystem::exists(archive / "publication-prepared.json"));
  EXPECT_FALSE(std::filesystem::exists(archive / "publication-completed.json"));
}

TEST_F(Publication, ARefusedRenameNamesAnExistingFileOnlyWhenThereIsOne) {
  struct Planter : FailingFileOperations {
    std::filesystem::path capture;
    bool plant = false;
    int mkdirAt(int directoryFd, const char* name, mode_t mode) override {
      const int result = FailingFileOperations::mkdirAt(directoryFd, name, mode);
      if (plant) testing::writeFile(capture / (std::string(name) + ".png"), "someone else's image");
      return result;
    }
  };
  struct Case {
    const char* name;
    int renameErrno;
    // Decides the wording together with the errno: EACCES alone reports the system's reason, while
    // EACCES with the name taken reports the existing file. The errno itself is passed on
    // unchanged in both cases.
    bool fileExists;
    const char* message;
  };
  const Case cases[] = {
      {"read-only folder", EROFS, false,
       "The image could not be published into the capture folder (Read-only file system). Its private backup is "
       "preserved; do not repeat the exposure."},
      {"no permission", EACCES, false,
       "The image could not be published into the capture folder (Permission denied). Its private backup is "
       "preserved; do not repeat the exposure."},
      {"no permission, and the name is taken", EACCES, true, kPublishRefused},
      {"the name is taken", EEXIST, true, kPublishRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FreshFolders folders;
    const std::filesystem::path& capture = folders.capture;
    const std::filesystem::path& archiveRoot = folders.archiveRoot;
    // A new object for each case starts its call count afresh, so "the first rename" means the
    // first one of this case.
    Planter files;
    files.capture = capture;
    files.plant = c.fileExists;
    // The EEXIST case is not injected: the planted file makes the rename itself refuse, which
    // exercises the real no-overwrite behaviour.
    if (c.renameErrno != EEXIST) files.failAt(Call::Rename, 1, c.renameErrno);
    Error error;
    EXPECT_FALSE(publish(2, &error, nullptr, files, capture, archiveRoot));
    EXPECT_EQ(error.code, 4);
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(error.systemErrno, c.renameErrno);
    // Where a file is expected, it is the planted one; a refused publication adds nothing next to
    // it.
    EXPECT_EQ(entriesOf(capture).size(), c.fileExists ? 1u : 0u);
  }
}

TEST_F(Publication, AnotherVolumeStagesInAnUnnamedFileOfTheCaptureFolder) {
  FailingFileOperations otherDevice;
  // A rename cannot cross file systems. Making the archive look like another device therefore
  // rules out staging there and forces the route through the capture folder.
  otherDevice.fakeOtherDeviceUnder(std::filesystem::canonical(archiveFolder()));
  Error error;
  const auto published = publish(1, &error, nullptr, otherDevice);
  ASSERT_TRUE(published) << error.debugString();
  // The final name is the only entry, so staging left no temporary name behind.
  EXPECT_EQ(entriesOf(captureFolder()), std::vector<std::string>{published->filename().string()});
  EXPECT_FALSE(std::filesystem::exists(onlyArchive() / "complete-image"));
  EXPECT_EQ(testing::modeOf(*published), 0600u);
  EXPECT_EQ(testing::readWholeBytes(*published), testing::readWholeBytes(onlyArchive() / "exported-image.tif"));

  // The same publication with an existing name: refused, nothing replaced.
  struct Planter : FailingFileOperations {
    std::filesystem::path capture;
    int mkdirAt(int directoryFd, const char* name, mode_t mode) override {
      const int result = FailingFileOperations::mkdirAt(directoryFd, name, mode);
      testing::writeFile(capture / (std::string(name) + ".tif"), "x");
      return result;
    }
  } planter;
  planter.capture = captureFolder();
  // The new object needs the same device setting again, so that the refusal is tested on the
  // cross-volume route and not on a plain rename.
  planter.fakeOtherDeviceUnder(std::filesystem::canonical(archiveFolder()));
  EXPECT_FALSE(publish(1, &error, nullptr, planter));
  EXPECT_EQ(error.message, kPublishRefused);
  // One file is the image published above, the other is the planted one. The two publications have
  // different archive folder names and so do not collide.
  EXPECT_EQ(entriesOf(captureFolder()).size(), 2u);
}

TEST_F(Publication, InjectedFailuresLeaveNoPartialFileInTheCaptureFolder) {
  struct Case {
    const char* name;
    // Most faults are tied to a file name, which picks the stage to break without depending on how
    // many calls come before it.
    std::function<void(FailingFileOperations&)> arrange;
    int code;
    // Tells the stages apart: the master, the private backup with its prepared record, staging,
    // and the final rename each have their own text.
    const char* message;
    int systemErrno;
    bool archiveIsPartial;
  };
  const Case cases[] = {
      {"no space for the master", [](auto& f) { f.failWritesToName("calibrated-unenhanced.tif", ENOSPC); }, 4,
       "Capture delivery did not finish. Any partial output and the internal original were preserved.", ENOSPC, true},
      {"no space for the private copy", [](auto& f) { f.failWritesToName("exported-image.png", ENOSPC); }, 4,
       "The private export backup could not be saved. Nothing was published to the capture folder.", ENOSPC, true},
      {"prepared record fails", [](auto& f) { f.failWritesToName("publication-prepared.json", EIO); }, 4,
       "The private export backup could not be saved. Nothing was published to the capture folder.", EIO, true},
      {"staging write fails", [](auto& f) { f.failWritesToName("complete-image", ENOSPC); }, 4, kStagingFailed, ENOSPC,
       true},
      {"staging fsync fails", [](auto& f) { f.failFsyncOfName("complete-image", EIO); }, 4, kStagingFailed, EIO, true},
      {"private copy fsync fails", [](auto& f) { f.failFsyncOfName("exported-image.png", EIO); }, 4,
       "The private export backup could not be saved. Nothing was published to the capture folder.", EIO, true},
      {"staging write interrupted and short",
       [](auto& f) {
         // No write may pass on more than 4096 bytes, and the fifth call is interrupted, when at
         // most 4 x 4096 = 16,384 bytes have been written. Publication has to carry on after both
         // and succeed, hence code 0 in this row.
         f.limitWritesTo(4096);
         f.failAt(Call::Write, 5, EINTR);
       },
       0, nullptr, 0, false},
      {"rename fails", [](auto& f) { f.failAt(Call::Rename, 1, EIO); }, 4,
       "The image could not be published into the capture folder (Input/output error). Its private backup is "
       "preserved; do not repeat the exposure.",
       EIO, true},
  };
  for (const Case& c : cases) {
    const FreshFolders folders;
    const std::filesystem::path& capture = folders.capture;
    const std::filesystem::path& archiveRoot = folders.archiveRoot;
    FailingFileOperations files;
    c.arrange(files);
    Error error;
    std::filesystem::path partial;
    const auto published = publish(2, &error, &partial, files, capture, archiveRoot);
    // The row that succeeds must leave here: its message is null and cannot be compared as a
    // string, and its capture folder is not empty.
    if (c.code == 0) {
      EXPECT_TRUE(published) << c.name << ": " << error.debugString();
      continue;
    }
    EXPECT_FALSE(published) << c.name;
    EXPECT_EQ(error.code, c.code) << c.name;
    EXPECT_EQ(error.message, c.message) << c.name;
    EXPECT_EQ(error.systemErrno, c.systemErrno) << c.name;
    // The main rule of this table: whatever step fails up to and including the rename, the capture
    // folder holds nothing, not even a temporary file.
    EXPECT_TRUE(std::filesystem::is_empty(capture)) << c.name;
    const auto names = entriesOf(archiveRoot);
    ASSERT_EQ(names.size(), 1u) << c.name;
    if (c.archiveIsPartial) {
      EXPECT_EQ(partial, archiveRoot / names.front()) << c.name;
    }
  }
}

TEST_F(Publication, UnconfirmedCompletionNamesThePublishedFile) {
  // Both faults strike after the image has its final name: one when the capture folder is synced,
  // the other when the completion record is written. Either way the result is an error although
  // the image is there.
  for (const bool failCaptureSync : {true, false}) {
    const FreshFolders folders;
    const std::filesystem::path& capture = folders.capture;
    const std::filesystem::path& archiveRoot = folders.archiveRoot;
    FailingFileOperations files;
    if (failCaptureSync) {
      files.failFsyncOfFolder(std::filesystem::canonical(capture), EIO);
    } else {
      files.failWritesToName("publication-completed.json", ENOSPC);
    }
    Error error;
    std::filesystem::path partial;
    EXPECT_FALSE(publish(0, &error, &partial, files, capture, archiveRoot));
    EXPECT_EQ(error.code, 5);
    EXPECT_EQ(error.message,
              "The image was published, but its completion record could not be confirmed. It may already have been "
              "imported. Do not retry automatically or repeat the exposure.");
    EXPECT_EQ(error.systemErrno, failCaptureSync ? EIO : ENOSPC);
    ASSERT_EQ(entriesOf(capture).size(), 1u);
    // Unlike the earlier failures, the reported path is the published image and not the archive
    // folder, so the caller can tell which file may already have been picked up.
    EXPECT_EQ(partial, std::filesystem::canonical(capture) / entriesOf(capture).front());
  }
}

}  // namespace
}  // namespace ostrel
