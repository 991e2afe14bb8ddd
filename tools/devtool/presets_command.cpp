// presets <payload-in>: the five display window presets of the decoded image,
// with the raw signal statistics inside "adaptive", as one line of sorted JSON.

#include <cstdio>
#include <vector>

#include "common/json.h"
#include "imaging/display/window_presets.h"
#include "tools/devtool/commands.h"
#include "tools/devtool/payload_input.h"

namespace ostrel::devtool {

int presetsCommand(CommandArguments arguments) {
  if (arguments.size() != 1) {
    std::fputs("usage: ostrel-devtool presets <payload-in>\n", stderr);
    return 64;
  }
  Error error;
  const std::optional<DecodedPayloadFile> decoded = readAndDecodePayloadFile(arguments[0], &error);
  if (!decoded) return reportFailure(error);
  const std::optional<Json> presets = OstrelDisplayWindowPresets(decoded->image.get(), &error);
  if (!presets) {
    std::fprintf(stderr, "%s\n", error.description().c_str());
    return 1;
  }
  const std::optional<std::string> text = serializeJSON(*presets, &error);
  if (!text) {
    std::fprintf(stderr, "%s\n", error.description().c_str());
    return 1;
  }
  std::fprintf(stdout, "%s\n", text->c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace ostrel::devtool
