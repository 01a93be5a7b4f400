#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/resolve/drp_text.hpp"

// A namespace of its own: the folder's tests build as one unit.
namespace montaro::resolve::drp_text_test {
namespace {

std::string joined(const std::vector<std::string_view>& texts) {
  std::string out;
  for (std::string_view text : texts) out += "[" + std::string(text) + "]";
  return out;
}

TEST(DrpElementTexts, FindsExactTagsInOrder) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const std::vector<Case> cases = {
      {"<a>1</a> <a>2</a>", "[1][2]"},
      {"<a></a>", "[]"},
      // Nothing trimmed; the closing tag is the next one after the opening tag.
      {"<a> x\n</a>", "[ x\n]"},
      {"<a>1<a>2</a>3</a>", "[1<a>2]"},
      // Attributes, spaces and other case hide an element.
      {"<a id=\"1\">x</a><a >y</a><A>z</A>", ""},
      // A closing tag before any opening one is skipped; an unclosed one ends the search.
      {"</a><a>1</a><a>2", "[1]"},
      {"<ab>1</ab>", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(joined(element_texts(c.text, "a")), c.expected) << c.text;
  }
}

TEST(DrpXmlUnescape, ReferencesAndRefusals) {
  struct Case {
    std::string_view text;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"Tom &amp; Jerry", "Tom & Jerry"},
      {"&lt;&gt;&quot;&apos;&amp;amp;", "<>\"'&amp;"},
      {"plain", "plain"},
      {"", ""},
      {"&#65;&#x42;&#X43;&#x6a;&#+68;&#x+45;", "ABCjDE"},
      {"&#0000065;", "A"},
      {"&#x2019;s", "\xE2\x80\x99s"},
      {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
      {"&#0;", std::string(1, '\0')},
      // The reference runs to the next ";" whatever stands between.
      {"a & b;", std::nullopt},
      {"&amp", std::nullopt},
      {"a &", std::nullopt},
      {"&;", std::nullopt},
      {"&a;", std::nullopt},
      {"&AMP;", std::nullopt},
      {"&nbsp;", std::nullopt},
      {"&#;", std::nullopt},
      {"&#x;", std::nullopt},
      {"&#+;", std::nullopt},
      {"&#++65;", std::nullopt},
      {"&#-65;", std::nullopt},
      {"&#x41g;", std::nullopt},
      {"&#6a;", std::nullopt},
      {"&#xD800;", std::nullopt},
      {"&#xDFFF;", std::nullopt},
      {"&#x110000;", std::nullopt},
      {"&#4294967295;", std::nullopt},
      {"&#4294967296;", std::nullopt},
      {"&#x100000041;", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(xml_unescape(c.text), c.expected) << c.text;
  }
}

TEST(DrpXmlEscape, AmpersandAndAngleBracketsOnly) {
  EXPECT_EQ(xml_escape("E:\\Tom & <Jerry> \"Co\" 'x' &amp;"),
            "E:\\Tom &amp; &lt;Jerry&gt; \"Co\" 'x' &amp;amp;");
  for (std::string_view text : {"", "a&b", "&lt;", "<<>>&&", "\xE2\x80\x99"}) {
    EXPECT_EQ(xml_unescape(xml_escape(text)), std::string(text)) << text;
  }
}

}  // namespace
}  // namespace montaro::resolve::drp_text_test
