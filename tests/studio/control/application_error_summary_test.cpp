/*
 * Checks the JSON summary that turns an error and its chain of causes into an ordered list of
 * domain and code pairs. Each test builds an Error, passes a raw pointer to the summary function
 * and compares the result, so the key names and the shape of the JSON are pinned here. The cases
 * cover a missing error, a chain longer than the limit, a chain that loops and domains that are
 * too long or not valid text.
 */
#include "common/json.h"
#include "studio/journal/application_error_summary.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/system_error.h"

namespace ostrel::studio {
namespace {

Json link(const std::string& domain, int code) { return Json{{"domain", domain}, {"code", code}}; }

TEST(ApplicationErrorSummary, ListsTheErrorItsErrnoAndItsCausesInOrder) {
  const Error cause = systemError(ENOSPC, "No room.");
  Error error{"OstrelCaptureDeliveryErrorDomain", 4, "The image could not be written.", EIO,
              std::make_shared<const Error>(cause)};
  EXPECT_EQ(OstrelApplicationErrorSummary(&error),
            (Json{{"chain",
                   Json::array({link("OstrelCaptureDeliveryErrorDomain", 4), link(std::string(kSystemErrorDomain), EIO),
                                link(std::string(kSystemErrorDomain), ENOSPC)})},
                  {"chainTruncated", 0}}));
}

TEST(ApplicationErrorSummary, NoErrorGivesAnEmptyChain) {
  EXPECT_EQ(OstrelApplicationErrorSummary(nullptr), (Json{{"chain", Json::array()}, {"chainTruncated", 0}}));
}

TEST(ApplicationErrorSummary, StopsAfterEightLinks) {
  std::shared_ptr<const Error> chain;
  // Built from the deepest cause outwards, so the outermost error has code 1. Index 7 of the
  // summary is therefore code 8, and code 9 is the link left out.
  for (int code = 9; code >= 1; --code) chain = std::make_shared<const Error>(Error{"Domain", code, "", 0, chain});
  const Json summary = OstrelApplicationErrorSummary(chain.get());
  ASSERT_EQ(summary["chain"].size(), 8U);
  EXPECT_EQ(summary["chain"][7], link("Domain", 8));
  EXPECT_EQ(summary["chainTruncated"], 1);

  std::shared_ptr<const Error> eight;
  for (int code = 8; code >= 1; --code) eight = std::make_shared<const Error>(Error{"Domain", code, "", 0, eight});
  EXPECT_EQ(OstrelApplicationErrorSummary(eight.get())["chainTruncated"], 0);
}

TEST(ApplicationErrorSummary, AnErrorThatIsItsOwnCauseIsListedOnce) {
  auto looping = std::make_shared<Error>(Error{"Domain", 7, "", 0, nullptr});
  // The error now holds a shared_ptr to itself, so its count cannot reach zero until the reset
  // below breaks the cycle.
  looping->underlying = looping;
  const Json summary = OstrelApplicationErrorSummary(looping.get());
  EXPECT_EQ(summary, (Json{{"chain", Json::array({link("Domain", 7)})}, {"chainTruncated", 1}}));
  looping->underlying.reset();  // lets the error go
}

TEST(ApplicationErrorSummary, DomainsAreBoundedInUTF16Units) {
  const std::string astral = "\xF0\x9F\x98\x80";  // two units
  std::string astralDomain(127, 'd');
  astralDomain += astral;  // 129 units: the astral character does not fit
  // The 127 letters plus a two-unit character make 129 units and lose the whole character, not
  // half of it; 126 letters plus the same character make exactly 128 and are kept.
  const struct {
    std::string domain;
    std::string expected;
  } cases[] = {
      {"", "unknown"},
      {"bad\xFF", "unknown"},
      {std::string(200, 'd'), std::string(128, 'd')},
      {astralDomain, std::string(127, 'd')},
      {std::string(126, 'd') + astral, std::string(126, 'd') + astral},
  };
  for (const auto& testCase : cases) {
    const Error error{testCase.domain, 1, "", 0, nullptr};
    EXPECT_EQ(OstrelApplicationErrorSummary(&error)["chain"][0]["domain"], testCase.expected);
  }
}

}  // namespace
}  // namespace ostrel::studio
