// The dock's recent list and its page, without a database.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/dock/dock_page.hpp"
#include "app/dock/dock_state.hpp"

namespace montaro::dock {
namespace {

// Takes seconds, while clip() below takes milliseconds, as the two records store them. By default
// it has a file and no note, which is the waiting state.
obs::ObsFlag flag(std::int64_t id, std::int64_t created_s) {
  obs::ObsFlag f;
  f.id = id;
  f.file = "/v/a.mkv";
  f.at_ms = 10;
  f.created = created_s;
  f.label = "Flag " + std::to_string(id);
  f.color = "Red";
  return f;
}

// Has neither note nor reason, so it counts as waiting until a test sets more. Its text in the
// list reads like "Clip 1 (clipped by someone)".
twitch::TwitchClip clip(int i, std::int64_t created_ms) {
  twitch::TwitchClip c;
  c.id = "c" + std::to_string(i);
  c.title = "Clip " + std::to_string(i);
  c.creator = "someone";
  c.created_ms = created_ms;
  return c;
}

TEST(RecentItems, TwentyFlagsAndTenClipsGiveFifteenNewestFirst) {
  std::vector<obs::ObsFlag> flags;
  // As the query reads them: the newest 12, newest first; one flag every 10 s, one clip every 7 s.
  for (std::int64_t id = 20; id > 8; --id) flags.push_back(flag(id, 1000 + id * 10));
  std::vector<twitch::TwitchClip> clips;
  // The clips run from 1100.5 s to 1163.5 s, among flags from 1090 s to 1200 s. The extra 500 ms
  // keeps a clip from ever sharing a flag's time, so the order has no ties.
  for (int i = 0; i < 10; ++i) clips.push_back(clip(i, (1000 + 100 + i * 7) * 1000 + 500));
  const auto items = recent_items(flags, clips);
  // Twelve flags and the newest eight clips make 20 candidates. The cut drops the five oldest,
  // which leaves eight flags and seven clips, the last being the clip at 1121.5 s.
  ASSERT_EQ(items.size(), 15u);
  std::size_t flag_items = 0;
  std::size_t clip_items = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    (items[i].kind == "flag" ? flag_items : clip_items) += 1;
    if (i > 0) {
      EXPECT_GE(items[i - 1].when, items[i].when);
    }
  }
  EXPECT_LE(flag_items, 12u);
  EXPECT_LE(clip_items, 8u);
  // Flag 20 was created at 1200 s, later than every clip.
  EXPECT_EQ(items.front().text, "Flag 20");
  // The two oldest clips are never in the list.
  for (const auto& item : items) {
    EXPECT_NE(item.text, "Clip 0 (clipped by someone)");
    EXPECT_NE(item.text, "Clip 1 (clipped by someone)");
  }
}

// The creation times fall from 5 s to 2 s for the flags and from 1900 ms to 1600 ms for the clips.
// The sorted list therefore has the flags in the order given, then the clips from exact to
// pending, and `expected` can be compared by index.
TEST(RecentItems, EachMarkSaysWhereItStands) {
  obs::ObsFlag noted = flag(1, 5);
  // The file stays set, so this also checks that a note takes precedence over a file.
  noted.note_id = "n";
  obs::ObsFlag waiting = flag(2, 4);
  obs::ObsFlag streamed = flag(3, 3);
  streamed.file.reset();
  streamed.stream_start = 1;
  // With neither file nor stream start, the flag falls through to the last case.
  obs::ObsFlag unknown = flag(4, 2);
  unknown.file.reset();
  twitch::TwitchClip exact = clip(1, 1900);
  exact.note_id = "n";
  exact.note_exact = true;
  // Before the recording's start; the list must show 0 instead of a wrapped number.
  exact.note_at = -40;
  exact.note_file = "/v/dir/b.mkv";
  twitch::TwitchClip approximate = clip(2, 1800);
  approximate.note_id = "n";
  approximate.note_at = 25;
  twitch::TwitchClip refused = clip(3, 1700);
  refused.reason = "no recording covers this clip";
  twitch::TwitchClip pending = clip(4, 1600);

  // Clips are passed oldest first, as recent_items expects them, so they stand in the reverse of
  // the order they have in `expected`.
  const auto items =
      recent_items({noted, waiting, streamed, unknown}, {pending, refused, approximate, exact});
  struct Expected {
    std::string state;
    bool placed;
    // Optional, because a clip without a note has no time at all, which must not pass for 0.
    std::optional<std::uint64_t> at;
    std::optional<std::string> file;
  };
  const std::vector<Expected> expected = {
      {"added to the recording's notes", true, 10, "a.mkv"},
      {"waiting: share the recording's folder in a project", false, 10, "a.mkv"},
      {"on the stream: choose its video in Montaro once you've downloaded it", false, 10, {}},
      {"added when the recording stops", false, 10, {}},
      {"added to the recording's notes", true, 0, "b.mkv"},
      {"added to the recording's notes (approximate time)", true, 25, {}},
      {"no recording covers this clip", false, {}, {}},
      {"waiting", false, {}, {}},
  };
  // Stops the test on a different length, since the loop indexes both lists together.
  ASSERT_EQ(items.size(), expected.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i].state, expected[i].state);
    EXPECT_EQ(items[i].placed, expected[i].placed);
    EXPECT_EQ(items[i].at, expected[i].at);
    EXPECT_EQ(items[i].file, expected[i].file);
  }
  // Index 4 is the first clip, after the four flags.
  EXPECT_EQ(items[4].color, "Purple");
  // The first flag was created at 5 s, and the list counts in milliseconds.
  EXPECT_EQ(items[0].when, 5000);
}

TEST(DockPage, LoadsNothingAndPutsTheProgramsTextsInAsText) {
  const std::string_view page = dock_page();
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html lang=\"en\">"));
  EXPECT_NE(page.find("<title>Montaro</title>"), std::string_view::npos);
  // Everything inline: nothing fetched from elsewhere, so the page's policy ("default-src
  // 'self'") never has to allow more.
  for (std::string_view outside :
       {"src=", "href=", "@import", "url(", "http:", "https:", "//cdn"}) {
    // A plain search over the whole page, so one of these strings fails the test even inside a
    // script text or a comment.
    EXPECT_EQ(page.find(outside), std::string_view::npos) << outside;
  }
  // Texts from the program (labels, clip titles and creators, file names) go in through
  // textContent alone; none of the ways to put markup into a page appears.
  for (std::string_view markup : {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write",
                                  "eval(", "new Function", "setTimeout(\"", "setInterval(\""}) {
    EXPECT_EQ(page.find(markup), std::string_view::npos) << markup;
  }
  // The counterpart to the searches above: the page does use the one permitted way of putting
  // texts in.
  EXPECT_NE(page.find("textContent"), std::string_view::npos);
}

}  // namespace
}  // namespace montaro::dock
