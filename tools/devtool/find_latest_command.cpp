// find-latest <captures-folder>: the latest verified capture below a private
// "Captures" folder, as JSON on standard output ({"found": false} when none
// qualifies); the finder's error on standard error with status 1.

#include <cstdio>
#include <filesystem>

#include "common/json.h"
#include "common/timestamp.h"
#include "imaging/delivery/recent_capture_finder.h"
#include "tools/devtool/commands.h"

namespace ostrel::devtool {

int findLatestCommand(CommandArguments arguments) {
  if (arguments.size() != 1) {
    std::fputs("usage: ostrel-devtool find-latest <captures-folder>\n", stderr);
    return 64;
  }
  Error error;
  // The walk refuses symbolic links from "/" down, as below the private
  // storage base resolved once with realpath: resolve the parent the same way
  // and keep the folder's own name, which must not be a link.
  const std::filesystem::path given = std::filesystem::absolute(arguments[0]).lexically_normal();
  std::error_code resolveError;
  std::filesystem::path parent = std::filesystem::canonical(given.parent_path(), resolveError);
  if (resolveError) parent = given.parent_path();
  const std::filesystem::path root = given.has_filename() ? parent / given.filename() : given;
  const std::optional<OstrelLatestCaptureSearch> search = OstrelSearchLatestSuccessfulCapture(root, &error);
  if (!search) {
    std::fprintf(stderr, "%s\n", error.debugString().c_str());
    return 1;
  }
  const std::optional<OstrelRecentCaptureResult>& latest = search->latest;
  Json report = {{"found", latest.has_value()}};
  if (latest) {
    report["captureURL"] = latest->captureURL.string();
    report["payloadURL"] = latest->payloadURL.string();
    report["capturedAtUTC"] = formatUTCTimestamp(latest->capturedAtUTC);
    report["payloadSha256"] = latest->payloadSHA256;
    report["payloadBytes"] = latest->payloadData.size();
  }
  const auto text = serializeJSON(report, &error);
  if (!text) {
    std::fprintf(stderr, "Unable to encode report: %s\n", error.description().c_str());
    return 1;
  }
  std::printf("%s\n", text->c_str());
  return 0;
}

}  // namespace ostrel::devtool
