// Marker files exported through the command from notes stored as workspace documents on the
// stand-in service, and review notes a second member saved there, into folders of a test's own;
// and the refusals, which write nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>

#include "app/access/perm_model.hpp"
#include "app/core/activity.hpp"
#include "app/core/app_state.hpp"
#include "app/documents/documents.hpp"
#include "app/keys/testing/test_pcs.hpp"
#include "app/review/markers/frame_rates.hpp"
#include "app/review/markers/testing/edl_reader.hpp"
#include "app/review/markers/testing/marker_notes.hpp"
#include "app/review/review_saving.hpp"
#include "app/review/review_session.hpp"
#include "app/review/workflow/note_docs.hpp"
#include "app/server/calls.hpp"
#include "json/writer.hpp"
#include "tests/support/key_round.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::commands {
namespace {

namespace fs = std::filesystem;

// Ann, signed in on pc, owns a workspace whose library holds the golden notes, so a test can go
// straight to export_to and compare the file it gets. Cat's PC exists from the start, but she
// joins the workspace only in a test that calls cat_reviews.
class MarkerCommands : public keys::test_pcs::StandInTest {
 protected:
  void SetUp() override {
    pc.sign_in(service, "ann@example.com");
    auto made = server::post_workspace(pc.client(), "Film");
    ASSERT_TRUE(made) << made.error().full_text();
    ws = made->id;
    int n = 0;
    for (const review::Note& note : review::testing::golden_notes()) {
      // The pre-increment numbers the ids from note:1-1-1 up, so each golden note gets a document
      // of its own. note:1-1-99 below stays clear of them while there are fewer than 99 goldens.
      auto put = documents::put_workspace_doc(pc.client(), ws, "note:1-1-" + std::to_string(++n),
                                              "library", review::note_to_json(note));
      ASSERT_TRUE(put) << put.error().full_text();
    }
    // A note of a project is not one of the library's.
    review::Note elsewhere = review::testing::marker_note("note", 700, "project", "Blue", "", 0);
    // The body names p1 and so does the scope it is stored under. export_to asks for project null,
    // so this note has to stay out of the files written here.
    elsewhere.project = "p1";
    ASSERT_TRUE(documents::put_workspace_doc(pc.client(), ws, "note:1-1-99", "project:p1",
                                             review::note_to_json(elsewhere)));
  }

  test::Answer export_to(const std::string& dest, const std::string& rate,
                         bool include_done = false,
                         const std::string& path = review::testing::k_marker_path,
                         const std::optional<std::string>& review = std::nullopt) {
    // The arguments are joined by hand, so each text goes through json::quote to keep the JSON
    // whole whatever the folder or path contains. An absent review is sent as a bare null.
    return pc.core.call(
        "export_markers",
        "{\"workspace\":" + std::to_string(ws.value) + ",\"project\":null,\"docId\":" +
            json::quote(review::testing::k_marker_doc) + ",\"path\":" + json::quote(path) +
            ",\"rate\":" + json::quote(rate) + ",\"destDir\":" + json::quote(dest) +
            ",\"includeDone\":" + (include_done ? "true" : "false") +
            ",\"review\":" + (review ? json::quote(*review) : "null") + "}");
  }
  // Cat joins with the Notes permission and saves the goldens' review log on the clip, as the
  // review window does: the clip opened, her own notes read, then the whole list stored.
  void cat_reviews() {
    cat.sign_in(service, "cat@example.com");
    auto invite = server::post_invite(pc.client(), ws, {}, std::nullopt);
    ASSERT_TRUE(invite) << invite.error().full_text();
    ASSERT_TRUE(server::post_code_accept(cat.client(), invite->code));
    // Two bits make up her role, so the log further down is saved by the Notes permission and not
    // by an owner's rights.
    auto role = server::post_ws_role(pc.client(), ws, "Reviewer",
                                     access::k_perm_no_role | access::k_perm_notes);
    ASSERT_TRUE(role) << role.error().full_text();
    // The setting holds the id as text and is read without a check, so the sign-in at the top has
    // to come first.
    const server::UserId cat_id(std::stoll(*cat.core.setting("user_id")));
    ASSERT_TRUE(server::put_member_role(pc.client(), ws, cat_id, role->id));
    // Her round first, so the owner's hands her the workspace's key.
    for (keys::test_pcs::Pc* round : {&cat, &pc, &cat}) {
      // Cat's PC comes twice in the list because the hand-over is made in Ann's round, between her
      // two: her first has to come before it and her second follows it. A failed round stops the
      // helper at once.
      auto done = test::key_round(round->core, keys::workspace_key_upkeep());
      ASSERT_TRUE(done) << done.error().full_text();
    }
    review::ReviewSession clip;
    clip.name = review::testing::k_marker_clip;
    // No such file is made. The saving below names the clip by its document and path, not by
    // anything on disk.
    clip.file = "/nowhere/" + clip.name;
    clip.workspace = ws.value;
    clip.doc = review::testing::k_marker_doc;
    clip.path = review::testing::k_marker_path;
    review::begin_review(*cat.core.t.state, clip);
    const test::Answer mine = cat.core.call("review_notes");
    ASSERT_TRUE(mine.ok) << mine.json;
    const review::Log log = review::testing::golden_log();
    auto saved = review::save_review_notes(*cat.core.t.state, log.doc_id, log.path, log.notes, 0);
    ASSERT_TRUE(saved) << saved.error().full_text();
    // A note dropped on the way would stop the test here, where the cause is plain, and not later
    // as a difference from a golden file.
    ASSERT_EQ(*saved, log.notes.size());
  }
  // The texts come newest first, which is what lets a test check the latest export with front().
  // The database lock is held until the list is built, and a failed read gives an empty list. The
  // limit of 50 leaves room for the 16 exports of the longest test.
  std::vector<std::string> noted() {
    auto connection = pc.core.t.state->lock_database();
    std::vector<std::string> texts;
    auto recent = core::recent_activity(*connection, ws.value, 50);
    if (!recent) return texts;
    for (core::Activity& a : *recent) {
      if (a.kind == "noted") texts.push_back(a.text);
    }
    return texts;
  }

  keys::test_pcs::Pc pc{service};
  keys::test_pcs::Pc cat{service};
  // export_to and noted both read this at each call, so a test can point them at another workspace
  // by setting it.
  server::WorkspaceId ws;
  test::TempDir out;
};

TEST_F(MarkerCommands, EveryRateWritesTheGoldenFile) {
  // The name does double duty: it ends the folder's name and picks the golden file. The done
  // variant counts one marker more, the ticked-off note that the plain one leaves out.
  struct Variant {
    const char* name;
    bool include_done;
    int markers;
  };
  for (const Variant variant : {Variant{"plain", false, 5}, Variant{"done", true, 6}}) {
    for (const review::FrameRate& rate : review::frame_rates()) {
      SCOPED_TRACE(std::string(rate.label) + " " + variant.name);
      // One folder for each pair, such as 25plain and 25done, since the file's name is the same at
      // every rate and a shared folder would have each export replace the last.
      const fs::path folder = out / (std::string(rate.label) + variant.name);
      fs::create_directory(folder);
      const test::Answer answer =
          export_to(folder.string(), std::string(rate.label), variant.include_done);
      ASSERT_TRUE(answer.ok) << answer.json;
      // The clip's extension is dropped from the file name, so A001_C002.mov gives A001_C002
      // markers.edl, while the activity entry below keeps the clip's full name.
      const fs::path file = folder / "A001_C002 markers.edl";
      EXPECT_EQ(answer.json, "{\"path\":" + json::quote(file.string()) +
                                 ",\"markers\":" + std::to_string(variant.markers) + "}");
      // The whole text is compared, so a change in spacing, numbering or line ends shows up as
      // well as a wrong timecode.
      EXPECT_EQ(test::read_file(file), test::read_file(review::testing::marker_golden(
                                           MONTARO_SOURCE_DIR, rate.label, variant.name)));
      EXPECT_EQ(noted().front(), "Exported " + std::to_string(variant.markers) +
                                     " markers for A001_C002.mov (" + std::string(rate.label) +
                                     " fps)");
    }
  }
  // One entry for each export: two variants at eight rates make 16. A rate added to frame_rates
  // changes this number and needs two more golden files.
  EXPECT_EQ(noted().size(), 16u);
}

TEST_F(MarkerCommands, ReviewNotesOfAnotherMemberJoinTheGoldenFile) {
  // A failed ASSERT inside the helper only leaves the helper, so the test has to be stopped here
  // or it would go on without Cat's notes.
  ASSERT_NO_FATAL_FAILURE(cat_reviews());
  for (const review::FrameRate& rate : review::frame_rates()) {
    SCOPED_TRACE(rate.label);
    const fs::path folder = out / std::string(rate.label);
    fs::create_directory(folder);
    // With the done notes and the review setting at all, the 6 markers of Ann's notes grow to 10,
    // so four come from Cat's log.
    const test::Answer answer = export_to(folder.string(), std::string(rate.label), true,
                                          review::testing::k_marker_path, "all");
    ASSERT_TRUE(answer.ok) << answer.json;
    const fs::path file = folder / "A001_C002 markers.edl";
    EXPECT_EQ(answer.json, "{\"path\":" + json::quote(file.string()) + ",\"markers\":10}");
    EXPECT_EQ(test::read_file(file), test::read_file(review::testing::marker_golden(
                                         MONTARO_SOURCE_DIR, rate.label, "full")));
  }

  // Only the marked ones: each a red flag numbered among the file's flags, none a review marker.
  const fs::path folder = out / "marked";
  fs::create_directory(folder);
  const test::Answer answer =
      export_to(folder.string(), "25", false, review::testing::k_marker_path, "marked");
  ASSERT_TRUE(answer.ok) << answer.json;
  // The closing brace is part of the search, so the count has to be exactly 7: the 5 plain markers
  // and Cat's two marked notes.
  EXPECT_NE(answer.json.find("\"markers\":7}"), std::string::npos);
  // The reader gives either the parsed file or a text saying why it couldn't be read, and that
  // text is what a failure prints.
  auto read = review::testing::read_edl(test::read_file(folder / "A001_C002 markers.edl"), 25);
  ASSERT_TRUE(std::holds_alternative<review::testing::EdlFile>(read))
      << std::get<std::string>(read);
  std::vector<std::string> flags;
  for (const review::testing::EdlMarker& marker :
       std::get<review::testing::EdlFile>(read).markers) {
    EXPECT_FALSE(marker.name.starts_with("Review")) << marker.name;
    if (marker.comment.ends_with("(cat)")) {
      EXPECT_EQ(marker.colour, "Red");
      flags.push_back(marker.name + " " + marker.comment);
    }
  }
  // Cat's flags carry 02 and 04 because the numbers run through the whole file in one sequence,
  // with Ann's flags in between. Numbering each person's flags apart would give 01 and 02 here.
  EXPECT_EQ(flags, (std::vector<std::string>{"Flag 02 Boom (cat)", "Flag 04 Marked later (cat)"}));
}

TEST_F(MarkerCommands, DoneNotesWhenAskedIntoAFolderWithSpacesAround) {
  // Two spaces in front and one behind the folder have to be trimmed before it is looked up. A
  // rate gets no such help, as the refusals below show.
  const test::Answer answer = export_to("  " + out.path().string() + " ", "29.97", true);
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_NE(answer.json.find("\"markers\":6}"), std::string::npos);
  const std::string text = test::read_file(out / "A001_C002 markers.edl");
  // The reader is told 30 because timecode at 29.97 counts frames up to 30 in a second. The true
  // speed, 30000/1001, comes in only at the time check at the end.
  auto read = review::testing::read_edl(text, 30);
  ASSERT_TRUE(std::holds_alternative<review::testing::EdlFile>(read))
      << std::get<std::string>(read);
  const auto& markers = std::get<review::testing::EdlFile>(read).markers;
  ASSERT_EQ(markers.size(), 6u);
  // The done note is the last marker, green, and its text stands on one line. The two spaces after
  // Fixed belong to the expected text.
  EXPECT_EQ(markers.back().comment, "Fixed  line two (ann)");
  EXPECT_EQ(markers.back().colour, "Green");
  // One hour is 3,600,000 milliseconds, which at 30000/1001 frames a second is about 107,892.1
  // frames. Counting at a flat 30 would give 108,000, some 108 frames off, far outside the half
  // frame allowed.
  EXPECT_TRUE(review::testing::within_half_frame(markers.back(), 30, 3600000, 30000, 1001));
}

TEST_F(MarkerCommands, RefusalsWriteNothing) {
  test::write_file(out / "file.txt", "x");
  fs::create_symlink(out / "file.txt", out / "to-file");
  // Nothing named gone is ever made, so this link exists while its target doesn't.
  fs::create_symlink(out / "gone", out / "dangling");
  // A folder sits where the export would put its file. The destination passes the check and the
  // refusal comes from the write itself.
  fs::create_directories(out / "taken" / "A001_C002 markers.edl");
  fs::create_directory(out / "empty");
  // The path has a default, so a case names one only when it wants another clip. That keeps the
  // table to the values that matter.
  struct Case {
    const char* name;
    std::string dest, rate;
    std::string reply;
    std::string path = review::testing::k_marker_path;
  };
  const std::string folder = "Choose a folder that exists.";
  const std::string rate = "Choose the timeline's frame rate.";
  // The case with both a missing folder and the rate 26 fixes the order of the checks: the
  // folder's reply wins. Rates have to match a known label letter for letter, so 29.970 is refused
  // though it equals 29.97 as a number. The last reply ends in the system's own error text.
  const Case cases[] = {
      {"a missing folder", (out / "missing").string(), "25", folder},
      {"a file", (out / "file.txt").string(), "25", folder},
      {"a link to a file", (out / "to-file").string(), "25", folder},
      {"a dangling link", (out / "dangling").string(), "25", folder},
      {"a relative folder", "empty", "25", folder},
      {"the folder is checked first", (out / "missing").string(), "26", folder},
      {"more digits", (out / "empty").string(), "29.970", rate},
      {"a space in front", (out / "empty").string(), " 25", rate},
      {"a comma", (out / "empty").string(), "29,97", rate},
      {"nothing timed on that file", (out / "empty").string(), "25",
       "No notes or flags with a time on this file yet.", "Day 1/none.mov"},
      {"a folder of that name", (out / "taken").string(), "25",
       "Couldn't write " + (out / "taken" / "A001_C002 markers.edl").string() + ": Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::Answer answer = export_to(c.dest, c.rate, false, c.path);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, json::quote(c.reply));
  }
  // The folder in the way must be neither replaced nor filled. The other checks cover the valid
  // destination that the rate and clip cases used, and the file that the link led to.
  EXPECT_TRUE(fs::is_empty(out / "taken" / "A001_C002 markers.edl"));
  EXPECT_TRUE(fs::is_empty(out / "empty"));
  EXPECT_EQ(fs::file_size(out / "file.txt"), 1u);
  EXPECT_TRUE(noted().empty());
}

// Exporting again into the same folder, as after a change of rate or a few more notes, replaces
// the file whole; so does an export over an older file or a link of that name.
TEST_F(MarkerCommands, ExportingAgainReplacesTheFile) {
  const fs::path file = out / "A001_C002 markers.edl";
  test::write_file(out / "elsewhere.edl", "mine");
  // The steps share one folder and run in order, so each export meets what the one before it left,
  // changed by its own before function.
  struct Step {
    const char* name;
    std::function<void()> before;
    std::string rate;
    bool include_done;
  };
  const Step steps[] = {
      {"first", [] {}, "25", false},
      {"again at another rate with the done notes", [] {}, "60", true},
      {"over a file of the person's", [&] { test::write_file(file, "mine"); }, "29.97", false},
      {"over a link",
       [&] {
         // The name has to be free first, as create_symlink throws when something is already
         // there.
         fs::remove(file);
         fs::create_symlink(out / "elsewhere.edl", file);
       },
       "23.976", true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.before();
    const test::Answer answer = export_to(out.path().string(), step.rate, step.include_done);
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.json, "{\"path\":" + json::quote(file.string()) +
                               ",\"markers\":" + (step.include_done ? "6" : "5") + "}");
    // The link itself must give way to a plain file. Writing through it would fill elsewhere.edl
    // and leave the link standing, which the check after the loop would also catch.
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(test::read_file(file),
              test::read_file(review::testing::marker_golden(
                  MONTARO_SOURCE_DIR, step.rate, step.include_done ? "done" : "plain")));
    // Nothing but the file itself: no temporary file is left beside it.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out.path()))
      names.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"A001_C002 markers.edl", "elsewhere.edl"}));
  }
  EXPECT_EQ(test::read_file(out / "elsewhere.edl"), "mine");
  EXPECT_EQ(noted().size(), 4u);
}

TEST_F(MarkerCommands, AServiceRefusalIsAnsweredAndWritesNothing) {
  ws = server::WorkspaceId(ws.value + 1000);  // not a workspace of this account
  const test::Answer answer = export_to(out.path().string(), "25");
  EXPECT_FALSE(answer.ok);
  // The service's refusal must not be passed off as a clip without notes. The exact wording is
  // left open here.
  EXPECT_NE(answer.json, json::quote("No notes or flags with a time on this file yet."));
  EXPECT_TRUE(fs::is_empty(out.path()));
  EXPECT_TRUE(noted().empty());
}

TEST_F(MarkerCommands, ALinkToAFolderIsFollowed) {
  fs::create_directory(out / "real");
  // The counterpart of the links refused above: what counts is where the link leads, and this one
  // leads to a folder. The file has to turn up in the real folder.
  fs::create_directory_symlink(out / "real", out / "link");
  const test::Answer answer = export_to((out / "link").string(), "60");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_TRUE(fs::is_regular_file(out / "real" / "A001_C002 markers.edl"));
}

}  // namespace
}  // namespace montaro::commands
