// Our bookmark line in and out of the file manager's bookmarks text: only lines labelled
// "Montaro" change, every other byte stays, and a text that already is so is not rewritten.

#include <gtest/gtest.h>

#include "app/assets/explorer/bookmarks_line.hpp"

namespace montaro::assets::explorer {
namespace {

// Both are optionals so they pass straight in as the uri argument: a value puts the line in,
// nullopt takes it out.
const std::optional<std::string> k_uri = "file:///home/ann/Shows";
const std::optional<std::string> k_off = std::nullopt;

TEST(BookmarksLine, FileUrisAreEscapedAsGLibWritesThem) {
  EXPECT_EQ(file_uri("/home/ann/Shows"), "file:///home/ann/Shows");
  // A literal percent sign must become %25, or "50%" would not decode back to the same path.
  EXPECT_EQ(file_uri("/home/ann/My Shows #1/50%"), "file:///home/ann/My%20Shows%20%231/50%25");
  // Of these characters only the space is escaped; the quote, brackets, plus, comma, equals, at
  // sign and colon stay literal.
  EXPECT_EQ(file_uri("/a/b's (c)+d,e=f@g:h"), "file:///a/b's%20(c)+d,e=f@g:h");
  // Escaping works byte by byte with upper-case hex, so the two UTF-8 bytes of one letter give two
  // escapes.
  EXPECT_EQ(file_uri("/caf\xc3\xa9"), "file:///caf%C3%A9");
  EXPECT_EQ(file_uri("/a\nb"), "file:///a%0Ab");  // a line feed never splits the line
}

TEST(BookmarksLine, Table) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> uri;
    std::optional<std::string> out;  // none: unchanged
  };
  const std::string ours = "file:///home/ann/Shows Montaro";
  const std::vector<Case> cases = {
      {"empty file", "", k_uri, ours + "\n"},
      {"empty file off", "", k_off, std::nullopt},
      {"appended", "file:///a A\n", k_uri, "file:///a A\n" + ours + "\n"},
      {"no final line feed kept", "file:///a A", k_uri, "file:///a A\n" + ours},
      {"already there", "file:///a\n" + ours + "\nfile:///b\n", k_uri, std::nullopt},
      {"moved root replaced in place", "x\nfile:///old Montaro\ny\n", k_uri,
       "x\n" + ours + "\ny\n"},
      {"repeats dropped", ours + "\nx\nfile:///old Montaro\n", k_uri, ours + "\nx\n"},
      {"off removes ours only", "x\n" + ours + "\nfile:///home/ann/Shows Other\n", k_off,
       "x\nfile:///home/ann/Shows Other\n"},
      {"off last line without feed", "x\n" + ours, k_off, "x"},
      {"off only line", ours + "\n", k_off, ""},
      {"a label that only starts so", "file:///a Montaro files\n", k_off, std::nullopt},
      {"no label", "file:///Montaro\n", k_off, std::nullopt},
      {"carriage return is not ours", "file:///a Montaro\r\n", k_off, std::nullopt},
      {"blank lines kept", "\n\nx\n\n", k_uri, "\n\nx\n\n" + ours + "\n"},
      {"not UTF-8 kept", std::string("\xff\xfe\x80 \xc0\n", 6), k_uri,
       std::string("\xff\xfe\x80 \xc0\n", 6) + ours + "\n"},
      {"NUL bytes kept", std::string("a\0b\n", 4), k_uri, std::string("a\0b\n", 4) + ours + "\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bookmarks_with_line(c.text, c.uri), c.out) << c.name;
  }
}

TEST(BookmarksLine, OnOffOnGivesTheSameBytes) {
  for (const std::string& fixture :
       {std::string("file:///a A\nsftp://host/x\n"), std::string("file:///a A\nsftp://host/x"),
        std::string("\xe9t\xe9 latin-1\n", 12), std::string()}) {
    // None means unchanged, so value_or carries the input on. Removing our line from an otherwise
    // empty text gives an empty string, not none, and that must win over the fallback.
    const std::string on = bookmarks_with_line(fixture, k_uri).value_or(fixture);
    const std::string off = bookmarks_with_line(on, k_off).value_or(on);
    EXPECT_EQ(off, fixture);
    EXPECT_EQ(bookmarks_with_line(off, k_uri).value_or(off), on);
  }
}

}  // namespace
}  // namespace montaro::assets::explorer
