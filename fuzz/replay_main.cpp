// Runs a fuzz target over saved inputs without the fuzzing engine: every
// argument is a file or a folder whose regular files (sorted by name, so runs
// are repeatable) are each handed to the target once. A missing folder is an
// error; a folder without files is not (a target may have no pending seeds).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace {

std::vector<std::filesystem::path> inputFiles(const std::filesystem::path& argument, bool& ok) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  if (std::filesystem::is_regular_file(argument, error)) {
    files.push_back(argument);
    return files;
  }
  if (!std::filesystem::is_directory(argument, error)) {
    std::fprintf(stderr, "replay: %s is neither a file nor a folder\n", argument.c_str());
    ok = false;
    return files;
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(argument, error)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  if (error) {
    std::fprintf(stderr, "replay: %s could not be listed: %s\n", argument.c_str(), error.message().c_str());
    ok = false;
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE-OR-FOLDER...\n", argv[0]);
    return 64;
  }
  bool ok = true;
  std::size_t count = 0;
  for (int index = 1; index < argc; ++index) {
    for (const std::filesystem::path& file : inputFiles(argv[index], ok)) {
      std::ifstream stream(file, std::ios::binary);
      const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
      if (!stream.good() && !stream.eof()) {
        std::fprintf(stderr, "replay: %s could not be read\n", file.c_str());
        ok = false;
        continue;
      }
      // A null pointer for an empty input, as the engine may pass one.
      LLVMFuzzerTestOneInput(bytes.empty() ? nullptr : bytes.data(), bytes.size());
      ++count;
    }
  }
  std::printf("replayed %zu inputs\n", count);
  return ok ? 0 : 1;
}
