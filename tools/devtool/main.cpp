// ostrel-devtool: development tool for synthetic data and offline inspection.
// Never installed; used by tests, the demo and debugging.

#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/devtool/commands.h"

namespace {

// One entry of the command table; usage is the help line without the program's name, and run
// receives only the arguments after the command's name.
struct Command {
  std::string_view name;
  std::string_view usage;
  int (*run)(ostrel::devtool::CommandArguments);
};

// Serves both the dispatch in main and the help text, so a command is reachable only through an
// entry here, and the help lists the entries in this order.
constexpr Command kCommands[] = {
    {"encode-payload", "encode-payload <raw-u16le-in> <payload-out>", ostrel::devtool::encodePayloadCommand},
    {"decode-payload", "decode-payload <payload-in> <raw-u16le-out>", ostrel::devtool::decodePayloadCommand},
    {"presets", "presets <payload-in>", ostrel::devtool::presetsCommand},
    {"write-calibration", "write-calibration <serial> <qcf-out> [--columns c1,c2,...]",
     ostrel::devtool::writeCalibrationCommand},
    {"calibrate", "calibrate <payload-in> <qcf-in> <serial> <raw-u16le-out> [--sha256 <digest>]",
     ostrel::devtool::calibrateCommand},
    {"publish", "publish <payload-in> <qcf-in> <serial> <jpg|tif|png> <capture-folder> [--archive <folder>]",
     ostrel::devtool::publishCommand},
    {"find-latest", "find-latest <captures-folder>", ostrel::devtool::findLatestCommand},
};

int usage() {
  std::fputs("usage: ostrel-devtool <command> [arguments]\n", stderr);
  for (const Command& command : kCommands) {
    // A string_view need not end in a null character, so the length is passed explicitly, as the
    // int that printf expects.
    std::fprintf(stderr, "  %.*s\n", static_cast<int>(command.usage.size()), command.usage.data());
  }
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  // Relies on the check above: with argc of 2 the range is empty, but with less it would begin
  // beyond its end.
  const std::vector<std::string> arguments(argv + 2, argv + argc);
  for (const Command& command : kCommands) {
    if (command.name == argv[1]) return command.run(arguments);
  }
  return usage();
}
