// A link-initialization journal's text as the studio checks it for the
// approved pair on registry entries 4101 (dock) and 4102 (sensor).
//   all bytes: the journal's text
#include <algorithm>

#include "common/json.h"
#include "common/unicode_text.h"
#include "fuzz/fuzz_support.h"
#include "protocol/approved_link_pair.h"
#include "studio/supervision/link_journal_check.h"

using namespace ostrel;
using namespace ostrel::studio;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::asText({data, size});
  static const Json expected = protocol::expectedLinkIdentity(protocol::approvedLinkPair(), 4101, 4102);
  if (!linkInitializationJournalAccepted(text, expected)) return 0;

  const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  fuzz::require(text.back() == '\n' && lines >= 2 && lines <= 512, "an accepted journal is 2 to 512 whole lines");
  fuzz::require(size <= kLinkJournalByteLimit && isValidUTF8(text), "an accepted journal is bounded UTF-8");
  static const Json otherSensor = protocol::expectedLinkIdentity(protocol::approvedLinkPair(), 4101, 4103);
  fuzz::require(!linkInitializationJournalAccepted(text, otherSensor),
                "a journal proves an initialization for one identity only");
  return 0;
}
