// Writes the fuzz targets' seed inputs, built from the same synthetic data as the
// tests, one folder per target:
//   ostrel-fuzz-seeds small FOLDER   the small seeds kept in fuzz/corpus
//   ostrel-fuzz-seeds large FOLDER   whole image payloads and documents that
//                                    fill a reader's size limit, written by the build
// Existing files are left alone (nothing is ever replaced); a seed that is
// already there with other content is reported as an error.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/digest.h"
#include "common/json.h"
#include "common/small_file.h"
#include "common/unique_fd.h"
#include "imaging/calibration/calibration_profile.h"
#include "imaging/payload/decoded_image.h"
#include "protocol/battery_observation.h"
#include "protocol/device_protocol.h"
#include "protocol/evidence_names.h"
#include "protocol/identity_document.h"
#include "protocol/link_journal.h"
#include "protocol/little_endian.h"
#include "protocol/manifest_keys.h"
#include "protocol/outcomes.h"
#include "protocol/progress_events.h"
#include "studio/capture/capture_orientation_document.h"
#include "studio/shell/json_file_preference_store.h"
#include "studio/supervision/identity_document_check.h"
#include "studio/supervision/link_journal_check.h"
#include "synthetic/calibration/calibration_file_writer.h"
#include "synthetic/manifest/valid_manifests.h"
#include "synthetic/payload/payload_encoder.h"
#include "synthetic/payload/phantoms.h"

using namespace ostrel;

namespace {

namespace command = protocol::command;
namespace status_flag = protocol::status_flag;

using ByteVector = std::vector<std::uint8_t>;

class SeedWriter {
 public:
  explicit SeedWriter(std::filesystem::path root) : root_(std::move(root)) {}
  bool ok() const { return ok_; }

  // A failed folder creation is not checked here because the open that follows then fails too and
  // reports the path. An error does not stop the run: the remaining seeds are still attempted, and
  // main turns the remembered failure into the exit code.
  void write(std::string_view target, std::string_view name, const ByteVector& bytes) {
    const std::filesystem::path folder = root_ / target;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const std::filesystem::path path = folder / name;
    // O_EXCL makes the test for an existing file and its creation one step, so no file can be
    // overwritten between the two. O_NOFOLLOW refuses a symbolic link as the last part of the
    // path.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) {
      // Saved at once, since the read below makes system calls of its own that can change errno.
      const int openErrno = errno;
      const auto existing = readSmallRegularFile(path, 16'777'216, nullptr);
      // Running the generator again over its own output succeeds through this return. When the
      // bytes of a seed change in the code, the old file has to be removed first, or the run
      // reports it and exits with 1.
      if (openErrno == EEXIST && existing && *existing == bytes) return;
      std::fprintf(stderr, "seed %s could not be written, or differs from the one there\n", path.c_str());
      ok_ = false;
      return;
    }
    // Zero is the only result taken as success.
    if (writeFully(fd.get(), bytes.data(), bytes.size()) != 0) {
      std::fprintf(stderr, "seed %s could not be written\n", path.c_str());
      ok_ = false;
    }
  }
  // Takes text as raw bytes, with no terminator or newline added, so a seed's size is exactly the
  // length of its text.
  void write(std::string_view target, std::string_view name, std::string_view text) {
    write(target, name, ByteVector(text.begin(), text.end()));
  }

 private:
  std::filesystem::path root_;
  // Only ever goes from true to false; a later success cannot hide an earlier failure.
  bool ok_ = true;
};

// Lets a seed be spelled as a row of braces and helper calls. An inner brace list is a list of
// byte values, so {1} is a single byte of value 1, not a vector of length 1 filled with zero, and
// a constant above 255 does not compile.
ByteVector concat(std::initializer_list<ByteVector> parts) {
  ByteVector all;
  for (const ByteVector& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Low byte first: 500 becomes F4 01 00 00.
ByteVector le32(std::uint32_t value) {
  ByteVector bytes;
  protocol::appendLittleEndian32(bytes, value);
  return bytes;
}

// Low byte first: 0x0100 becomes 00 01.
ByteVector le16(std::uint16_t value) {
  ByteVector bytes;
  protocol::appendLittleEndian16(bytes, value);
  return bytes;
}

ByteVector textBytes(std::string_view text) { return ByteVector(text.begin(), text.end()); }

// ---- payloads

ByteVector payloadOf(const std::vector<std::uint16_t>& raster) {
  const auto encoding = fixtures::encodePayloadForImage(raster, 2000, nullptr);
  return encoding ? encoding->payload : ByteVector{};
}

// Each image is encoded once and handed to both payload targets, so the two start from identical
// bytes.
void writeLargeSeeds(SeedWriter& seeds) {
  const ByteVector flat = payloadOf(fixtures::constantImage(1000));
  const ByteVector gradient = payloadOf(fixtures::gradientPhantom());
  for (const std::string_view target : {"payload_validation", "payload_decoder"}) {
    seeds.write(target, "constant-image.bin", flat);
    seeds.write(target, "gradient-image.bin", gradient);
  }
}

// ---- documents nested as deeply as their size allows

// `prefix`, then an object whose "deep" member nests arrays, then blanks, to
// exactly `bytes` bytes: at two bytes a level, over a hundred thousand levels
// in a progress line.
std::string nestedDocument(std::size_t bytes, std::string_view prefix = "") {
  // This text is 53 bytes long without a prefix, and `bytes` must be greater than the whole head:
  // the subtraction below is unsigned and would wrap to a huge depth.
  const std::string head = std::string(prefix) + R"({"schemaVersion":1,"event":"capture_finished","deep":)";
  // One byte is kept for the closing brace and each level costs two. For 100 bytes and no prefix:
  // (100 - 53 - 1) / 2 = 23 levels, and 53 + 46 + 1 = 100. For 101 bytes the depth is still 23 and
  // one byte is left over.
  const std::size_t depth = (bytes - head.size() - 1) / 2;
  std::string text = head + std::string(depth, '[') + std::string(depth, ']') + "}";
  // Fills the byte the halving may have dropped; at most one blank is added.
  text.resize(bytes, ' ');
  return text;
}

void writeDeepNestingSeeds(SeedWriter& seeds) {
  constexpr std::size_t kLineLimit = protocol::kMaximumProgressLineBytes;
  constexpr std::string_view kName = "deep-nesting.bin";
  seeds.write("progress_line", kName, nestedDocument(kLineLimit, protocol::kProgressLineMarker));
  // Chunks of 64 bytes; the line with its newline fills the intake's buffer.
  seeds.write("progress_intake", kName,
              concat({{0xFF}, textBytes(nestedDocument(kLineLimit - 1, protocol::kProgressLineMarker) + "\n")}));
  // The leading 1 marks what follows as a JSON record; the frames in writeBatterySeeds begin with
  // 0 instead.
  seeds.write("battery_observation", kName, concat({{1}, textBytes(nestedDocument(kLineLimit))}));
  // Object required, depth bound 15, value bound 256.
  seeds.write("strict_json", kName, concat({{0x1F, 0xFF}, textBytes(nestedDocument(kLineLimit))}));
  // This and the seeds below take their size from the reader's own constant, so a changed limit
  // changes the seed with it. These targets get the document with no option byte in front, which
  // would otherwise push it past the limit.
  seeds.write("manifest_rules", kName, nestedDocument(protocol::kManifestByteLimit));
  seeds.write("orientation_record", kName, nestedDocument(studio::kOrientationDocumentReadLimit));
  seeds.write("private_identity", kName, nestedDocument(protocol::kMaximumIdentityDocumentBytes));
  seeds.write("identity_document", kName, nestedDocument(protocol::kMaximumIdentityDocumentBytes));
  seeds.write("identity_document_check", kName, nestedDocument(studio::kIdentityDocumentByteLimit));
  seeds.write("preference_document", kName, nestedDocument(studio::kPreferenceFileLimit));
  // A journal of deep lines, each of the longest a journal line may be.
  constexpr std::size_t kJournalLineBytes = protocol::link_journal::kMaximumRecordBytes;
  std::string journal;
  // Counts the newline too, so the journal ends on a complete line and never exceeds its limit.
  // With lines of n bytes it holds as many as fit at n + 1 bytes each.
  while (journal.size() + kJournalLineBytes + 1 <= studio::kLinkJournalByteLimit) {
    journal += nestedDocument(kJournalLineBytes) + "\n";
  }
  seeds.write("link_journal_check", kName, journal);
}

void writePayloadSeeds(SeedWriter& seeds) {
  std::vector<fixtures::PayloadRowCodes> rows(12);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // Every row gets its own seed and its own constant code, which makes the rows distinguishable:
    // row 11 has seed 1100 and code 407. With twelve rows the modulo below never takes effect; it
    // keeps codes under 4096 if more are added.
    rows[r].seed = static_cast<std::uint16_t>(100 * r);
    rows[r].temperatureCode = 2000;
    rows[r].codes.assign(fixtures::kPayloadWidth, static_cast<std::uint16_t>(r * 37 % 4096));
  }
  const auto prefix = fixtures::encodePayload(rows, nullptr);
  if (prefix) {
    seeds.write("payload_validation", "twelve-rows.bin", *prefix);
    seeds.write("payload_decoder", "twelve-rows.bin", *prefix);
  }
}

// ---- battery frames and records

void writeBatterySeeds(SeedWriter& seeds) {
  // The first member is an index into the table of four command codes in the loop, so it must stay
  // below 4. Entries for indexes 2 and 3 carry two 16-bit words, the first of them status flags.
  const std::vector<std::pair<std::uint8_t, ByteVector>> frames = {
      {0, {87}},
      {1, {0}},
      {1, {101}},
      {2, concat({le16(status_flag::kReady), le16(0x0000)})},
      {3, concat({le16(status_flag::kTransferComplete), le16(0x0003)})},
      {2, concat({le16(0), le16(0x0100)})}};
  int index = 0;
  for (const auto& [commandIndex, payload] : frames) {
    // The index is advanced here, before the record names use it, so frame-0.bin belongs with
    // record-1.bin and stamped-1-0.bin to stamped-1-3.bin.
    seeds.write("battery_observation", "frame-" + std::to_string(index++) + ".bin",
                concat({{0, commandIndex}, payload}));
    const std::uint32_t code = std::array<std::uint32_t, 4>{command::kBatteryLevel, command::kBatteryLevelAlternate,
                                                            command::kStatus, command::kStatusAlternate}[commandIndex];
    // A payload that yields no observation still leaves its raw frame as a seed, but no records;
    // its number is then missing from the record names.
    if (const auto observation = OstrelBatteryObservationForCommand(code, payload)) {
      seeds.write("battery_observation", "record-" + std::to_string(index) + ".bin",
                  concat({{1}, textBytes(observation->dump())}));
      // As the studio reads it: stamped at, just inside and just past the
      // allowance ahead of the fuzz target's clock, and with a fraction.
      int stampIndex = 0;
      for (const char* stamp : {"2026-12-17T09:14:03Z", "2026-12-17T09:14:08Z", "2026-12-17T09:14:09Z",
                                "2026-12-17T09:14:03.5Z"}) {
        // A fresh copy for each stamp, so the plain observation stays as it was decoded.
        Json stamped = *observation;
        stamped["event"] = "battery_status";
        stamped["schemaVersion"] = 1;
        stamped["timestampUTC"] = stamp;
        seeds.write("battery_observation",
                    "stamped-" + std::to_string(index) + "-" + std::to_string(stampIndex++) + ".bin",
                    concat({{1}, textBytes(stamped.dump())}));
      }
    }
  }
}

// ---- JSON documents

constexpr std::string_view kManifestPayload = "synthetic payload bytes";

Json wirelessManifest() { return fixtures::validWirelessManifest(asBytes(kManifestPayload)); }

Json dockedManifest() { return fixtures::validDockedManifest(asBytes(kManifestPayload)); }

// Index and folder name are changed together so that both speak of cycle 2; everything else stays
// as in the single wireless capture.
Json continuousManifest() {
  Json m = wirelessManifest();
  m[protocol::manifest::kCaptureIndex] = 2;
  m[protocol::manifest::kCaptureDirectory] = protocol::cycleFolderName(protocol::kFirstCycleFolderName, 2);
  return m;
}

// The JSON library turns a brace list into an object only if every element is a pair that starts
// with a string. That is why the list of knots becomes an array and the orientation an object.
// Whole numbers and fractions are mixed on purpose of coverage: 2210 is stored as an integer,
// 1834.5 as floating point.
Json sampleRecipe() {
  return Json{{"windowPreset", "balanced"},
              {"center", 1834.5},
              {"width", 2210},
              {"inverted", false},
              {"toneCurveKnots", {0, 0, 0.25, 0.2, 0.5, 0.55, 0.75, 0.8, 1, 1}},
              {"orientation", {{"quarterTurns", 0}, {"horizontalFlip", false}}},
              {"note", nullptr}};
}

void writeJSONSeeds(SeedWriter& seeds) {
  // Indented and compact forms are both used among the manifests, so the seeds include documents
  // with and without whitespace between tokens.
  seeds.write("manifest_rules", "wireless.json", wirelessManifest().dump(2));
  seeds.write("manifest_rules", "docked.json", dockedManifest().dump(2));
  seeds.write("manifest_rules", "continuous.json", continuousManifest().dump());

  // The serial has the eight ASCII letters and digits that the private identity target demands of
  // an accepted device. The second document below uses "ab12CD34", which touches all three
  // character ranges of that check.
  const Json identity = protocol::makeIdentityDocument("S1234567", "USB0001", "2026-12-16T10:00:00Z");
  seeds.write("private_identity", "identity.json", identity.dump(2));
  seeds.write(
      "private_identity", "identity-unavailable.json",
      protocol::makeIdentityDocument("ab12CD34", std::string(protocol::value::kUnavailable), "2026-12-16T10:00:00Z")
          .dump());

  // Shape byte: object required, depth bound 15; value bound 256.
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"manifest", wirelessManifest().dump()},
      {"identity", identity.dump()},
      {"recipe", sampleRecipe().dump()},
      {"escapes", R"({"a":"\u00e9\ud83d\ude00\n","b":[1,-0.0,1e300,18446744073709551615,-9223372036854775808]})"},
      {"nested", R"({"a":{"b":{"c":[[[[{}]]]]}}})"}};
  // The raw string literals keep the backslashes, so the reader has to decode the escapes itself,
  // including a surrogate pair that forms one character. The two long integers are the largest
  // unsigned and the smallest signed 64-bit values. The nested text is eight levels deep: three
  // objects, four arrays and the empty object inside.
  for (const auto& [name, text] : texts) {
    seeds.write("strict_json", name + ".bin", concat({{0x1F, 0xFF}, textBytes(text)}));
  }
  // The first byte differs from the one above in its lowest bit alone, and the text is an array
  // rather than an object.
  seeds.write("strict_json", "scalar.bin", concat({{0x1E, 0x10}, textBytes("[true,null,\"x\"]")}));

  const ByteVector recipeCBOR = Json::to_cbor(sampleRecipe());
  seeds.write("presentation_recipe", "recipe.cbor", recipeCBOR);
  // The blank after \x80 is needed: c, a and f are hexadecimal digits, and without it they would
  // be read as part of the escape.
  seeds.write("presentation_recipe", "strings.cbor",
              Json::to_cbor(Json{{"label", "\xF0\x9F\x98\x80 caf\xC3\xA9"}, {"list", Json::array({1.5, -2, "x"})}}));

  // A capture's orientation record as written, read leniently, not an object, not JSON.
  const std::vector<std::pair<std::string, std::string>> orientations = {
      {"record",
       R"({"clockwiseQuarterTurns":1,"displayOnly":true,"horizontalFlip":true,"inverted":false,"schemaVersion":1,)"
       R"("verticalFlip":false})"},
      {"lenient", R"({"clockwiseQuarterTurns":4,"horizontalFlip":2,"verticalFlip":"yes"})"},
      {"not-an-object", "[true,1]"},
      {"malformed", "{not json"}};
  for (const auto& [name, text] : orientations) seeds.write("orientation_record", name + ".json", textBytes(text));
}

// ---- device streams

ByteVector commandFrame(std::uint32_t code, const ByteVector& payload) {
  return protocol::encodeEnvelope(code, payload);
}

// Feeds `bytes` as chunk operations of at most 64 bytes.
ByteVector feed(const ByteVector& bytes, std::size_t chunk) {
  ByteVector program;
  for (std::size_t offset = 0; offset < bytes.size(); offset += chunk) {
    const std::size_t take = std::min(chunk, bytes.size() - offset);
    // The low two bits, 3, select the chunk operation and the upper six hold the length less one,
    // so `chunk` must be 1 to 64; zero would never advance. Twenty bytes in chunks of 13 give 0x33
    // (12 << 2 | 3) with 13 bytes, then 0x1B (6 << 2 | 3) with 7.
    program.push_back(static_cast<std::uint8_t>(((take - 1) << 2) | 3));
    program.insert(program.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                   bytes.begin() + static_cast<std::ptrdiff_t>(offset + take));
  }
  return program;
}

void writeCommandStreamSeeds(SeedWriter& seeds) {
  constexpr auto kInformationBytes = static_cast<std::uint8_t>(protocol::kDeviceInformationReplyBytes);
  // Parentheses matter here: they make that many copies of 0x41, while braces would make a vector
  // of two bytes.
  const ByteVector reply49 = commandFrame(command::kDeviceInformation, ByteVector(kInformationBytes, 0x41));
  const ByteVector status = commandFrame(command::kStatus, concat({le16(status_flag::kReady), le16(0)}));
  const ByteVector battery = commandFrame(command::kBatteryLevel, {77});
  // Register 0x49 (list index 0) expecting 72 bytes, then the reply in pieces.
  seeds.write("command_stream", "identity-reply.bin",
              concat({{0x00, kInformationBytes}, feed(concat({status, reply49}), 13)}));
  // A reply that began before its request was registered answers nothing.
  seeds.write("command_stream", "early-reply.bin",
              concat({feed(ByteVector(reply49.begin(), reply49.begin() + 5), 5),
                      {0x00, kInformationBytes},
                      feed(ByteVector(reply49.begin() + 5, reply49.end()), 64),
                      feed(battery, 64)}));
  // Wireless stored-image request 0x72 (list index 2) answered with one byte.
  seeds.write("command_stream", "stored-image.bin",
              concat({{static_cast<std::uint8_t>(2 << 2), 1, 1, 2},
                      feed(commandFrame(command::kStoredImage, {protocol::reply::kAccepted}), 64),
                      feed(status, 3)}));
}

// The length field counts bytes, not words. imageFrame(2, 3, 3) is 02 00 00 00, 0C 00 00 00, then
// twelve bytes of 03, 20 bytes in all.
ByteVector imageFrame(std::uint32_t sequence, std::size_t words, std::uint8_t fill) {
  return concat({le32(sequence), le32(static_cast<std::uint32_t>(words * 4)), ByteVector(words * 4, fill)});
}

void writeImageStreamSeeds(SeedWriter& seeds) {
  constexpr std::size_t kFullFrameWords = protocol::kImageFramePayloadLimit / 4;
  // A header of eight zero bytes with no payload, placed after the last data frame.
  const ByteVector terminal = concat({le32(0), le32(0)});
  seeds.write("image_stream", "wireless.bin",
              concat({{0x0A},
                      imageFrame(0, kFullFrameWords, 1),
                      imageFrame(1, kFullFrameWords, 2),
                      imageFrame(2, 3, 3),
                      terminal}));
  seeds.write("image_stream", "docked.bin",
              concat({{0x07}, imageFrame(0xDEADBEEF, kFullFrameWords, 4), imageFrame(7, 10, 5), terminal}));
  // Frame 1 is left out, so the sequence jumps from 0 to 2. The payloads are just eight bytes each
  // and no terminal header follows.
  seeds.write("image_stream", "sequence-gap.bin", concat({{0x00}, imageFrame(0, 2, 1), imageFrame(2, 2, 1)}));
}

// ---- controller channel and folder tokens

void writeControlSeeds(SeedWriter& seeds) {
  const std::string_view next = protocol::kAcknowledgement;
  // install, allow, "NE" then "XT\n".
  seeds.write("next_control", "split-next.bin",
              concat({{0x00, 0x01, 0x22}, textBytes(next.substr(0, 2)), {0x32}, textBytes(next.substr(2))}));
  // A cycle: Ready, exposure, transfer complete, then the boundary and a second NEXT.
  seeds.write("next_control", "two-cycles.bin",
              concat({{0x00, 0x85, 0x03},
                      le16(status_flag::kReady),
                      {0x03},
                      le16(status_flag::kExposure),
                      {0x03},
                      le16(status_flag::kTransferComplete),
                      {0x01, 0x52},
                      textBytes(next),
                      {0x87, 0x00, 0x01, 0x52},
                      textBytes(next)}));
  // In these programs the upper four bits of a byte ending in 2 count the channel bytes after it:
  // 0x22 before "NE", 0x52 before the whole five-byte word. Here the word comes without the
  // install and allow steps that open the other seeds.
  seeds.write("next_control", "too-early.bin", concat({{0x52}, textBytes(next)}));
  // 0x12 announces one byte, so only the first letter of the word is sent.
  seeds.write("next_control", "closed.bin", ByteVector{0x00, 0x01, 0x0C, 0x12, 'N'});

  const auto cycle = [](std::string_view baseName, std::uint64_t index) {
    return textBytes(protocol::cycleFolderName(baseName, index));
  };
  // Each of these inputs is a 16-bit cycle index, low byte first, followed by the token text up to
  // the end of the input.
  seeds.write("directory_token", "first.bin", concat({le16(1), textBytes(protocol::kFirstCycleDirectoryToken)}));
  seeds.write("directory_token", "second.bin", concat({le16(2), cycle(protocol::kFirstCycleFolderName, 2)}));
  // The highest permitted index, with a base name that holds a blank and a two-byte UTF-8
  // character.
  seeds.write("directory_token", "last.bin",
              concat({le16(static_cast<std::uint16_t>(protocol::kMaximumCycles)),
                      cycle("caf\xC3\xA9 run", protocol::kMaximumCycles)}));
  seeds.write("directory_token", "base-name.bin", concat({le16(17), textBytes("Patient 42")}));
}

// ---- calibration patches

void writeCalibrationSeeds(SeedWriter& seeds) {
  // A patch is its kind, a 32-bit offset, the length less one, then the bytes. `bytes` must hold 1
  // to 256 entries; an empty one would wrap the length to 255. The four-byte NaN patch below
  // therefore has length byte 3.
  const auto patch = [](std::uint8_t kind, std::uint32_t offset, const ByteVector& bytes) {
    return concat({{kind}, le32(offset), {static_cast<std::uint8_t>(bytes.size() - 1)}, bytes});
  };
  // A single byte is a complete input: flags with no patches after them.
  seeds.write("calibration_reader", "plain.bin", ByteVector{0x06});
  seeds.write("calibration_reader", "wgap.bin", ByteVector{0x07});
  seeds.write("calibration_reader", "other-serial.bin", ByteVector{0x02});
  // Decoded mask byte of pixel (500, 500) set to an unknown class.
  constexpr auto kPixel = static_cast<std::uint32_t>(500 * protocol::kImageColumns + 500);
  seeds.write("calibration_reader", "mask-class.bin", concat({{0x02}, patch(0x03, kPixel, {9})}));
  // A NaN dark coefficient.
  seeds.write("calibration_reader", "dark-nan.bin", concat({{0x02}, patch(0x05, 4000, {0x00, 0x00, 0xC0, 0x7F})}));
  // A record tag changed in place.
  seeds.write("calibration_reader", "record-tag.bin", concat({{0x02}, patch(0x00, 22, {'X'})}));
  // The embedded serial changed.
  seeds.write("calibration_reader", "meta-serial.bin", concat({{0x06}, patch(0x01, 0, {'S', '9'})}));
}

// ---- small calibration files

void writeSmallCalibrationSeeds(SeedWriter& seeds) {
  const qcf::CalibrationGeometry& geometry = fixtures::kSmallCalibrationGeometry;
  const fixtures::CalibrationFileContents contents = fixtures::smallCalibrationContents("S1234567");
  // The unchanged file is built once; the seeds below either use it under different flags or alter
  // a copy.
  const ByteVector file = fixtures::writeCalibrationFile(contents, geometry);
  const auto seed = [&](std::string_view name, std::uint8_t flags, const ByteVector& bytes) {
    seeds.write("calibration_reader_small", name, concat({{flags}, bytes}));
  };
  // One decoded byte changed; flag 1 has the target rewrite the trailer.
  const auto decodedChange = [&](std::size_t record, std::size_t k, const ByteVector& values) {
    // Works on a copy, so each changed seed differs from the good file by its own edit alone and
    // the edits do not add up.
    ByteVector changed = file;
    fixtures::setDecodedRecordBytes(changed, geometry, record, k, values);
    return changed;
  };
  // Row-major index: pixel(8, 0) is eight full rows in, pixel(3, 1) three rows and one column.
  const auto pixel = [&](std::size_t row, std::size_t column) { return row * geometry.width + column; };
  fixtures::CalibrationFileContents withWGAP = contents;
  withWGAP.wgap = std::array<std::uint8_t, 6>{1, 2, 3, 4, 5, 6};

  seed("plain.bin", 0x00, file);
  seed("wgap.bin", 0x00, fixtures::writeCalibrationFile(withWGAP, geometry));
  // Same file bytes as plain.bin; this seed and the next differ from it in the flag byte alone.
  seed("known.bin", 0x02, file);
  seed("known-columns.bin", 0x06, file);
  seed("corners-only.bin", 0x00,
       fixtures::writeCalibrationFile(fixtures::plainCalibrationContents(geometry, "S1234567"), geometry));
  seed("mask-class.bin", 0x01, decodedChange(qcf::kMaskRecord, pixel(3, 3), {9}));
  seed("mask-corner.bin", 0x01, decodedChange(qcf::kMaskRecord, pixel(8, 0), {4}));
  seed("mask-column.bin", 0x01, decodedChange(qcf::kMaskRecord, pixel(3, 1), {2}));
  // Read low byte first, the four bytes are 0x7FC00000: a float with all exponent bits set and a
  // nonzero fraction, which is a NaN.
  seed("dark-nan.bin", 0x01, decodedChange(qcf::kDarkRecord, 400, {0x00, 0x00, 0xC0, 0x7F}));
  seed("meta-serial.bin", 0x01, decodedChange(qcf::kMetaRecord, 1, {'9'}));
}

}  // namespace

// Checks the mode before anything is created, so a mistyped one leaves the disk untouched and
// exits with 64. Exit code 1 means at least one seed failed, with the details on standard error.
int main(int argc, char** argv) {
  if (argc != 3 || (std::string_view(argv[1]) != "small" && std::string_view(argv[1]) != "large")) {
    std::fprintf(stderr, "usage: %s small|large FOLDER\n", argv[0]);
    return 64;
  }
  SeedWriter seeds(argv[2]);
  if (std::string_view(argv[1]) == "large") {
    writeLargeSeeds(seeds);
    writeDeepNestingSeeds(seeds);
  } else {
    writePayloadSeeds(seeds);
    writeBatterySeeds(seeds);
    writeJSONSeeds(seeds);
    writeCommandStreamSeeds(seeds);
    writeImageStreamSeeds(seeds);
    writeControlSeeds(seeds);
    writeCalibrationSeeds(seeds);
    writeSmallCalibrationSeeds(seeds);
  }
  return seeds.ok() ? 0 : 1;
}
