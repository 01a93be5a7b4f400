// Subtitle files saved through the command, the fake shell answering the save dialog as the
// person would; files land in the test's own folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "json/writer.hpp"
#include "tests/support/command_core.hpp"
#include "tests/support/json_quoted.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::commands {
namespace {

namespace fs = std::filesystem;
using test::jq;

// Runs transcript_save_srt through a command core whose fake shell notes each save dialog and
// answers it from save_choice. A test sets the choice first, then saves, then compares the JSON
// answer, the noted dialogs and the files in the temporary folder. One choice can serve several
// saves in a row.
class SaveSrt : public ::testing::Test {
 protected:
  test::Answer save(const std::string& name, const std::string& text) {
    // Quoting both values as JSON lets line breaks and other special characters reach the command
    // intact.
    return core.call("transcript_save_srt",
                     "{\"name\":" + json::quote(name) + ",\"text\":" + json::quote(text) + "}");
  }
  // Sets the outer optional in each case: nullopt here means a dialog that was closed, not one
  // that failed.
  void answer_with(std::optional<std::string> path) { core.shell.save_choice = path; }

  test::CommandCore core{std::nullopt};
  test::TempDir dir;
};

TEST_F(SaveSrt, TheDialogOffersSubtitlesUnderTheClipsNameOwnedByTheMainWindow) {
  answer_with(std::nullopt);
  // Just the last extension gives way: "Interview.final.mp4" becomes "Interview.final.srt", and
  // ".mp4", with nothing before its dot, becomes ".srt".
  for (const char* name : {"Interview.final.mp4", "Interview", ".mp4"}) {
    EXPECT_EQ(save(name, "1\r\n").json, "false");
  }
  ASSERT_EQ(core.shell.save_dialogs.size(), 3u);
  const char* files[] = {"Interview.final.srt", "Interview.srt", ".srt"};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& [owner, dialog] = core.shell.save_dialogs[i];
    EXPECT_EQ(owner, "main");
    EXPECT_EQ(dialog.default_name, files[i]);
    EXPECT_EQ(dialog.filter_name, "Subtitles");
    EXPECT_EQ(dialog.filter_extension, "srt");
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));  // dismissing writes nothing

  core.shell.windows.erase("main");
  EXPECT_EQ(save("Interview.mov", "").json, "false");
  EXPECT_EQ(core.shell.save_dialogs.back().first, "");  // no owner without a main window
}

TEST_F(SaveSrt, TheTextIsWrittenExactlyAndReplacesAnOldFileWhole) {
  const fs::path file = dir / "Interview.srt";
  const std::string crlf =
      "1\r\n00:00:01,000 --> 00:00:01,400\r\nA: Ja – gut\r\n\r\n"
      "2\r\n01:02:03,004 --> 01:02:05,000\r\nB: \xF0\x9F\x8E\xAC\r\n\r\n";
  // The old file is 4096 bytes, longer than the new text, so a write that didn't cut it off would
  // leave a tail of it behind.
  test::write_file(file, std::string(4096, 'o'));
  answer_with(file.string());
  auto saved = save("Interview.mov", crlf);
  ASSERT_TRUE(saved.ok) << saved.json;
  EXPECT_EQ(saved.json, "true");
  EXPECT_EQ(test::read_file(file), crlf);  // shorter, no byte order mark, CRLF kept

  // A name typed without an extension stays as typed.
  answer_with((dir / "Interview").string());
  // The lone line feed must stay as it is; nothing may turn it into CRLF.
  EXPECT_EQ(save("Interview.mov", "1\n").json, "true");
  EXPECT_EQ(test::read_file(dir / "Interview"), "1\n");
  // Two entries are the two saved files; a temporary file left over from writing would be a third.
  EXPECT_EQ(test::folder_tree(dir.path()).size(), 2u);  // nothing else left beside them
}

TEST_F(SaveSrt, FailuresAnswerTheirSentenceAndLeaveTheOldFile) {
  const fs::path kept = dir / "kept.srt";
  test::write_file(kept, "old");
  fs::create_directory(dir / "folder");
  struct Case {
    std::optional<std::optional<std::string>> answer;  // unset: the dialog itself fails
    std::string reply;
  } cases[] = {
      {std::nullopt, jq("no save dialog")},
      {std::optional<std::string>("kept.srt"), jq("That place isn't a file on this PC.")},
      {std::optional<std::string>((dir / "gone" / "a.srt").string()),
       jq("Couldn't save it there: No such file or directory (os error 2)")},
      {std::optional<std::string>((kept / "a.srt").string()),
       jq("Couldn't save it there: Not a directory (os error 20)")},
      {std::optional<std::string>((dir / "folder").string()),
       jq("Couldn't save it there: Is a directory (os error 21)")},
  };
  for (const Case& c : cases) {
    // Set directly, since answer_with can't leave the outer optional unset for the failing dialog.
    core.shell.save_choice = c.answer;
    auto answer = save("kept.mov", "new text");
    EXPECT_FALSE(answer.ok) << c.reply;
    EXPECT_EQ(answer.json, c.reply);
  }
  EXPECT_EQ(test::read_file(kept), "old");
  // The two entries are kept.srt and folder, so the missing "gone" folder wasn't created either.
  EXPECT_EQ(test::folder_tree(dir.path()).size(), 2u);
}

TEST_F(SaveSrt, ArgumentsThatAreNotTextsShowNoDialog) {
  // A usable path is ready, so a command that got as far as the dialog would write a.srt and be
  // caught below.
  answer_with((dir / "a.srt").string());
  for (const char* args : {"{\"text\":\"1\"}", "{\"name\":\"a.mov\"}",
                           "{\"name\":3,\"text\":\"1\"}", "{\"name\":\"a.mov\",\"text\":null}"}) {
    auto answer = core.call("transcript_save_srt", args);
    EXPECT_FALSE(answer.ok) << args;
    EXPECT_NE(answer.json.find("transcript_save_srt"), std::string::npos) << answer.json;
  }
  EXPECT_TRUE(core.shell.save_dialogs.empty());
  EXPECT_FALSE(fs::exists(dir / "a.srt"));
}

}  // namespace
}  // namespace montaro::commands
