// The cache folder: which keys name files, what reads as kept, and that a failed write keeps the
// previous record.

#include "app/transcripts/transcript_cache.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/media/media_cache_key.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::transcripts {
namespace {

namespace fs = std::filesystem;

const std::string k_cache_upper(64, 'A');
const std::string k_cache_path_key = "p0123456789abcdef0123456789abcdef";

// Status, version and key are what the reader checks, so a test spoils one of them to have the
// record refused. The text tells one write of a key from the next.
Transcript cached_done_record(const std::string& key, const std::string& text = "hello") {
  Transcript t;
  t.key = key;
  t.status = TranscriptStatus::done;
  t.segments = {{0, 900, text, {{0, 900, text}}}};
  t.done_ms = 900;
  t.version = k_transcript_version;
  return t;
}

TEST(TranscriptCacheKey, OnlyMediaKeysNameFiles) {
  struct Case {
    std::string key;
    bool ok;
  };
  // The cases sit on both sides of each limit: 64 digits against 63, 32 after the "p" against 31,
  // and a track of four digits against none or five. A path key followed by "0" fails because 33
  // characters are taken as the base and the rest doesn't start with "t". The last case appends
  // its zero byte as a string of length one, since a literal would end at it.
  const Case cases[] = {
      {k_cache_upper, true},
      {std::string(64, 'f'), true},
      {std::string(32, 'a') + std::string(32, 'B'), true},
      {k_cache_path_key, true},
      {k_cache_path_key + "t2", true},
      {k_cache_upper + "t1234", true},
      {"", false},
      {std::string(63, 'a'), false},
      {std::string(63, 'a') + "g", false},
      {"p0123456789ABCDEF0123456789abcdef", false},  // a path key is lower case
      {"p0123456789abcdef0123456789abcde", false},
      {k_cache_path_key + "0", false},
      {k_cache_path_key + "t", false},
      {k_cache_path_key + "t12345", false},
      {k_cache_path_key + "tx", false},
      {k_cache_path_key + ".json", false},
      {"../" + k_cache_path_key, false},
      {k_cache_path_key + "/../../x", false},
      {std::string(64, 'a') + "/x", false},
      {"p" + std::string(32, 'a') + std::string(1, '\0'), false},
  };
  // Only paths are built and compared, so this folder needn't exist.
  const fs::path data = "/data";
  for (const auto& c : cases) {
    EXPECT_EQ(transcript_key_ok(c.key), c.ok) << c.key;
    const auto file = transcript_cache_file(data, c.key);
    EXPECT_EQ(file.has_value(), c.ok) << c.key;
    if (file) {
      EXPECT_EQ(*file, data / "transcripts" / (c.key + ".json"));
    }
  }
}

// The key check here and the key maker in the media layer have to agree. If they drifted apart,
// finished transcripts would be dropped with only a warning in the log. Both forms are tried:
// without a digest and with one.
TEST(TranscriptCacheKey, MediaKeysOfTheMediaLayerAreAccepted) {
  test::TempDir dir;
  EXPECT_TRUE(transcript_key_ok(media::media_cache_key(dir / "missing.mov", std::nullopt)));
  EXPECT_TRUE(transcript_key_ok(media::media_cache_key(dir / "x.mov", std::string(64, 'D'))));
}

TEST(TranscriptCache, WritesAndReadsAFinishedRecord) {
  test::TempDir data;
  const Transcript upper = cached_done_record(k_cache_upper, "upper");
  write_cached_transcript(data.path(), upper);
  EXPECT_EQ(read_cached_transcript(data.path(), k_cache_upper), upper);
  // The file holds exactly the record's JSON form, with nothing added around it.
  EXPECT_EQ(test::read_file(data / "transcripts" / (k_cache_upper + ".json")),
            transcript_to_json(upper));
  // A successful write leaves no temporary file behind.
  EXPECT_FALSE(fs::exists(data / "transcripts" / (k_cache_upper + ".tmp")));

  // The same digest in lower case is another key and another file.
  const std::string lower(64, 'a');
  EXPECT_FALSE(read_cached_transcript(data.path(), lower));
  write_cached_transcript(data.path(), cached_done_record(lower, "lower"));
  EXPECT_EQ(read_cached_transcript(data.path(), k_cache_upper), upper);

  // A later write replaces the record whole.
  const Transcript again = cached_done_record(k_cache_upper, "again");
  write_cached_transcript(data.path(), again);
  EXPECT_EQ(read_cached_transcript(data.path(), k_cache_upper), again);
}

TEST(TranscriptCache, WhatIsNotAFinishedRecordOfTheKeyCountsAsMissing) {
  test::TempDir data;
  // The cases write the file directly, so the folder that write_cached_transcript would create is
  // made by hand.
  fs::create_directories(data / "transcripts");
  const fs::path file = data / "transcripts" / (k_cache_path_key + ".json");
  const std::string good = transcript_to_json(cached_done_record(k_cache_path_key));
  const auto edited = [&](Transcript t) { return transcript_to_json(t); };
  // This record and the failed one below are well-formed JSON, so they get past the parser and are
  // refused by the checks on version and status.
  Transcript v1 = cached_done_record(k_cache_path_key);
  v1.version = 1;
  Transcript failed = cached_done_record(k_cache_path_key);
  failed.status = TranscriptStatus::failed;
  failed.error = "this clip has no sound";
  struct Case {
    const char* what;
    std::string content;
  };
  // The first three texts fail in the parser; the others are meant for the checks after it. A
  // record without a version can't pass, as the field's default is 0 and the current version is 2.
  const Case cases[] = {
      {"cut short", good.substr(0, good.size() - 1)},
      {"empty", ""},
      {"text after the object", good + "x"},
      {"version 1", edited(v1)},
      {"no version",
       R"({"key":")" + k_cache_path_key + R"(","status":"done","segments":[],"doneMs":0})"},
      {"failed", edited(failed)},
      {"another key's record", edited(cached_done_record(k_cache_upper))},
  };
  for (const auto& c : cases) {
    test::write_file(file, c.content);
    EXPECT_FALSE(read_cached_transcript(data.path(), k_cache_path_key)) << c.what;
    // Reading must not delete or rewrite what it refuses.
    EXPECT_EQ(test::read_file(file), c.content) << c.what << ": a rejected file stays";
  }
  // White space after the object is accepted, unlike the "x" in the cases above.
  test::write_file(file, good + " \n");
  EXPECT_TRUE(read_cached_transcript(data.path(), k_cache_path_key));
  // Dropping the first character removes the opening brace, so the unknown key and the good
  // record's own keys form one object.
  const std::string extra = R"({"later":{"x":[1]},)" + good.substr(1);
  test::write_file(file, extra);
  EXPECT_TRUE(read_cached_transcript(data.path(), k_cache_path_key)) << "an unknown key is skipped";
}

TEST(TranscriptCache, AKeyThatIsNoMediaKeyNeverTouchesTheDisk) {
  test::TempDir data;
  test::write_file(data / "secret.json", transcript_to_json(cached_done_record("../secret")));
  EXPECT_FALSE(read_cached_transcript(data / "transcripts", "../secret"));
  // Joined unchecked, this key would lead out of "transcripts" to evil.json in the data folder
  // itself, which is where the next lines look.
  write_cached_transcript(data.path(), cached_done_record("../evil"));
  EXPECT_FALSE(fs::exists(data / "evil.json"));
  EXPECT_FALSE(fs::exists(data / "evil.tmp"));
  // The folder is missing too, because the key is checked before any folder is created.
  EXPECT_FALSE(fs::exists(data / "transcripts"));
}

TEST(TranscriptCache, AFailedWriteKeepsThePreviousRecord) {
  test::TempDir data;
  const Transcript old = cached_done_record(k_cache_path_key, "old");
  write_cached_transcript(data.path(), old);
  // A folder where the temporary file goes: the write cannot start.
  fs::create_directories(data / "transcripts" / (k_cache_path_key + ".tmp") / "in");
  // The folder "in" keeps the blocking folder from being empty, so a plain remove would not clear
  // it. The write returns nothing, so its failure shows only in the record that is still kept.
  write_cached_transcript(data.path(), cached_done_record(k_cache_path_key, "new"));
  EXPECT_EQ(read_cached_transcript(data.path(), k_cache_path_key), old);
}

TEST(TranscriptCache, AnUncreatableFolderIsNotReported) {
  test::TempDir data;
  // A plain file under the folder's name makes creating the folder fail. That error is ignored,
  // and the write then fails and is logged.
  test::write_file(data / "transcripts", "a file where the folder goes");
  write_cached_transcript(data.path(), cached_done_record(k_cache_path_key));
  // The size of a path below a plain file can't be read, so the record counts as missing.
  EXPECT_FALSE(read_cached_transcript(data.path(), k_cache_path_key));
  EXPECT_EQ(test::read_file(data / "transcripts"), "a file where the folder goes");
}

}  // namespace
}  // namespace montaro::transcripts
