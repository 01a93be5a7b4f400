// Ann reviews Bob's shared clips: each check of `review_open` before the clip becomes the one
// under review, the one review window that follows it, and the files the window's page may read
// from her PC while the clip is open and after its window closed.

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/review/review_session.hpp"
#include "app/review/review_window.hpp"
#include "app/shares/announcement.hpp"
#include "app/transcripts/jobs_tables.hpp"
#include "app/transcripts/transcript_cache.hpp"
#include "app/transcripts/transcript_record.hpp"
#include "json/writer.hpp"
#include "tests/support/lookup_transcripts_on.hpp"
#include "tests/support/share_catalog.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/two_members.hpp"

namespace montaro::commands {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_review_take = "a take";
const std::string k_review_sha(64, 'c');

class ReviewWindowCommands : public test::BobsDocumentsTest {
 protected:
  void SetUp() override {
    BobsDocumentsTest::SetUp();
    if (HasFatalFailure()) return;
    footage = bob_share + "1";
    std::vector<shares::CatalogItem> catalog;
    for (const char* path :
         {"Day1/A001.mov", "Day1/take.wav", "Day1/photo.jpg", "Day1/missing.mov", "Day1/short.mov"})
      catalog.push_back(test::catalog_item(path, k_review_take.size()));
    catalog.push_back(test::catalog_item("top.wav", k_review_take.size(), 'd', k_review_sha));
    put(footage, "project:p1", test::share_announcement("Footage", "D:\\Footage", catalog, "p1"));
    ann_downloaded(footage, here / "Footage");
    for (const char* path : {"Day1/A001.mov", "Day1/take.wav", "Day1/photo.jpg", "top.wav"})
      test::put_file(here / "Footage" / path, k_review_take);
    test::put_file(here / "Footage/Day1/short.mov", k_review_take.substr(1));
    cache = ann.core.t.state->data_folder() / "review" / "clip1";
    test::put_file(cache / "peaks1.bin", "peaks");
    test::put_file(here / "outside.bin", "outside");
    fs::create_symlink(cache / "peaks1.bin", here / "into-cache.bin");
  }
  test::Answer open(const std::string& path, const std::string& doc = "") {
    return ann.core.call("review_open", "{\"workspace\":" + std::to_string(ws.value) +
                                            ",\"doc\":" + json::quote(doc.empty() ? footage : doc) +
                                            ",\"path\":" + json::quote(path) + "}");
  }
  test::Answer with_file(const std::string& command, const fs::path& file,
                         const std::string& more = "") {
    return ann.core.call(command, "{\"file\":" + json::quote(file.string()) + more + "}");
  }
  int review_changes() {
    std::lock_guard lock(ann.core.shell.mutex);
    int n = 0;
    for (const auto& [event, payload] : ann.core.shell.emitted)
      if (event == "review-changed") n += payload == "null" ? 1 : 100;
    return n;
  }
  test::FakeShell& shell() { return ann.core.shell; }

  test::TempDir here;
  std::string footage;
  fs::path cache;
};

TEST_F(ReviewWindowCommands, EachFailedCheckLeavesTheSessionAndWindowsAlone) {
  struct Case {
    const char* what;
    std::string path, doc;
    const char* reply;
  };
  const Case cases[] = {
      // A share that isn't offered would answer its own text: pictures never reach the service.
      {"a picture", "Day1/photo.jpg", "share:1:99", "Only sound and video files can be reviewed."},
      {"no extension", "Day1/A001", "share:1:99", "Only sound and video files can be reviewed."},
      {"a share not offered", "Day1/A001.mov", "share:1:99",
       "That folder is no longer shared with you."},
      {"other letter case", "day1/A001.mov", "", "That file is no longer in the folder."},
      {"the other separator", "Day1\\A001.mov", "", "That file is no longer in the folder."},
      {"not downloaded", "Day1/missing.mov", "", "It is not on this PC yet. Download it first."},
      {"a copy of another size", "Day1/short.mov", "",
       "It is not on this PC yet. Download it first."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const test::Answer answer = open(c.path, c.doc);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, json::quote(c.reply));
  }
  EXPECT_EQ(ann.core.call("review_session").json, "null");
  EXPECT_EQ(shell().window("review"), nullptr);
  EXPECT_EQ(review_changes(), 0);
}

TEST_F(ReviewWindowCommands, OpensOneWindowThatEveryLaterClipReuses) {
  const test::Answer first = open("top.wav");
  ASSERT_TRUE(first.ok) << first.json;
  EXPECT_EQ(first.json, "null");
  // A file at the top of the share is named by its whole path.
  EXPECT_EQ(ann.core.call("review_session").json,
            "{\"name\":\"top.wav\",\"file\":" + json::quote((here / "Footage/top.wav").string()) +
                ",\"sha256\":\"" + k_review_sha + "\",\"workspace\":" + std::to_string(ws.value) +
                ",\"doc\":" + json::quote(footage) +
                ",\"path\":\"top.wav\",\"project\":\"p1\",\"blake3\":\"" + std::string(64, 'd') +
                "\"}");
  ASSERT_EQ(shell().reviews_created, std::vector<bool>{true});
  auto window = shell().windows.at("review");
  EXPECT_TRUE(window->visible);
  EXPECT_TRUE(window->focused);
  EXPECT_EQ(review_changes(), 1);

  // The next clip comes to the same window, brought forward, and the page is told to start over.
  window->minimised = true;
  window->focused = false;
  ASSERT_TRUE(open("Day1/A001.mov").ok);
  EXPECT_EQ(shell().reviews_created.size(), 1u);
  EXPECT_EQ(shell().windows.at("review"), window);
  EXPECT_FALSE(window->minimised);
  EXPECT_TRUE(window->focused);
  EXPECT_EQ(review_changes(), 2);
  EXPECT_NE(ann.core.call("review_session").json.find("\"name\":\"A001.mov\""), std::string::npos);
}

TEST_F(ReviewWindowCommands, TheClipOutlivesItsWindow) {
  ASSERT_TRUE(open("Day1/take.wav").ok);
  const std::string session = ann.core.call("review_session").json;
  shell().close_window("review");
  EXPECT_EQ(ann.core.call("review_session").json, session);

  // Still readable: the window's page asks the same files when it comes back.
  for (const auto& [file, bytes] : {std::pair{here / "Footage/Day1/take.wav", k_review_take},
                                    std::pair{cache / "peaks1.bin", std::string_view("peaks")}}) {
    SCOPED_TRACE(file.string());
    const test::Answer peaks = with_file("review_peaks", file);
    ASSERT_TRUE(peaks.ok) << peaks.json;
    EXPECT_TRUE(peaks.bytes);
    EXPECT_EQ(peaks.json, bytes);
    EXPECT_TRUE(with_file("review_media_url", file).ok);
  }
  const std::string refused = "\"That file isn't part of this review.\"";
  for (const fs::path& file : {here / "outside.bin", cache, here / "Footage/Day1/photo.jpg"}) {
    SCOPED_TRACE(file.string());
    EXPECT_EQ(with_file("review_peaks", file).json, refused);
    EXPECT_EQ(with_file("review_media_url", file).json, refused);
  }
  // Waveforms are read without following a link, even one that leads into the cache.
  EXPECT_EQ(with_file("review_peaks", here / "into-cache.bin").json, refused);
  // The next open makes a window again.
  ASSERT_TRUE(open("Day1/take.wav").ok);
  EXPECT_EQ(shell().reviews_created.size(), 2u);
  EXPECT_NE(shell().window("review"), nullptr);
}

// A waveform is bytes, not text: every byte value comes back as it lies on disk, none taken
// for the end of a text or turned into UTF-8.
TEST_F(ReviewWindowCommands, PeaksAnswerTheFilesBytesUnchanged) {
  std::string every_byte;
  for (int i = 0; i < 256; ++i) every_byte.push_back(static_cast<char>(255 - i));
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"every byte value, high ones and zero", every_byte + every_byte},
      {"zero bytes only", std::string(3, '\0')},
      {"an empty file", ""},
      {"not UTF-8 and not JSON", "\xc3\x28\"\\\xff\xfe"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = cache / ("peaks" + std::to_string(++n + 1) + ".bin");
    test::put_file(file, c.bytes);
    const test::Answer peaks = with_file("review_peaks", file);
    ASSERT_TRUE(peaks.ok) << peaks.json;
    EXPECT_TRUE(peaks.bytes);
    EXPECT_EQ(peaks.json, c.bytes);
  }
  // Failures stay one sentence in JSON, as every command's do.
  const test::Answer missing = with_file("review_peaks", cache / "peaks99.bin");
  EXPECT_FALSE(missing.ok);
  EXPECT_FALSE(missing.bytes);
  EXPECT_EQ(missing.json, "\"That file isn't part of this review.\"");
  // The clip passes the check too, but footage of that size is never read whole.
  const fs::path huge = cache / "huge.bin";
  test::put_file(huge, "");
  fs::resize_file(huge, review::k_review_file_limit + 1);
  const test::Answer big = with_file("review_peaks", huge);
  EXPECT_FALSE(big.ok);
  EXPECT_FALSE(big.bytes);
  EXPECT_EQ(big.json, "\"File too large\"");
}

TEST_F(ReviewWindowCommands, TranscriptChecksTheFileThenTheSession) {
  const std::string track = ",\"track\":1";
  // Without a clip the cache's files pass the file check; the missing session answers.
  EXPECT_EQ(with_file("review_transcript", here / "outside.bin", track).json,
            "\"That file isn't part of this review.\"");
  EXPECT_EQ(with_file("review_transcript", cache / "peaks1.bin", track).json,
            "\"No clip is open for review.\"");
  ASSERT_TRUE(open("Day1/A001.mov").ok);
  // Transcripts are off: each track answers the "off" record of its own key.
  const std::string clip_key =
      review::review_transcript_key(review::current_review(*ann.core.t.state).value(), 1);
  for (const auto& [more, key] :
       {std::pair{std::string(",\"track\":0"), clip_key}, std::pair{track, clip_key},
        std::pair{std::string(",\"track\":2,\"again\":true"), clip_key + "t2"}}) {
    SCOPED_TRACE(more);
    const test::Answer answer =
        with_file("review_transcript", here / "Footage/Day1/A001.mov", more);
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.json, "{\"key\":" + json::quote(key) +
                               ",\"status\":\"off\",\"segments\":[],\"doneMs\":0,"
                               "\"durationMs\":null,\"device\":null,\"language\":null,"
                               "\"error\":null,\"version\":0,\"sharedIn\":[],"
                               "\"fromOtherPc\":false}");
  }
}

TEST_F(ReviewWindowCommands, TranscriptOfATrackForgetsFirstWhenAskedAgain) {
  ASSERT_TRUE(open("top.wav").ok);  // a clip with its SHA-256: its transcript is shared
  core::AppState& state = *ann.core.t.state;
  test::turn_transcripts_on(state);
  const test::HeldTranscriptWork held(state);
  const std::string key = review::review_transcript_key(review::current_review(state).value(), 2);
  auto status_of = [&](const std::string& more) {
    const test::Answer answer =
        with_file("review_transcript", here / "Footage/top.wav", ",\"track\":2" + more);
    if (!answer.ok) return answer.json;
    return std::string(transcripts::transcript_status_text(
        transcripts::transcript_from_json(answer.json).value().status));
  };
  struct Case {
    const char* what;
    std::string more, status;
    bool kept_after;
  };
  const Case cases[] = {
      // A kept transcript is answered as it is without `again`.
      {"no again", "", "done", true},
      // `again` false forgets it as true does, but the new request looks for a teammate's first.
      {"again false", ",\"again\":false", "looking", false},
      {"again true", ",\"again\":true", "waiting", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    transcripts::transcript_tables(state).jobs.remove_finished();
    (void)transcripts::transcript_tables(state).jobs.update(
        key, [](transcripts::TranscriptJob& job) {
          job.transcript.status = transcripts::TranscriptStatus::failed;
        });
    transcripts::transcript_tables(state).jobs.remove_finished();
    test::keep_transcript(state, test::kept_transcript(key, {ws.value}));
    EXPECT_EQ(status_of(c.more), c.status);
    EXPECT_EQ(transcripts::read_cached_transcript(state.data_folder(), key).has_value(),
              c.kept_after);
  }
  // The request just made is busy: asking again can't forget it.
  EXPECT_EQ(status_of(",\"again\":true"),
            "\"It's being transcribed right now: wait for it to finish.\"");
}

// MONTARO_BACKGROUND only counts while another program's window is in front.
TEST_F(ReviewWindowCommands, InTheBackgroundOnlyWhenAskedAndAnotherProgramIsInFront) {
  struct Case {
    const char* what;
    bool variable, other_in_front, in_front;
  };
  const Case cases[] = {
      {"asked, another program in front", true, true, false},
      {"asked, this program in front", true, false, true},
      {"not asked", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.variable)
      ::setenv("MONTARO_BACKGROUND", "", 1);
    else
      ::unsetenv("MONTARO_BACKGROUND");
    shell().other_in_front = c.other_in_front;
    ASSERT_TRUE(open("Day1/A001.mov").ok);
    ::unsetenv("MONTARO_BACKGROUND");
    auto window = shell().windows.at("review");
    EXPECT_EQ(shell().reviews_created.back(), c.in_front);
    EXPECT_TRUE(window->visible);
    EXPECT_EQ(window->focused, c.in_front);
    EXPECT_EQ(window->behind, !c.in_front);
    shell().close_window("review");
  }
}

}  // namespace
}  // namespace montaro::commands
