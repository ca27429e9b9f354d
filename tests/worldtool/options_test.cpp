// User input in messages: escaped so that it cannot end the line or reach the
// terminal as a control sequence, and cut after 80 characters.
#include <gtest/gtest.h>

#include <string>

#include "tools/worldtool/options.h"

namespace {

struct ShownCase {
  std::string input;
  std::string shown;
};

std::string times(int n, const std::string& text) {
  std::string out;
  for (int k = 0; k < n; ++k) out += text;
  return out;
}

TEST(ShownTextTest, EscapesWhatIsNoPrintableTextAndCutsAfterEightyCharacters) {
  static constexpr char with_nul[] = "nul\0bel\x07" "del\x7f";
  const ShownCase cases[] = {
      {"", ""},
      {"plain text 12", "plain text 12"},
      {"a\nb\r\tc", "a\\nb\\r\\tc"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {std::string(with_nul, sizeof(with_nul) - 1), "nul\\x00bel\\x07del\\x7f"},
      {"back\\slash \"quote\"", "back\\\\slash \\\"quote\\\""},  // escapes stay unambiguous
      {"d\xc3\xa9j\xc3\xa0 \xe2\x82\xac \xf0\x9f\x8c\xb2",
       "d\xc3\xa9j\xc3\xa0 \xe2\x82\xac \xf0\x9f\x8c\xb2"},
      {"\xc2\xa0", "\xc2\xa0"},  // U+00A0, the first after the C1 controls
      {"\xc2\x9b\x32J", "\\xc2\\x9b2J"},             // U+009B, the C1 control sequence introducer
      {"\xff\xfe", "\\xff\\xfe"},                    // no UTF-8
      {"\xc0\xaf", "\\xc0\\xaf"},                    // overlong "/"
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
      {"\xe2\x82", "\\xe2\\x82"},                    // cut short
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // beyond U+10FFFF
      {std::string(80, 'x'), std::string(80, 'x')},
      {std::string(81, 'x'), std::string(80, 'x') + "..."},
      {std::string(1 << 20, '\n'), times(80, "\\n") + "..."},
      {times(81, "\xc3\xa9"), times(80, "\xc3\xa9") + "..."},  // characters, not bytes
  };
  for (const ShownCase& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 40));
    EXPECT_EQ(shown_text(c.input), c.shown);
    EXPECT_EQ(in_quotes(c.input), "\"" + c.shown + "\"");
  }
}

}  // namespace
