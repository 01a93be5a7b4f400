/*
 * Checks how key files are created, read and refused, and how relay settings become a list and a
 * map. A published seed and public key pair gives the key tests a fixed answer that doesn't come
 * from the code under test. The retry tests replace the pause with a function of their own, so
 * they take no real waiting time. The relay tests follow text through splitting, filtering and the
 * keyed map.
 */
#include "engine/blobs/node_key.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "engine/blobs/relays.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::engine::blobs {
namespace {

using test::TempDir;

constexpr std::string_view seed_hex =
    "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
// The public key RFC 8032 gives for that secret key.
constexpr std::string_view public_hex =
    "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

TEST(NodeKey, FirstStartCreatesTheKeyFileAndTheSecondReadsIt) {
  TempDir dir;
  // The "data" folder doesn't exist yet, so this also covers the creation of parent folders.
  auto path = dir / "data" / "device.key";
  auto id = node_id_hex(path);
  ASSERT_TRUE(id.ok()) << id.error().full_text();
  std::string text = test::read_file(path);
  ASSERT_EQ(text.size(), 64u);
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(id->size(), 64u);
  // The same id and unchanged file text show that the second call read the key and didn't write a
  // new one.
  EXPECT_EQ(node_id_hex(path).value(), *id);
  EXPECT_EQ(test::read_file(path), text);
}

struct KeyFileCase {
  // Also becomes the test's name through the generator below, so it may hold only letters, digits
  // and underscores.
  const char* name;
  std::string content;
  std::string error;  // empty: accepted with the known key
};

class KeyFileContent : public ::testing::TestWithParam<KeyFileCase> {};

TEST_P(KeyFileContent, ReadsOrFailsAsTheTableSays) {
  TempDir dir;
  test::write_file(dir / "device.key", GetParam().content);
  auto key = load_node_key(dir / "device.key");
  if (GetParam().error.empty()) {
    ASSERT_TRUE(key.ok()) << key.error().full_text();
    EXPECT_EQ(key->id_hex(), public_hex);
  } else {
    ASSERT_FALSE(key.ok());
    EXPECT_EQ(key.error().full_text(), GetParam().error);
  }
  EXPECT_EQ(test::read_file(dir / "device.key"), GetParam().content);  // never repaired
}

std::string upper(std::string_view s) {
  std::string out(s);
  // toupper is undefined for negative values, so the character goes through unsigned char first.
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// White space around the digits is accepted, inside the table's limits of spaces and line breaks.
// 63 digits fail on the odd count before a character is looked at. In "9dg1" the g is the third
// character, position 2 counted from zero. 62 and 66 digits decode well but give 31 and 33 bytes,
// and empty or blank text decodes to none, so all four end in "bad key file".
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyFileContent,
    ::testing::Values(KeyFileCase{"plain", std::string(seed_hex), ""},
                      KeyFileCase{"upper_case", upper(seed_hex), ""},
                      KeyFileCase{"trailing_line_break", std::string(seed_hex) + "\n", ""},
                      KeyFileCase{"surrounding_spaces", "  " + std::string(seed_hex) + " \r\n", ""},
                      KeyFileCase{"odd_length", std::string(seed_hex.substr(0, 63)),
                                  "Odd number of digits"},
                      KeyFileCase{"bad_character_at_2", "9dg1" + std::string(seed_hex.substr(4)),
                                  "Invalid character 'g' at position 2"},
                      KeyFileCase{"62_digits", std::string(seed_hex.substr(0, 62)), "bad key file"},
                      KeyFileCase{"66_digits", std::string(seed_hex) + "00", "bad key file"},
                      KeyFileCase{"empty", "", "bad key file"},
                      KeyFileCase{"only_white_space", " \n\t", "bad key file"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(NodeKey, AFileUnreadableForLessThanTwoSecondsIsReadAfterRetries) {
  TempDir dir;
  auto path = dir / "device.key";
  // Content that is not UTF-8 fails the read just as a file held open elsewhere does.
  test::write_file(path, "\xff\xfe");
  // The file is mended 700 ms into the retries, on the retries' own time.
  std::chrono::milliseconds waited{0};
  // Each pause adds 200 ms: the total goes 200, 400, 600, 800. The fourth pause crosses 700 and
  // writes the good key, so the fifth read succeeds. The mended flag keeps later pauses from
  // writing again.
  auto key = load_node_key(path, [&](std::chrono::milliseconds pause) {
    const bool mended = waited >= std::chrono::milliseconds(700);
    waited += pause;
    if (!mended && waited >= std::chrono::milliseconds(700)) test::write_file(path, seed_hex);
  });
  ASSERT_TRUE(key.ok()) << key.error().full_text();
  EXPECT_EQ(key->id_hex(), public_hex);
}

TEST(NodeKey, APersistentReadFailureEndsWithCantRead) {
  TempDir dir;
  auto path = dir / "device.key";
  test::write_file(path, "\xff\xfe");
  // A pause that does nothing runs through all the retries at once; the last attempt's reason ends
  // up in the error.
  auto key = load_node_key(path, [](std::chrono::milliseconds) {});
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error().full_text(),
            "can't read " + path.string() + ": stream did not contain valid UTF-8");
}

TEST(NodeKey, EndpointIdsReadBackOnlyWhenTheyAreKeys) {
  EXPECT_TRUE(parse_endpoint_id(public_hex).ok());
  // Dropping two digits leaves 62, which fails on length; the 64 letters z have the right length
  // and fail in decoding.
  EXPECT_FALSE(parse_endpoint_id(public_hex.substr(2)).ok());
  EXPECT_FALSE(parse_endpoint_id(std::string(64, 'z')).ok());
}

TEST(Relays, KeepsParsableUrlsInOrderWithDuplicates) {
  RelayList relays;
  // "not a url" has no colon and so no scheme. The repeated address stays twice in the list.
  auto kept = relays.set({"https://relay.example.net/", "not a url", "https://relay.example.net/"});
  EXPECT_EQ(kept,
            (std::vector<std::string>{"https://relay.example.net/", "https://relay.example.net/"}));
  EXPECT_EQ(relays.urls(), kept);
  auto map = relays.map();
  ASSERT_TRUE(map.has_value());
  // The map is keyed by URL, so the two equal entries become one.
  EXPECT_EQ(map->size(), 1u);
  EXPECT_TRUE(relays.set({}).empty());
  // An empty list answers no map at all rather than an empty one, which is what selects the
  // default relays.
  EXPECT_FALSE(relays.map().has_value());
}

TEST(Relays, ListsAreValuesOfTheirOwn) {
  RelayList one, other;
  one.set({"https://one.example/"});
  other.set({"https://other.example/"});
  EXPECT_EQ(one.urls(), std::vector<std::string>{"https://one.example/"});
  EXPECT_EQ(other.map()->begin()->first, "https://other.example/");
}

TEST(Relays, ASettingOfWhiteSpaceKeepsNothing) {
  RelayList relays;
  // U+3000 is white space outside ASCII, three bytes in UTF-8, so this passes only when splitting
  // works on whole characters.
  auto items = split_relay_setting(" \t\n\u3000 ");
  EXPECT_TRUE(items.empty());
  EXPECT_TRUE(relays.set(items).empty());
  EXPECT_FALSE(relays.map().has_value());
  // The line break and two spaces form one gap and produce no empty items between the addresses.
  EXPECT_EQ(split_relay_setting("https://a.example/\n  https://b.example/"),
            (std::vector<std::string>{"https://a.example/", "https://b.example/"}));
}

TEST(Relays, UrlParserTable) {
  // The bracketed address contains colons that must not be read as a port, and mailto passes
  // because only hierarchical schemes need a host.
  for (std::string_view ok :
       {"https://relay.example.net", "http://127.0.0.1:3340/", "wss://[::1]:443/x", "mailto:x@y"})
    EXPECT_TRUE(is_relay_url(ok)) << ok;
  // The refusals cover a missing scheme, an empty host with and without a port, a scheme starting
  // with a digit, a space, and a port above 65535.
  for (std::string_view bad : {"", "relay.example.net", "https://", "https://:80/", "1http://x",
                               "https://a b/", "http://host:99999/"})
    EXPECT_FALSE(is_relay_url(bad)) << bad;
}

}  // namespace
}  // namespace montaro::engine::blobs
