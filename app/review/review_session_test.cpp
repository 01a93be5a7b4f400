/*
 * Drives the review session state through begin_review and checks what its readers then return:
 * the recent list, the current clip, its JSON record and the file check. Each test builds its own
 * TestState and begins its sessions on that. The sessions come from one helper that leaves the
 * file and the hashes empty, so a test that needs them fills them in before begin_review.
 */
#include "app/review/review_session.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/test_state.hpp"

namespace montaro::review {
namespace {

namespace fs = std::filesystem;

// The name is taken from `path` before `path` is moved into the session; the other way round would
// read a moved-from string.
ReviewSession clip(std::string path, std::int64_t workspace = 1) {
  ReviewSession s;
  s.name = std::string(clip_name(path));
  s.path = std::move(path);
  s.doc = "share:a";
  s.workspace = workspace;
  return s;
}

TEST(ReviewSession, RecentClipsAreEachListedOnceAndTheNinthDropsTheOldest) {
  test::TestState t;
  EXPECT_EQ(review_session_json(*t.state), "null");
  EXPECT_EQ(current_review(*t.state).error().message(), "No clip is open for review.");

  // Beginning a.mov again moves it to the back instead of adding it: the list is b, a, so its size
  // is 2.
  begin_review(*t.state, clip("a.mov"));
  begin_review(*t.state, clip("b.mov"));
  begin_review(*t.state, clip("a.mov"));
  EXPECT_EQ(review_sessions(*t.state).recent.lock()->size(), 2u);
  EXPECT_EQ(review_sessions(*t.state).recent.lock()->back().path, "a.mov");
  EXPECT_EQ(current_review(*t.state)->path, "a.mov");

  // With c0 to c6 the list would hold nine clips: b, a and the seven new ones. It keeps eight, so
  // b at the front goes and a becomes the oldest.
  for (int i = 0; i < 7; ++i) begin_review(*t.state, clip("c" + std::to_string(i) + ".mov"));
  EXPECT_FALSE(recent_review(*t.state, "share:a", "b.mov")) << "the oldest of nine is gone";
  EXPECT_TRUE(recent_review(*t.state, "share:a", "a.mov"));
  // The same doc and path in another workspace is another clip, but the lookup takes the oldest.
  begin_review(*t.state, clip("c6.mov", 2));
  // The second c6.mov pushes out a.mov in turn, which leaves c0 to c6 and the new one.
  EXPECT_EQ(review_sessions(*t.state).recent.lock()->size(), 8u);
  EXPECT_EQ(recent_review(*t.state, "share:a", "c6.mov")->workspace, 1);
}

TEST(ReviewSession, TheRecordKeepsItsKeyOrder) {
  test::TestState t;
  ReviewSession s = clip("Day 1/take.mov");
  s.file = "/x/take.mov";
  s.sha256 = "ab";
  s.blake3 = "cd";
  // `s` is passed as a copy, so its name can still be read below.
  begin_review(*t.state, s);
  EXPECT_EQ(s.name, "take.mov");
  EXPECT_EQ(review_session_json(*t.state),
            R"({"name":"take.mov","file":"/x/take.mov","sha256":"ab","workspace":1,)"
            R"("doc":"share:a","path":"Day 1/take.mov","project":null,"blake3":"cd"})");
  EXPECT_EQ(clip_name("top.wav"), "top.wav");
}

TEST(ReviewSession, OnlyTheClipAndFilesInTheReviewCacheAreAdmitted) {
  test::TestState t;
  const fs::path data = t.dir.path() / "data";
  const fs::path cache = data / "review" / "p1";
  fs::create_directories(cache);
  const auto touch = [](const fs::path& p) { std::ofstream(p) << "x"; };
  const fs::path clip_file = t.dir.path() / "take.mov";
  const fs::path other = t.dir.path() / "other.mov";
  touch(clip_file);
  touch(other);
  touch(cache / "peaks1.bin");
  // One link lies outside the cache and leads to the clip, the other lies inside it and leads out.
  // Both are judged by where they lead.
  fs::create_symlink(clip_file, t.dir.path() / "via-link.mov");
  fs::create_symlink(other, cache / "out.bin");

  const auto admitted = [&](const fs::path& p) {
    return review_clip_check(*t.state, data, p.string()).ok();
  };
  EXPECT_TRUE(admitted(cache / "peaks1.bin")) << "the cache works before any clip";
  EXPECT_FALSE(admitted(clip_file));

  ReviewSession s = clip("take.mov");
  s.file = clip_file.string();
  begin_review(*t.state, s);
  EXPECT_TRUE(admitted(clip_file));
  EXPECT_TRUE(admitted(t.dir.path() / "via-link.mov")) << "the same file through a link";
  EXPECT_TRUE(admitted(cache / "peaks1.bin"));
  EXPECT_FALSE(admitted(other));
  EXPECT_FALSE(admitted(cache)) << "a folder";
  EXPECT_FALSE(admitted(cache / "out.bin")) << "a link out of the cache";
  // The three ".." climb from p1 over review and data to the test's own folder, where other.mov
  // exists; it is refused for its place, not for being missing.
  EXPECT_FALSE(admitted(cache / ".." / ".." / ".." / "other.mov"));
  EXPECT_FALSE(admitted(cache / "missing.bin"));
  EXPECT_EQ(review_clip_check(*t.state, data, other.string()).error().message(),
            "That file isn't part of this review.");
}

}  // namespace
}  // namespace montaro::review
