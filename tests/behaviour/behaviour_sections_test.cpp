/*
 * Checks ListBehaviourSections against a table of texts, each giving a label, the input and the
 * header names expected in file order. The cases set the header rules. CR LF and LF line ends are
 * both read, and blanks and tabs may come before a header. A header must close on its own line,
 * and a bracket inside a statement is not a header. A name repeated in another case is listed once
 * in its first spelling, and an empty name is still listed.
 */
#include <gtest/gtest.h>

#include "behaviour/behaviour_file.h"

namespace tarvolin {
namespace {

using Names = std::vector<std::string>;

struct SectionNamesCase {
  const char* what;
  std::string text;
  Names names;
};

class SectionNamesTest : public ::testing::TestWithParam<SectionNamesCase> {};

TEST_P(SectionNamesTest, ListsHeaderLines) {
  const SectionNamesCase& c = GetParam();
  // The label is streamed after the expectation so a failure names the case it came from.
  EXPECT_EQ(ListBehaviourSections(c.text), c.names) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SectionNamesTest,
    ::testing::Values(
        SectionNamesCase{"empty", "", {}},
        SectionNamesCase{"file order, CR LF",
                         "[incoming_*]\r\npickup={}=\r\n\r\n[incoming_*1]\r\n[outgoing_*]\r\n",
                         {"incoming_*", "incoming_*1", "outgoing_*"}},
        SectionNamesCase{"LF only, no line end at the end", "[a]\nx={}=\n[b]", {"a", "b"}},
        SectionNamesCase{"indented header", "  \t[Incoming_*]\r\n", {"Incoming_*"}},
        SectionNamesCase{"a bracket inside a statement is no header",
                         "[a]\r\nplayback_text={}=[b]\r\n", {"a"}},
        SectionNamesCase{"no closing bracket on the line", "[a\r\n]\r\n[b]\r\n", {"b"}},
        SectionNamesCase{"text before the first header", "junk\r\n[a]\r\n", {"a"}},
        SectionNamesCase{"a repeated name is listed once, first spelling",
                         "[Incoming_*]\r\n[a]\r\n[INCOMING_*]\r\n", {"Incoming_*", "a"}},
        SectionNamesCase{"empty name", "[]\r\n", {""}}),
    [](const ::testing::TestParamInfo<SectionNamesCase>& info) {
      // Tests are named by index because the labels hold spaces and punctuation, which gtest does
      // not accept in test names.
      return "case" + std::to_string(info.index);
    });

}  // namespace
}  // namespace tarvolin
