/*
 * Pins down the case-blind orderings by example: the lower-casing itself, the comparators built on
 * it, and the stable sort by a projected name. Where two values differ only in case, the tests
 * check both directions or the resulting order, since a comparator that called either one less
 * would break sorting.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "app/core/helpers.hpp"

namespace montaro::core {
namespace {

TEST(NocaseKey, FullLowerCaseMapping) {
  EXPECT_EQ(nocase_key("ABC def"), "abc def");
  EXPECT_EQ(nocase_key("\u00c9COLE"), "\u00e9cole");
  EXPECT_EQ(nocase_key("\u0130"), "i\u0307");  // capital I with dot: two code points
  EXPECT_EQ(nocase_key("\u03a3\u039f\u03a3"), "\u03c3\u03bf\u03c2");  // final sigma
  EXPECT_EQ(nocase_key("I"), "i");                                    // no Turkish dotless i
}

TEST(CmpTextNocase, IgnoresCaseAndComparesUtf8Bytes) {
  // Raw bytes would put "B" (0x42) before "a" (0x61); the keys compare "apple" with "banana".
  EXPECT_TRUE(cmp_text_nocase("apple", "Banana"));
  EXPECT_FALSE(cmp_text_nocase("Banana", "apple"));
  EXPECT_FALSE(cmp_text_nocase("ABC", "abc"));  // equal keys: neither is less
  EXPECT_FALSE(cmp_text_nocase("abc", "ABC"));
  EXPECT_TRUE(cmp_text_nocase("ab", "AbC"));    // a proper prefix is less
  EXPECT_TRUE(cmp_text_nocase("z", "\u00e9"));  // bytes, not collation: é sorts after z
  EXPECT_TRUE(cmp_text_nocase("\u00c9a", "\u00e9b"));
}

TEST(CmpTextNocase, StableSortKeepsEqualKeysInOrder) {
  std::vector<std::string> names = {"b", "B", "a", "\u00c4", "A", "\u00e4"};
  std::stable_sort(names.begin(), names.end(), cmp_text_nocase);
  // Equal keys keep their input order: "b" came before "B" and "Ä" before "ä". "Ä" lower-cases to
  // bytes starting 0xC3, so both forms land after "b".
  EXPECT_EQ(names, (std::vector<std::string>{"a", "A", "b", "B", "\u00c4", "\u00e4"}));
}

TEST(CmpPathNocase, TrailingBackslashesDoNotCount) {
  EXPECT_FALSE(cmp_path_nocase("D:\\Media\\", "d:\\media"));
  EXPECT_FALSE(cmp_path_nocase("d:\\media", "D:\\Media\\\\"));
  // Once stripped, "d:\media" is a proper prefix of "d:\media2".
  EXPECT_TRUE(cmp_path_nocase("D:\\Media\\", "D:\\Media2"));
  EXPECT_TRUE(cmp_path_nocase("D:\\A", "d:\\b\\"));
  EXPECT_TRUE(cmp_path_nocase("/media/a", "/media/a/"));  // only "\" is removed
}

TEST(CmpNameIgnoreCase, TiesBrokenByTheExactKey) {
  EXPECT_TRUE(cmp_name_ignore_case({"alpha", "z"}, {"Beta", "a"}));
  EXPECT_TRUE(cmp_name_ignore_case({"Clip", "A/clip"}, {"clip", "a/clip"}));  // "A" < "a"
  EXPECT_FALSE(cmp_name_ignore_case({"clip", "a/clip"}, {"Clip", "A/clip"}));
  // Same name key and same exact key, so neither is less.
  EXPECT_FALSE(cmp_name_ignore_case({"clip", "x"}, {"CLIP", "x"}));
}

TEST(CmpDisplayNocase, PathsOfThisPc) {
  namespace fs = std::filesystem;
  EXPECT_TRUE(cmp_display_nocase(fs::path("/Media/a"), fs::path("/media/B")));
  EXPECT_FALSE(cmp_display_nocase(fs::path("/MEDIA"), fs::path("/media")));
  // The backslash stays here, which makes "/media\" a proper prefix of "/media\x".
  EXPECT_TRUE(cmp_display_nocase(fs::path("/media\\"), fs::path("/media\\x")));
  EXPECT_FALSE(cmp_display_path_nocase(fs::path("D:\\Media\\"), fs::path("d:\\media")));
  // Here it is stripped, and "d:\media" is still a prefix of "d:\media\x".
  EXPECT_TRUE(cmp_display_path_nocase(fs::path("D:\\Media\\"), fs::path("d:\\media\\x")));
}

TEST(SortByNameNocase, StableByLowerCasedName) {
  struct Entry {
    std::string name;
    int id;
  };
  std::vector<Entry> entries = {{"v2", 1}, {"V1", 2},        {"v10", 3},
                                {"v1", 4}, {"\u00c9dit", 5}, {"edit", 6}};
  sort_by_name_nocase(entries, [](const Entry& e) { return e.name; });
  std::vector<int> ids;
  for (const auto& e : entries) ids.push_back(e.id);
  // "edit" comes first, then the two "v1" in input order (2, 4). "v10" precedes "v2" because
  // digits compare as characters, not numbers, and "édit" is last by its 0xC3 byte.
  EXPECT_EQ(ids, (std::vector<int>{6, 2, 4, 3, 1, 5}));

  std::vector<std::string> texts = {"b", "A", "a"};
  sort_by_name_nocase(texts, [](const std::string& t) { return t; });
  EXPECT_EQ(texts, (std::vector<std::string>{"A", "a", "b"}));
}

}  // namespace
}  // namespace montaro::core
