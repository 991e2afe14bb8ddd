/*
 * Walks an error and its underlying causes and turns them into a JSON object bounded by a link
 * count and a domain length. Each error becomes a link with its domain cut to size, and an errno
 * it carries adds a second link right after it. Nothing is kept between calls.
 */
#include "studio/journal/application_error_summary.h"

#include <algorithm>
#include <vector>

#include "common/json.h"
#include "common/system_error.h"
#include "common/unicode_text.h"

namespace ostrel::studio {
namespace {

constexpr std::string_view kUnknownDomain = "unknown";
constexpr char32_t kLastBasicPlaneCodePoint = 0xFFFF;

// The longest prefix of `domain` within the UTF-16 limit, cut between code
// points. A domain that is not UTF-8 could not be written as JSON, so it reads
// as unknown, like a missing one.
std::string boundedDomain(const std::string& domain) {
  const std::optional<std::u32string> codePoints = decodeUTF8(domain);
  if (domain.empty() || !codePoints) return std::string(kUnknownDomain);
  std::size_t units = 0;
  std::size_t bytes = 0;
  for (const char32_t codePoint : *codePoints) {
    const std::size_t pointUnits = codePoint > kLastBasicPlaneCodePoint ? 2 : 1;
    // With 127 units taken, a code point of two units would make 129, so the cut falls before it.
    if (units + pointUnits > kErrorSummaryMaximumDomainUnits) break;
    units += pointUnits;
    // Its length in UTF-8, so the cut lands in the original bytes: 0xE9 adds 2 bytes but 1 unit.
    bytes += codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint <= kLastBasicPlaneCodePoint ? 3 : 4;
  }
  return domain.substr(0, bytes);
}

Json link(const std::string& domain, int code) { return Json{{"domain", boundedDomain(domain)}, {"code", code}}; }

}  // namespace

Json OstrelApplicationErrorSummary(const Error* error) {
  Json chain = Json::array();
  std::vector<const Error*> listed;
  bool truncated = false;
  for (const Error* current = error; current != nullptr; current = current->underlying.get()) {
    if (std::find(listed.begin(), listed.end(), current) != listed.end()) {
      truncated = true;
      break;
    }
    if (chain.size() == kErrorSummaryMaximumLinks) {
      truncated = true;
      break;
    }
    listed.push_back(current);
    chain.push_back(link(current->domain, current->code));
    if (current->systemErrno != 0 && current->domain != kSystemErrorDomain) {
      // An error listed as the eighth link leaves no room for its errno, which then counts as
      // truncation.
      if (chain.size() == kErrorSummaryMaximumLinks) {
        truncated = true;
        break;
      }
      chain.push_back(link(std::string(kSystemErrorDomain), current->systemErrno));
    }
  }
  return Json{{"chain", std::move(chain)}, {"chainTruncated", truncated ? 1 : 0}};
}

}  // namespace ostrel::studio
