/*
 * Pins down the JSON form in which a probe is stored. One test fixes the exact text written and
 * reads it back; the other feeds hand-written records to `read_probe` to show which gaps it fills
 * and which it refuses. Changing a field's name, order or default in `probe.hpp` shows up here.
 */
#include "app/media/probe.hpp"

#include <gtest/gtest.h>

#include "app/media/testing/probe_print.hpp"

#include <string>

namespace montaro::media::probe_tests {
namespace {

TEST(ProbeRecord, IsWrittenWithEveryKeyInOrder) {
  // One sound stream has a title and one has none, so both the text and the null form are written.
  // The fps of 25 comes out as 25.0.
  const Probe full{"mov,mp4,m4a,3gp,3g2,mj2", 12345, Video{"h264", "yuv420p", 1920, 1080, 25},
                   {{"aac", 2, "Boom"}, {"aac", 1, std::nullopt}}};
  EXPECT_EQ(probe_json(full),
            R"({"format":"mov,mp4,m4a,3gp,3g2,mj2","durationMs":12345,"video":{"codec":"h264",)"
            R"("pixFmt":"yuv420p","width":1920,"height":1080,"fps":25.0},"audio":[{"codec":"aac",)"
            R"("channels":2,"title":"Boom"},{"codec":"aac","channels":1,"title":null}]})");
  // An empty probe still writes each of its four keys, with null for the video and an empty array
  // for the sound.
  EXPECT_EQ(probe_json(Probe{}), R"({"format":"","durationMs":0,"video":null,"audio":[]})");
  auto back = read_probe(probe_json(full));
  ASSERT_TRUE(back) << back.error().full_text();
  EXPECT_EQ(*back, full);
  EXPECT_EQ(clone_probe(full), full);
}

TEST(ProbeRecord, ReadsByTheStoredRecordsRules) {
  struct Case {
    const char* name;
    std::string text;
    bool reads;
    // Defaulted so that rows expected to fail can leave it out.
    Probe probe{};
  };
  // Only video, title and fps may be missing. Values are not corrected either: an fps of -3 is
  // kept, and a width of 4294967296, one above the 32-bit maximum, fails the read, whereas
  // `probe_from_answer` would keep its low 32 bits.
  const Case cases[] = {
      {"no video reads as none", R"({"format":"wav","durationMs":5,"audio":[]})", true,
       {"wav", 5, std::nullopt, {}}},
      {"no fps reads 0",
       R"({"format":"","durationMs":0,"video":{"codec":"h","pixFmt":"p","width":1,"height":2},"audio":[]})",
       true, {"", 0, Video{"h", "p", 1, 2, 0}, {}}},
      {"no title reads as none",
       R"({"format":"","durationMs":0,"video":null,"audio":[{"codec":"aac","channels":2}]})", true,
       {"", 0, std::nullopt, {{"aac", 2, std::nullopt}}}},
      {"fps any number, other keys ignored",
       R"({"format":"","durationMs":0,"x":1,"video":{"codec":"h","pixFmt":"p","width":1,"height":2,"fps":-3,"y":[]},"audio":[]})",
       true, {"", 0, Video{"h", "p", 1, 2, -3}, {}}},
      {"no audio", R"({"format":"","durationMs":0,"video":null})", false},
      {"no format", R"({"durationMs":0,"audio":[]})", false},
      {"no duration", R"({"format":"","audio":[]})", false},
      {"a negative duration", R"({"format":"","durationMs":-1,"audio":[]})", false},
      {"a float duration", R"({"format":"","durationMs":1.5,"audio":[]})", false},
      {"a width of 2^32",
       R"({"format":"","durationMs":0,"video":{"codec":"h","pixFmt":"p","width":4294967296,"height":2},"audio":[]})",
       false},
      {"a video without a size",
       R"({"format":"","durationMs":0,"video":{"codec":"h","pixFmt":"p"},"audio":[]})", false},
      {"a sound without channels", R"({"format":"","durationMs":0,"audio":[{"codec":"aac"}]})",
       false},
      {"a title that is no text",
       R"({"format":"","durationMs":0,"audio":[{"codec":"aac","channels":1,"title":3}]})", false},
      {"a key twice", R"({"format":"","format":"","durationMs":0,"audio":[]})", false},
      {"the array form", R"(["",0,null,[]])", false},
      {"cut short", R"({"format":"","durationMs":0,"audio":[)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_probe(c.text);
    // The message shows whichever side exists: the probe that was read against expectation, or the
    // error.
    ASSERT_EQ(static_cast<bool>(read), c.reads) << (read ? probe_json(*read) : read.error().full_text());
    if (c.reads) {
      EXPECT_EQ(*read, c.probe);
    } else {
      EXPECT_FALSE(read.error().full_text().empty());
    }
  }
}

}  // namespace
}  // namespace montaro::media::probe_tests
