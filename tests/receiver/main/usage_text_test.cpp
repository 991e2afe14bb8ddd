/*
 * Checks the layout of the usage text by splitting it into lines and looking at each by its
 * position. Line numbers in the loops count from one, as in an editor, while the vector counts
 * from zero. Adding or moving a line of the usage text means changing the positions here too.
 */
#include "receiver/main/usage_text.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ostrel_build_settings.h>

namespace ostrel::receiver {
namespace {

TEST(UsageTextTest, LayoutAlignsSynopsesAndEndsWithANewline) {
  const std::string text = receiverUsageText();
  ASSERT_EQ(text.back(), '\n');
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 41u);

  EXPECT_EQ(lines[0], "Usage: ostrelctl <inspect|status|identity>");
  for (std::size_t number = 2; number <= 16; ++number) {
    SCOPED_TRACE(number);
    const std::string& line = lines[number - 1];
    const bool continuation = number == 5 || number == 7 || number == 8 || number == 12;
    // "Usage: " is 7 characters wide, so a further synopsis starts after 7 spaces and a wrapped
    // one after 14.
    const std::string indent(continuation ? 14 : 7, ' ');
    EXPECT_EQ(line.rfind(continuation ? indent : indent + "ostrelctl ", 0), 0u);
    // The prefix test alone would accept a deeper indent, so the next character must not be a
    // space.
    EXPECT_NE(line[indent.size()], ' ');
  }
  // The program names line up under the one after "Usage: ".
  EXPECT_EQ(lines[1].find("ostrelctl"), lines[0].find("ostrelctl"));
  EXPECT_EQ(lines[16], "");
  for (std::size_t number = 18; number <= 41; ++number) {
    SCOPED_TRACE(number);
    EXPECT_NE(lines[number - 1].front(), ' ');
  }
  // The serial comes from the build settings, so this line follows whatever value the build was
  // given.
  EXPECT_EQ(lines[30], std::string("option permits one separately authorized 0x06 final-tail request for ") +
                           build::kApprovedTrialSensorSerial + ", then stops");
  EXPECT_EQ(lines[33], "--continuous accepts NEXT\\n on a controller pipe, preserves up to 1024 separate images,");
}

}  // namespace
}  // namespace ostrel::receiver
