// The ready record: its exact text, the reader's refusals, and which records found in a clip's
// folder may be used as they are.

#include "app/media/ready_record.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/media/prepare_status.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::media::ready_record_tests {
namespace {

namespace fs = std::filesystem;

// Builds a record with every field filled and its parts in agreement: the clip itself as the
// direct picture, and two of each per-track item, from the probe's audio to the peaks files.
// Nothing touches the disk here, so the JSON tests can pass made-up folders while the folder tests
// pass real ones.
Ready full_record(const std::string& folder, const std::string& clip) {
  Ready ready;
  ready.probe = Probe{"mov,mp4,m4a,3gp,3g2,mj2", 61'040, Video{"h264", "yuv420p", 1920, 1080, 25},
                      {Audio{"aac", 2, "Host"}, Audio{"aac", 1, std::nullopt}}};
  ready.picture = Picture::direct;
  ready.video = clip;
  ready.tracks = {folder + "/track1.m4a", folder + "/track2.m4a"};
  // The empty second list still counts as a list, so levels and peaks pair up two to two. 0 and
  // 255 are the ends of what a byte can hold.
  ready.levels = {{0, 90, 255}, {}};
  ready.thumbs = {folder + "/thumbs-001.jpg"};
  ready.peaks = {folder + "/peaks1.bin", folder + "/peaks2.bin"};
  return ready;
}

// Writes behind a seven-character prefix and cuts it off again, so each caller also checks that
// the writer appends and does not replace.
std::string written(const Ready& ready) {
  std::string out = "before:";
  const auto status = write_ready(ready, out);
  EXPECT_TRUE(status) << status.error().full_text();
  EXPECT_TRUE(out.starts_with("before:")) << "appended to what was there";
  return out.substr(7);
}

TEST(ReadyJson, IsCompactInTheRecordsOrder) {
  // A record with nothing in it still writes all its keys: the absent optionals as null, the lists
  // as [].
  EXPECT_EQ(written(Ready{}),
            R"({"probe":null,"picture":null,"video":null,"tracks":[],"levels":[],"thumbs":[],"peaks":[]})");
  // The frame rate 25 comes out as 25.0, the track without a title as null, and the format names
  // stay one string, commas included.
  EXPECT_EQ(
      written(full_record("/d/review/p1", "/clips/a.mov")),
      R"({"probe":{"format":"mov,mp4,m4a,3gp,3g2,mj2","durationMs":61040,)"
      R"("video":{"codec":"h264","pixFmt":"yuv420p","width":1920,"height":1080,"fps":25.0},)"
      R"("audio":[{"codec":"aac","channels":2,"title":"Host"},{"codec":"aac","channels":1,"title":null}]},)"
      R"("picture":"direct","video":"/clips/a.mov","tracks":["/d/review/p1/track1.m4a","/d/review/p1/track2.m4a"],)"
      R"("levels":[[0,90,255],[]],"thumbs":["/d/review/p1/thumbs-001.jpg"],)"
      R"("peaks":["/d/review/p1/peaks1.bin","/d/review/p1/peaks2.bin"]})");
  // The full record above covers "direct"; the loop takes the three other values through the
  // writer and back through the reader.
  for (Picture picture : {Picture::remux, Picture::copy, Picture::none}) {
    Ready ready;
    ready.picture = picture;
    EXPECT_EQ(read_ready(written(ready)).value().picture, picture);
  }
}

TEST(ReadyJson, ReadsBackTheSameRecord) {
  // The path holds a letter outside ASCII and a space, which must come back byte for byte. The
  // comparison covers all fields, the probe's included.
  const Ready ready = full_record("/d/review/p1", "/clips/ä b.mov");
  const auto back = read_ready(written(ready));
  ASSERT_TRUE(back) << back.error().full_text();
  EXPECT_EQ(*back, ready);
}

TEST(ReadyJson, APathThatIsNotUtf8CannotBeWritten) {
  // The byte 0xFF occurs nowhere in valid UTF-8. The dot after it ends the hex escape, which would
  // otherwise take in any hex digit that followed.
  const std::string bad = "/clips/\xff.mov";
  // Four copies of a good record, each spoilt in one of the four fields that hold paths, so a
  // field the check left out would show.
  std::vector<Ready> records(4, full_record("/d/review/p1", "/clips/a.mov"));
  records[0].video = bad;
  records[1].tracks[1] = bad;
  records[2].thumbs[0] = bad;
  records[3].peaks[0] = bad;
  for (const Ready& ready : records) {
    std::string out = "kept";
    const auto status = write_ready(ready, out);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().full_text(), "path contains invalid UTF-8 characters");
    // A failed write leaves the caller's text as it was, even when the bad path comes as late in
    // the record as the peaks.
    EXPECT_EQ(out, "kept");
    // The status answer nests the record, so the same path must fail this writer too, and with the
    // same text.
    PrepareStatus answer{"done", 100, "", std::nullopt, ready, std::nullopt};
    const auto reply = write_prepare_status(answer);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().full_text(), "path contains invalid UTF-8 characters");
  }
}

TEST(PrepareStatusJson, NestsTheRecordInTheAnswersOrder) {
  // An absent error, record or need stays in the answer as null, so the six keys are there in each
  // of the three states tried here.
  const PrepareStatus waiting{"waiting", 0, "Waiting for another clip", std::nullopt, std::nullopt,
                              std::nullopt};
  EXPECT_EQ(write_prepare_status(waiting).value(),
            R"({"status":"waiting","percent":0,"step":"Waiting for another clip","error":null,"ready":null,"needs":null})");
  Ready ready;
  ready.picture = Picture::none;
  const PrepareStatus needs{"needsFfmpeg", 0, "", std::nullopt, ready, "tracks"};
  EXPECT_EQ(write_prepare_status(needs).value(),
            R"({"status":"needsFfmpeg","percent":0,"step":"","error":null,)"
            R"("ready":{"probe":null,"picture":"none","video":null,"tracks":[],"levels":[],"thumbs":[],"peaks":[]},)"
            R"("needs":"tracks"})");
  const PrepareStatus failed{"failed", 40, "Making thumbnails", "FFmpeg stopped: no reason given",
                             std::nullopt, std::nullopt};
  EXPECT_EQ(write_prepare_status(failed).value(),
            R"({"status":"failed","percent":40,"step":"Making thumbnails","error":"FFmpeg stopped: no reason given","ready":null,"needs":null})");
}

// Null is taken as empty for the probe, the picture and the video only; a list given as null is
// refused in the next test. The order of the keys does not matter.
TEST(ReadyJson, TakesMissingKeysAsEmptyAndSkipsUnknownOnes) {
  struct Case {
    const char* name;
    std::string text;
    Ready expected;
  };
  Ready with_tracks;
  with_tracks.tracks = {"/a/track1.m4a"};
  Ready copied;
  copied.picture = Picture::copy;
  copied.video = "/a/picture.mp4";
  const Case cases[] = {
      {"empty object", "{}", Ready{}},
      {"white space around", " \n\t{} \r\n", Ready{}},
      {"nulls", R"({"probe":null,"picture":null,"video":null})", Ready{}},
      {"an unknown key", R"({"tracks":["/a/track1.m4a"],"later":{"x":[1,2]}})", with_tracks},
      {"keys in another order", R"({"video":"/a/picture.mp4","picture":"copy"})", copied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_ready(c.text);
    ASSERT_TRUE(read) << read.error().full_text();
    EXPECT_EQ(*read, c.expected);
  }
}

// The texts fail for different reasons: no object at all, something after it, a repeated key
// (inside the probe too), a wrong type, an unknown picture name, a level outside 0 to 255, a probe
// without its fields, or invalid UTF-8.
TEST(ReadyJson, RefusesAnythingButOnePlainRecord) {
  const std::string good = written(full_record("/d/review/p1", "/clips/a.mov"));
  const char* cases[] = {
      "",
      "   ",
      "null",
      "[]",
      R"([null,null,null,[],[],[],[]])",  // the array form
      R"({"tracks":[]} {})",
      R"({"tracks":[]}x)",
      R"({"tracks":[],"tracks":[]})",
      R"({"later":1,"later":2})",  // twice, even unknown
      R"({"probe":{"format":"mp4","format":"mov","durationMs":0,"video":null,"audio":[]}})",
      R"({"picture":"stretched"})",
      R"({"picture":1})",
      R"({"video":5})",
      R"({"video":["/a"]})",
      R"({"tracks":null})",
      R"({"tracks":"/a/track1.m4a"})",
      R"({"tracks":[1]})",
      R"({"levels":[[256]]})",
      R"({"levels":[[-1]]})",
      R"({"levels":[[1.5]]})",
      R"({"levels":["abc"]})",
      R"({"levels":[1,2]})",
      R"({"thumbs":[null]})",
      R"({"peaks":{}})",
      R"({"probe":{"format":"mp4"}})",  // a probe lacks its fields
      R"({"probe":[]})",
      "{\"video\":\"/a/\xff.mov\"}",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_ready(text));
  }
  // Cuts at each length from 0 to one short of the whole, so even a record lacking just its
  // closing brace is refused. A file whose writing broke off can't pass for a shorter record.
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    EXPECT_FALSE(read_ready(good.substr(0, cut))) << "truncated at " << cut;
  }
}

// A clip's folder with every file a complete record names.
class CachedRecord : public ::testing::Test {
 protected:
  // Creates the files that `full_record` names, and "picture.mp4" for the cases with a review
  // copy. The "track1.m4a" outside the folder exists as well, so refusing it rests on where it
  // lies and not on its being missing.
  void SetUp() override {
    for (const char* name : {"track1.m4a", "track2.m4a", "thumbs-001.jpg", "peaks1.bin", "peaks2.bin",
                             "picture.mp4"}) {
      test::put_file(folder / name, "x");
    }
    test::put_file(clip, "clip");
    test::put_file(dir / "elsewhere" / "track1.m4a", "x");
  }
  Ready record() const { return full_record(folder.string(), clip.string()); }
  std::string in_folder(const char* name) const { return (folder / name).string(); }

  // `dir` has to be declared before `folder` and `clip`: members are initialised in order of
  // declaration, and both paths are built from it.
  test::TempDir dir;
  const fs::path folder = dir / "review" / "p0123";
  const fs::path clip = dir / "clips" / "a.mov";
};

// Each case changes a complete record and puts it to the rules twice, directly and through
// "ready.json". One expected answer serves both, so reading from the file may neither add a rule
// nor drop one.
TEST_F(CachedRecord, IsUsedOnlyWhenEveryFileLiesInTheFolder) {
  struct Case {
    const char* name;
    std::function<void(Ready&)> change;
    bool copy = false;
    bool accepted = false;
  };
  // The targets of both links exist, so a refusal can't be put down to a dangling link.
  fs::create_symlink(dir / "elsewhere" / "track1.m4a", folder / "linked.m4a");
  fs::create_symlink(clip, folder / "clip-link.mov");
  // This exists directly in the folder and yet is no file, which the sheet naming it must not get
  // away with.
  fs::create_directories(folder / "thumbs-folder");
  const std::string out = (dir / "elsewhere" / "track1.m4a").string();
  // Tracks may be empty while peaks and levels remain, since only those two are paired. The track
  // through ".." leads to an existing file of this very folder and is refused all the same, for
  // the way its path is written. The unchanged record, accepted in the first case, is refused once
  // a copy is asked for.
  const std::vector<Case> cases{
      {"complete", [](Ready&) {}, false, true},
      {"no sound tracks", [](Ready& r) { r.tracks.clear(); }, false, true},
      {"a review copy", [&](Ready& r) { r.picture = Picture::copy; r.video = in_folder("picture.mp4"); }, true, true},
      {"a remuxed picture", [&](Ready& r) { r.picture = Picture::remux; r.video = in_folder("picture.mp4"); }, false, true},
      {"no picture", [](Ready& r) { r.picture = Picture::none; r.video.reset(); }, false, true},
      {"direct when a copy is asked for", [](Ready&) {}, true, false},
      {"the clip itself without direct", [](Ready& r) { r.picture = Picture::copy; }, false, false},
      {"another file as the direct picture", [&](Ready& r) { r.video = out; }, false, false},
      {"the direct clip is gone", [&](Ready& r) { r.video = (dir / "clips" / "gone.mov").string(); }, false, false},
      {"a track outside the folder", [&](Ready& r) { r.tracks[0] = out; }, false, false},
      {"a track through ..", [&](Ready& r) { r.tracks[0] = (folder / ".." / "p0123" / "track1.m4a").string(); }, false, false},
      {"a track in a sub-folder", [&](Ready& r) { r.tracks[0] = (folder / "thumbs-folder" / "x").string(); }, false, false},
      {"a relative track", [](Ready& r) { r.tracks[0] = "track1.m4a"; }, false, false},
      {"a track that is a link out", [&](Ready& r) { r.tracks[0] = in_folder("linked.m4a"); }, false, false},
      {"a review copy that is a link to the clip",
       [&](Ready& r) { r.picture = Picture::copy; r.video = in_folder("clip-link.mov"); }, false, false},
      {"a missing track", [&](Ready& r) { r.tracks[1] = in_folder("track3.m4a"); }, false, false},
      {"a missing review copy", [&](Ready& r) { r.picture = Picture::copy; r.video = in_folder("gone.mp4"); }, false, false},
      {"a deleted sheet", [&](Ready& r) { r.thumbs.push_back(in_folder("thumbs-002.jpg")); }, false, false},
      {"a sheet that is a folder", [&](Ready& r) { r.thumbs[0] = in_folder("thumbs-folder"); }, false, false},
      {"the folder itself", [&](Ready& r) { r.thumbs[0] = folder.string(); }, false, false},
      {"a missing peaks file", [&](Ready& r) { r.peaks[1] = in_folder("peaks3.bin"); }, false, false},
      {"three peaks, two level lists", [&](Ready& r) { r.peaks.push_back(in_folder("peaks1.bin")); }, false, false},
      {"no levels for the peaks", [](Ready& r) { r.levels.clear(); }, false, false},
      {"levels without peaks", [](Ready& r) { r.peaks.clear(); }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh record for each case keeps one case's change out of the next.
    Ready ready = record();
    c.change(ready);
    EXPECT_EQ(ready_acceptable(ready, folder, clip, c.copy), c.accepted);
    // The same through the file, written as the job writes it.
    std::string text;
    // The test stops here on a failed write: `text` would be empty, and the refusal expected by
    // most cases would then prove nothing.
    ASSERT_TRUE(write_ready(ready, text));
    test::write_file(folder / "ready.json", text);
    const auto cached = read_cached_ready(folder, clip, c.copy);
    EXPECT_EQ(cached.has_value(), c.accepted);
    if (cached) {
      // An accepted record comes back whole, with nothing dropped or corrected on the way.
      EXPECT_EQ(*cached, ready);
    }
  }
}

// The files the record names are in place throughout; what changes is the thing called
// "ready.json": missing, a link, a folder, cut short, and at last a plain file.
TEST_F(CachedRecord, IsReadOnlyFromAPlainReadyFile) {
  EXPECT_FALSE(read_cached_ready(folder, clip, false)) << "no ready.json yet";
  std::string text;
  ASSERT_TRUE(write_ready(record(), text));
  test::write_file(dir / "elsewhere" / "ready.json", text);
  // The text behind the link is complete and acceptable, so the link alone can be the reason for
  // the refusal.
  fs::create_symlink(dir / "elsewhere" / "ready.json", folder / "ready.json");
  EXPECT_FALSE(read_cached_ready(folder, clip, false)) << "a link is not followed";
  // Removes the link and not its target, which frees the name for the folder made next.
  fs::remove(folder / "ready.json");
  fs::create_directories(folder / "ready.json");
  EXPECT_FALSE(read_cached_ready(folder, clip, false));
  // `fs::remove` takes a folder only when it is empty, as this one is.
  fs::remove(folder / "ready.json");
  test::write_file(folder / "ready.json", text.substr(0, text.size() - 1));
  EXPECT_FALSE(read_cached_ready(folder, clip, false)) << "truncated";
  // White space may follow the object, so a final newline does no harm.
  test::write_file(folder / "ready.json", text + "\n");
  EXPECT_TRUE(read_cached_ready(folder, clip, false));
  // A record that names no file has none that could be missing, so it is accepted even without a
  // picture.
  test::write_file(folder / "ready.json", R"({"probe":null,"shown":true})" "\n");
  EXPECT_TRUE(read_cached_ready(folder, clip, false)) << "an unknown key, nothing else";
}

}  // namespace
}  // namespace montaro::media::ready_record_tests
