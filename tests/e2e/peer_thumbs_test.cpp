// Thumbnails across two running programs: A shares a folder with a picture and a video, B lists
// it, hears "thumbs-changed", and B's `thumb` route answers the PNGs A made, byte for byte; A's
// page host serves the preview address of A's clip.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "json/writer.hpp"
#include "tests/support/fixture_media.hpp"
#include "tests/support/running_app.hpp"
#include "tests/support/stand_in_service.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/two_programs.hpp"

namespace montaro::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class PeerThumbsAcrossPcs : public test::ProgramTest {
 protected:
  test::EnvGuard listen{"MONTARO_ENGINE_LISTEN", "127.0.0.1:0"};
};

// A's own thumbnail of one file of its one share.
fs::path thumb_made_by(const fs::path& home, const std::string& name) {
  const fs::path thumbs = home / "data" / "app.montaro.desktop" / "profiles" / "A" / "thumbs";
  std::error_code ec;
  for (const auto& share : fs::directory_iterator(thumbs, ec)) {
    if (fs::is_regular_file(share.path() / name, ec)) return share.path() / name;
  }
  return {};
}

TEST_F(PeerThumbsAcrossPcs, BListsAsShareAndItsThumbRouteAnswersAsPngs) {
  ASSERT_TRUE(test::have_ffmpeg()) << "the media tests need the ffmpeg program";
  test::StandInService service(dir / "service");
  test::ProgramPc a("A", *program, dir / "a", service);
  test::ProgramPc b("B", *program, dir / "b", service);
  const std::int64_t ws = test::signed_in_workspace(service, a, b, "Film");

  const fs::path footage = dir / "a-files" / "Footage";
  ASSERT_TRUE(
      test::make_media("-f lavfi -i testsrc2=size=320x240 -frames:v 1", footage / "still.png"));
  ASSERT_TRUE(test::make_video(footage / "clip.mp4", 320, 240, "mpeg4", "testsrc2"));
  test::put_settled_file(footage / "notes.txt", "slate 12");
  for (const char* name : {"still.png", "clip.mp4"}) {
    fs::last_write_time(footage / name, fs::file_time_type::clock::now() - 1h);
  }
  std::vector<test::SharedFolder> shared(1);
  shared[0] = {
      .what = "Footage",
      .folder = footage,
      .files = 3,
      .bytes = fs::file_size(footage / "still.png") + fs::file_size(footage / "clip.mp4") + 8};
  b.open_events();
  test::share_and_wait(a, b, ws, shared);

  // The picture's and the video's hashes as B's listing gives them.
  const std::string ws_args = "{\"workspace\":" + std::to_string(ws) + "}";
  std::map<std::string, std::string> hash;
  std::string doc;
  const json::Value listing = b.call("list_workspace_shares", ws_args);
  for (const json::Value& row : listing.items()) {
    doc = test::text_at(row, "docId");
    for (const json::Value& item : test::at(row, "catalog").items()) {
      hash[test::text_at(item, "path")] = test::text_at(item, "blake3");
    }
  }
  ASSERT_EQ(hash.size(), 3U);

  // B's listings ask for the missing thumbnails; a fetch refused before A admitted B is tried
  // again a minute later.
  std::string events;
  test::wait_until(
      "B hears thumbs-changed", 240s,
      [&] {
        events += b.take_events();
        if (events.find("thumbs-changed") != std::string::npos) return true;
        b.call("list_workspace_shares", ws_args);
        return false;
      },
      [&] { return events.substr(0, 2000); });

  for (const char* name : {"still.png", "clip.mp4"}) {
    const std::string thumb = hash[name] + ".png";
    const fs::path made = thumb_made_by(dir / "a", thumb);
    ASSERT_FALSE(made.empty()) << "A's thumbnail of " << name;
    const std::string bytes = test::read_file(made);
    std::string answered;
    test::wait_until(
        std::string("B's thumb route answers ") + name, 60s,
        [&] {
          test::Reply reply = b.get("thumb/" + hash[name]);
          answered = reply.body;
          return reply.status == 200 && reply.body == bytes;
        },
        [&] { return std::to_string(answered.size()) + " bytes"; });
  }
  // No thumbnail for the text file, and a malformed hash is not found.
  EXPECT_EQ(b.get("thumb/" + hash["notes.txt"]).status, 404);
  EXPECT_EQ(b.get("thumb/" + hash["still.png"].substr(1)).status, 404);

  // The preview of A's own clip: the address the command answers is served by A's page host,
  // whole when no range is asked for.
  const json::Value url = a.call("preview_url", "{\"workspace\":" + std::to_string(ws) +
                                                    ",\"doc\":" + json::quote(doc) +
                                                    ",\"path\":\"clip.mp4\"}");
  const std::string address = url.as_string();
  const std::size_t media = address.find("/media/");
  ASSERT_NE(media, std::string::npos) << address;
  test::Reply played = a.get(address.substr(media + 1));
  EXPECT_EQ(played.status, 200);
  EXPECT_EQ(played.body, test::read_file(footage / "clip.mp4"));
}

}  // namespace
}  // namespace montaro::e2e
