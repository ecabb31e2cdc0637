/*
 * Checks that quoted_part keeps text of up to 100 bytes whole and cuts longer text before the
 * limit at a character boundary, while cut_note gives the full byte size only when a cut was made.
 */
#include "core/excerpt.h"

#include <gtest/gtest.h>

#include <string>

namespace velm {
namespace {

TEST(Excerpt, ShortTextIsQuotedWholeLongTextIsCutWithItsSize) {
  struct Case {
    const char* name;
    std::string text;
    std::string part;
    std::string note;
  };
  const std::string hundred(100, 'a');
  // A two-byte character straddling the limit is left out whole.
  const std::string straddling = std::string(99, 'a') + "\xc3\xa9" + "tail";
  // The straddling case is 99 + 2 + 4 = 105 bytes.
  const Case cases[] = {
      {"empty", "", "", ""},
      {"exactly_the_limit", hundred, hundred, ""},
      {"one_byte_over", hundred + "b", hundred, "... (101 bytes)"},
      {"utf8_straddling_the_limit", straddling, std::string(99, 'a'), "... (105 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quoted_part(c.text), c.part);
    EXPECT_EQ(cut_note(c.text), c.note);
  }
}

}  // namespace
}  // namespace velm
