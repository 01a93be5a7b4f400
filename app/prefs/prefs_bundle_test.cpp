/*
 * Checks the bundle on its way from JSON text to files and paths. Hand-written texts go through
 * parse_prefs_bundle for the strict form and the size limit, while bundles built in memory go
 * through decode_bundle_files for names, base64 and digests. The two stages are separate: a text
 * can read well and still hold a digest that decoding would refuse. The last test takes stored
 * files directly and looks for drive paths in config.user.xml.
 */
#include "app/prefs/prefs_bundle.hpp"
#include "app/prefs/testing/bundle_files.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "app/prefs/prefs_files.hpp"
#include "app/prefs/prefs_transfer.hpp"
#include "app/prefs/saved_paths.hpp"

namespace montaro::prefs {
namespace {

using testing::b64;
using testing::file_of;

// The expected text is spelled out byte for byte, so a reordered key, an added space or an escaped
// é would fail. The digest "ab" is no real SHA-256 and still reads back, because parsing leaves
// digests alone.
TEST(PrefsBundle, WritesCompactInKeyOrderAndReadsBack) {
  PrefsBundle bundle{
      "19.1.4", 1'800'000'000, "Edit \xc3\xa9 PC", {{"UI.preset", "ab", "Zg=="}}, true};
  const std::string text = write_prefs_bundle(bundle);
  EXPECT_EQ(text,
            "{\"resolve_version\":\"19.1.4\",\"exported_at\":1800000000,\"device_name\":\"Edit "
            "\xc3\xa9 PC\",\"files\":[{\"name\":\"UI.preset\",\"sha256\":\"ab\",\"data_b64\":"
            "\"Zg==\"}],\"stand_in\":true}");
  EXPECT_EQ(parse_prefs_bundle(text).value(), bundle);
}

TEST(PrefsBundle, ReadsOnlyTheStrictForm) {
  const std::string file = R"({"name":"UI.preset","sha256":"ab","data_b64":"Zg=="})";
  // Closes the object after the files array, so rest must bring its own leading comma.
  const auto with = [&](std::string_view rest) {
    return R"({"resolve_version":"","exported_at":5,"device_name":"A","files":[)" + file + "]" +
           std::string(rest) + "}";
  };
  struct Case {
    std::string text;
    bool reads;
    bool stand_in = false;
  };
  // Numbers must be whole and fit 64 signed bits: 5.0 is refused despite its value,
  // 9223372036854775808 is one past the largest, and -9223372036854775808 is exactly the smallest
  // and reads. Null is refused even for stand_in, which may be absent.
  const Case cases[] = {
      {with(""), true},  // stand_in absent counts as false
      {with(R"(,"stand_in":true)"), true, true},
      {with(R"(,"extra":[1,{"x":2}])"), true},  // other keys are ignored
      {with("") + " \n\t ", true},
      {with("") + " x", false},
      {with("") + with(""), false},
      {"not json", false},
      {"", false},
      {R"(["",5,"A",[],false])", false},  // only the object form
      {with(R"(,"files":[])"), false},    // a key twice
      {with(R"(,"stand_in":false,"stand_in":false)"), false},
      {with(R"(,"extra":1,"extra":2)"), false},  // also one the bundle doesn't name
      {R"({"resolve_version":"","exported_at":5,"device_name":"A","files":[{"name":"UI.preset","name":"UI.preset","sha256":"ab","data_b64":"Zg=="}]})",
       false},
      {R"({"resolve_version":"","exported_at":5,"files":[]})", false},  // device_name missing
      {R"({"resolve_version":"","exported_at":5,"device_name":"A","files":[{"name":"UI.preset","sha256":"ab"}]})",
       false},
      {R"({"resolve_version":"","exported_at":5.5,"device_name":"A","files":[]})", false},
      {R"({"resolve_version":"","exported_at":5.0,"device_name":"A","files":[]})", false},
      {R"({"resolve_version":"","exported_at":9223372036854775808,"device_name":"A","files":[]})",
       false},
      {R"({"resolve_version":"","exported_at":-9223372036854775808,"device_name":"A","files":[]})",
       true},
      {R"({"resolve_version":"","exported_at":"5","device_name":"A","files":[]})", false},
      {R"({"resolve_version":null,"exported_at":5,"device_name":"A","files":[]})", false},
      {R"({"resolve_version":"","exported_at":5,"device_name":7,"files":[]})", false},
      {R"({"resolve_version":"","exported_at":5,"device_name":"A","files":{}})", false},
      {with(R"(,"stand_in":"true")"), false},
      {with(R"(,"stand_in":null)"), false},
      {R"({"resolve_version":"","exported_at":5,"device_name":"A","files":[{"name":7,"sha256":"ab","data_b64":"Zg=="}]})",
       false},
      {R"({"resolve_version":"","exported_at":5,"device_name":"A","files":[["UI.preset","ab","Zg=="]]})",
       false},
  };
  for (const auto& c : cases) {
    auto read = parse_prefs_bundle(c.text);
    EXPECT_EQ(read.ok(), c.reads) << c.text;
    if (read) {
      EXPECT_EQ(read->stand_in, c.stand_in) << c.text;
    }
  }
}

TEST(PrefsBundle, TheLimitIsTheWholeText) {
  const std::string bundle =
      R"({"resolve_version":"","exported_at":5,"device_name":"A","files":[]})";
  // White space may follow the bundle, so spaces pad it to exactly the limit without changing its
  // meaning. One more must fail, which shows that the limit is inclusive and counts the padding
  // too.
  const std::string at_limit = bundle + std::string(k_max_bundle_bytes - bundle.size(), ' ');
  EXPECT_TRUE(parse_prefs_bundle(at_limit));
  EXPECT_FALSE(parse_prefs_bundle(at_limit + " "));
}

TEST(PrefsBundle, DecodingChecksEveryFileBeforeAnswering) {
  const BundleFile good = file_of("UI.preset", "layout");
  struct Case {
    BundleFile file;
    std::string error;
  };
  // The same digest with its letters in upper case: the contents still match, but the comparison
  // is by exact text.
  auto upper = good;
  for (auto& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto with_b64 = [&](std::string text) {
    auto f = good;
    f.data_b64 = std::move(text);
    return f;
  };
  // Changes only the name, so contents and digest still agree and the name alone causes the
  // refusal.
  const auto named = [&](std::string name) {
    auto f = good;
    f.name = std::move(name);
    return f;
  };
  const auto refused = [&](std::string name) {
    return "The saved preferences contain " + name +
           ", which Montaro never imports. Nothing was changed.";
  };
  // The damaged cases break one base64 rule each: a line break inside or after "bGF5b3V0", missing
  // padding in "Zg", leftover bits that aren't zero in "Zh==", and the URL alphabet in "-_-_".
  // "Zm9v" is well formed but decodes to "foo" instead of "layout", so only the digest catches it.
  const Case cases[] = {
      {named("user.presets.xml"), refused("user.presets.xml")},
      {named("backup.json"), refused("backup.json")},
      {named("Config.user.xml"), refused("Config.user.xml")},
      {named("Preferences/UI.preset"), refused("Preferences/UI.preset")},
      {named("../UI.preset"), refused("../UI.preset")},
      {named("/tmp/UI.preset"), refused("/tmp/UI.preset")},
      {with_b64("bGF5\nb3V0"), "UI.preset is damaged. Nothing was changed."},
      {with_b64("bGF5b3V0\n"), "UI.preset is damaged. Nothing was changed."},
      {with_b64("Zg"), "UI.preset is damaged. Nothing was changed."},
      {with_b64("Zh=="), "UI.preset is damaged. Nothing was changed."},
      {with_b64("-_-_"), "UI.preset is damaged. Nothing was changed."},
      {with_b64("Zm9v"), "UI.preset did not pass the SHA-256 check. Nothing was changed."},
      {upper, "UI.preset did not pass the SHA-256 check. Nothing was changed."},
  };
  for (const auto& c : cases) {
    // The failing file comes second: the good one before it is no reason to answer files.
    PrefsBundle bundle{"", 0, "A", {file_of("keyboard.preset.xml", "keys"), c.file}, false};
    auto decoded = decode_bundle_files(bundle);
    ASSERT_FALSE(decoded) << c.file.name << " " << c.file.data_b64;
    EXPECT_EQ(decoded.error().message(), c.error);
  }
  // A zero byte and 0xff must survive, as contents are bytes and not text. The explicit length 2
  // keeps the string from ending at the zero.
  PrefsBundle bundle{
      "", 0, "A", {good, file_of("usersmartfilter.xml", std::string("\0\xff", 2))}, false};
  auto decoded = decode_bundle_files(bundle);
  ASSERT_TRUE(decoded) << decoded.error().message();
  const std::vector<PrefsFile> expected = {{"UI.preset", "layout"},
                                           {"usersmartfilter.xml", std::string("\0\xff", 2)}};
  EXPECT_EQ(*decoded, expected);
}

TEST(SavedPrefsPaths, FindsDrivePathsOnceInOrder) {
  // UI.preset comes first and holds C:\Other, which no case expects, so each case also shows that
  // this file isn't searched.
  const auto paths_in = [](std::string_view config, std::string name = "config.user.xml") {
    return saved_prefs_paths(
        {file_of("UI.preset", "<a>C:\\Other</a>"), file_of(std::move(name), config)});
  };
  using Paths = std::vector<std::string>;
  struct Case {
    std::string config;
    Paths paths;
  };
  // A path is a letter, a colon and a slash of either kind, right after '>' or a quote or at the
  // start of the text. In the first case D:\Cache turns up twice and is listed once, at its first
  // place. Trailing white space is dropped, and a byte that isn't UTF-8 becomes U+FFFD.
  const Case cases[] = {
      {"<Cache>D:\\Cache</Cache><Media path=\"E:/Footage\" again='D:\\Cache'/>",
       {"D:\\Cache", "E:/Footage"}},
      {"<a>xD:\\Not</a><b> D:\\Not</b><c>D:\\Yes</c>", {"D:\\Yes"}},
      {"<a v=\"D:\\Line\nrest\"/>", {"D:\\Line"}},
      {"<a v=\"D:\\Spaces   \"/>", {"D:\\Spaces"}},
      {"<a v=\"D:\\Tab\t\r\"/>", {"D:\\Tab"}},
      {"D:\\AtStart<", {"D:\\AtStart"}},
      {"<a>d:\\lower</a><a>D:\\lower</a>", {"d:\\lower", "D:\\lower"}},  // case kept
      {"<a>D:relative</a><a>1:\\digit</a><a>D:</a>", {}},
      {"<a>D:\\bad\xff</a>", {"D:\\bad\xef\xbf\xbd"}},
      {"D:", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(paths_in(c.config), c.paths) << c.config;
  EXPECT_EQ(paths_in("<a>D:\\X</a>", "config.user.presets.xml"), Paths{});
  // Only the first config.user.xml counts; one that doesn't decode gives nothing.
  EXPECT_EQ(saved_prefs_paths({file_of("config.user.xml", "<a>D:\\First</a>"),
                               file_of("config.user.xml", "<a>D:\\Second</a>")}),
            Paths{"D:\\First"});
  // This is "<a>D:\X</a>" in base64 without its final '=', so the path inside must not be found.
  EXPECT_EQ(saved_prefs_paths({{"config.user.xml", "", "PGE+RDpcWDwvYT4"}}), Paths{});
}

}  // namespace
}  // namespace montaro::prefs
