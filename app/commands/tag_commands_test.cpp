// Tags put on and taken off files from two PCs of one workspace on the stand-in service: each PC
// writes its own log, both see the fold of both, and a log one PC forges for another is refused
// by the service.

#include <gtest/gtest.h>

#include <string>

#include "app/assets/tags_doc.hpp"
#include "app/core/activity.hpp"
#include "app/core/app_state.hpp"
#include "json/writer.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/two_members.hpp"

namespace montaro::commands {
namespace {

const std::string k_tagged_clip(64, 'c');
const std::string k_tagged_still(64, 'd');

class TagCommands : public test::TwoMembersTest {
 protected:
  std::string args(const std::string& asset, const std::string& tag, bool on,
                   const std::string& name = "A001.MOV", const std::string& project = "null") {
    return "{\"workspace\":" + std::to_string(ws.value) + ",\"project\":" + project +
           ",\"asset\":" + json::quote(asset) + ",\"name\":" + json::quote(name) +
           ",\"tag\":" + json::quote(tag) + ",\"on\":" + (on ? "true" : "false") + "}";
  }
  test::Answer tag(Pc& pc, const std::string& asset, const std::string& text, bool on = true,
                   const std::string& name = "A001.MOV") {
    return pc.core.call("set_tag", args(asset, text, on, name));
  }
  // `targets`: the JSON list of {asset, name} objects.
  test::Answer tag_many(Pc& pc, const std::string& targets, const std::string& text,
                        bool on = true) {
    return pc.core.call("set_tags", "{\"workspace\":" + std::to_string(ws.value) +
                                        ",\"assets\":" + targets + ",\"tag\":" + json::quote(text) +
                                        ",\"on\":" + (on ? "true" : "false") + "}");
  }
  std::string own_id(Pc& pc, const std::string& scope = "library") {
    return assets::tags_doc_id(*pc.core.setting("server_device_id"), scope);
  }
  // The PC's log as the service holds it, opened.
  std::optional<assets::TagsDoc> log_of(Pc& pc, const std::string& scope = "library") {
    auto docs = documents::fresh_workspace_docs(pc.client(), ws);
    if (!docs) return std::nullopt;
    for (const server::Doc& doc : *docs) {
      if (doc.id == own_id(pc, scope)) {
        auto read = assets::parse_tags_doc(doc.body);
        if (read) return *read;
      }
    }
    return std::nullopt;
  }
  std::vector<core::Activity> tagged(Pc& pc) {
    auto connection = pc.core.t.state->lock_database();
    std::vector<core::Activity> out;
    auto recent = core::recent_activity(*connection, ws.value, 50);
    if (!recent) return out;
    for (core::Activity& a : *recent) {
      if (a.kind == "tagged") out.push_back(std::move(a));
    }
    return out;
  }
};

TEST_F(TagCommands, BothPcsSeeEachOthersTags) {
  const test::Answer ann_hero = tag(ann, k_tagged_clip, "hero");
  ASSERT_TRUE(ann_hero.ok) << ann_hero.json;
  EXPECT_EQ(ann_hero.json, R"(["mov","hero"])");  // the automatic tag first
  const test::Answer bob_cut = tag(bob, k_tagged_clip, "Cut", true, "A001.mov");
  ASSERT_TRUE(bob_cut.ok) << bob_cut.json;
  EXPECT_EQ(bob_cut.json, R"(["mov","Cut","hero"])");
  // Bob takes Ann's tag off: his later removal wins on both PCs.
  const test::Answer bob_off = tag(bob, k_tagged_clip, "hero", false);
  ASSERT_TRUE(bob_off.ok) << bob_off.json;
  EXPECT_EQ(bob_off.json, R"(["mov","Cut"])");
  const test::Answer ann_still = tag(ann, k_tagged_still, "wide", true, "still.png");
  ASSERT_TRUE(ann_still.ok) << ann_still.json;
  const test::Answer both =
      tag_many(ann,
               R"([{"asset":")" + k_tagged_clip + R"(","name":"A001.MOV"},{"asset":")" +
                   k_tagged_still + R"(","name":"still.png"}])",
               "wide");
  ASSERT_TRUE(both.ok) << both.json;
  EXPECT_EQ(both.json, "{\"" + k_tagged_clip + R"(":["mov","Cut","wide"],")" + k_tagged_still +
                           R"(":["png","wide"]})");
  // Each PC wrote only its own log.
  const auto ann_log = log_of(ann);
  ASSERT_TRUE(ann_log);
  EXPECT_EQ(ann_log->ops.size(),
            3u);  // hero on the clip, wide on the still (once), wide on the clip
  const auto bob_log = log_of(bob);
  ASSERT_TRUE(bob_log);
  ASSERT_EQ(bob_log->ops.size(), 2u);
  EXPECT_EQ(bob_log->ops[1].tag, "hero");
  EXPECT_FALSE(bob_log->ops[1].on);  // a removal stays in the log
}

TEST_F(TagCommands, Refusals) {
  struct Case {
    const char* name;
    std::string asset, tag;
    bool on;
    const char* reply;
  };
  const Case cases[] = {
      {"an empty tag", k_tagged_clip, " , ", true, "A tag is 1 to 40 characters."},
      {"41 letters", k_tagged_clip, std::string(41, 'x'), true, "A tag is 1 to 40 characters."},
      {"a control character", k_tagged_clip, "a\x01", true, "A tag is 1 to 40 characters."},
      {"untagged", k_tagged_clip, " untagged ", true,
       "Montaro puts \"untagged\" on files without other tags by itself, so it can't be added by "
       "hand."},
      {"untagged in other case", k_tagged_clip, "UnTagged", true,
       "Montaro puts \"untagged\" on files without other tags by itself, so it can't be added by "
       "hand."},
      {"63 digits", std::string(63, 'c'), "hero", true, "That is not a file."},
      {"65 digits", std::string(65, 'c'), "hero", true, "That is not a file."},
      {"not hex", std::string(63, 'c') + "g", "hero", true, "That is not a file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::Answer answer = tag(ann, c.asset, c.tag, c.on);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, json::quote(c.reply));
  }
  EXPECT_FALSE(log_of(ann));  // nothing was written
  EXPECT_TRUE(tagged(ann).empty());

  std::string many = "[";
  for (int i = 0; i < 5001; ++i) many += R"({"asset":")" + k_tagged_clip + R"(","name":"a.mov"},)";
  many.back() = ']';
  EXPECT_EQ(tag_many(ann, many, "hero").json, json::quote("Tag at most 5,000 files at a time."));
  // 5,000 is accepted; all of one asset leave one entry.
  many.erase(many.rfind(",{"));
  many += "]";
  const test::Answer five_thousand = tag_many(ann, many, "hero");
  ASSERT_TRUE(five_thousand.ok) << five_thousand.json;
  EXPECT_EQ(five_thousand.json, "{\"" + k_tagged_clip + R"(":["mov","hero"]})");
  EXPECT_EQ(log_of(ann)->ops.size(), 1u);
}

TEST_F(TagCommands, TakingUntaggedOffAndOtherEdges) {
  // Taking "untagged" off is a change like any other, and a tag never set leaves an off entry.
  const test::Answer off = tag(ann, k_tagged_clip, "Untagged", false);
  ASSERT_TRUE(off.ok) << off.json;
  EXPECT_EQ(off.json, R"(["mov"])");
  ASSERT_TRUE(log_of(ann));
  EXPECT_EQ(
      log_of(ann)->ops,
      (std::vector<assets::TagOp>{{k_tagged_clip, "Untagged", false, log_of(ann)->ops.at(0).at}}));
  // Case is kept: Interview and interview are two tags, and the typed text is cleaned.
  ASSERT_TRUE(tag(ann, k_tagged_clip, "Interview").ok);
  EXPECT_EQ(tag(ann, k_tagged_clip, " b-roll ,, interview ").json,
            R"(["mov","Interview","b-roll interview"])");
  // Upper-case hex names another asset text; no name means no automatic tag.
  const std::string upper(64, 'C');
  EXPECT_EQ(tag(ann, upper, "hero", true, "README").json, R"(["hero"])");
  EXPECT_EQ(tag(ann, k_tagged_clip, "Interview", true, "").json,
            R"(["Interview","b-roll interview"])");
  // Adding the same tag again leaves one entry, with the later time.
  const auto log = log_of(ann);
  ASSERT_TRUE(log);
  int interviews = 0;
  for (const assets::TagOp& op : log->ops) interviews += op.tag == "Interview" ? 1 : 0;
  EXPECT_EQ(interviews, 1);
  EXPECT_EQ(log->ops.back().tag, "Interview");
}

TEST_F(TagCommands, NoTargetsAnswersAtOnceEvenSignedOut) {
  test::CommandCore signed_out{"dev"};
  const test::Answer none =
      signed_out.call("set_tags", R"({"workspace":1,"assets":[],"tag":"hero","on":true})");
  ASSERT_TRUE(none.ok) << none.json;
  EXPECT_EQ(none.json, "{}");
  // The tag is still checked first.
  EXPECT_EQ(signed_out.call("set_tags", R"({"workspace":1,"assets":[],"tag":"","on":true})").json,
            json::quote("A tag is 1 to 40 characters."));
  EXPECT_EQ(signed_out
                .call("set_tag", "{\"workspace\":1,\"asset\":\"" + k_tagged_clip +
                                     R"(","name":"a","tag":"hero","on":true})")
                .json,
            json::quote("Sign in first."));
}

TEST_F(TagCommands, ActivityNamesTheFilesOnce) {
  ASSERT_TRUE(tag(ann, k_tagged_clip, "hero").ok);
  ASSERT_TRUE(tag(ann, k_tagged_clip, "hero", false).ok);
  const std::string clip = R"({"asset":")" + k_tagged_clip + R"(","name":"a"})";
  const std::string still = R"({"asset":")" + k_tagged_still + R"(","name":"b"})";
  ASSERT_TRUE(tag_many(ann, "[" + clip + "," + clip + "]", "one name").ok);
  ASSERT_TRUE(tag_many(ann, "[" + clip + "," + still + "," + clip + "]", "three").ok);
  ASSERT_TRUE(
      ann.core.call("set_tag", args(k_tagged_clip, "in p1", true, "A001.MOV", "\"p1\"")).ok);
  std::vector<std::pair<std::string, std::optional<std::string>>> seen;
  for (const core::Activity& a : tagged(ann)) seen.emplace_back(a.text, a.project);
  using Seen = std::vector<std::pair<std::string, std::optional<std::string>>>;
  EXPECT_EQ(seen, (Seen{{"Tagged A001.MOV: in p1", "p1"},
                        {"Tagged 3 files: three", std::nullopt},
                        {"Tagged a: one name", std::nullopt},
                        {"Removed the tag hero from A001.MOV", std::nullopt},
                        {"Tagged A001.MOV: hero", std::nullopt}}));
  // The project's tags are a log of their own, apart from the library's.
  const auto p1 = log_of(ann, "project:p1");
  ASSERT_TRUE(p1);
  ASSERT_EQ(p1->ops.size(), 1u);
  EXPECT_EQ(p1->ops[0].tag, "in p1");
  EXPECT_EQ(tag(ann, k_tagged_clip, "x", false).json, R"(["mov","one name","three"])");
}

TEST_F(TagCommands, AForgedLogIsRefusedAndUnreadableLogsAreSkipped) {
  ASSERT_TRUE(tag(ann, k_tagged_clip, "hero").ok);
  // Bob's PC writes a log in Ann's PC's name: the service refuses it, and hers stays.
  const std::string forged = R"({"ops":[{"asset":")" + k_tagged_clip +
                             R"(","tag":"hero","on":false,"at":9000000000000}]})";
  auto put = documents::put_workspace_doc(bob.client(), ws, own_id(ann), "library", forged);
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().message(), "A PC can write only its own tags.");
  EXPECT_EQ(tag(bob, k_tagged_clip, "cut").json, R"(["mov","cut","hero"])");
  EXPECT_EQ(log_of(ann)->ops.size(), 1u);

  // Ann's unreadable log is skipped by Bob's reads, but stops her own changes.
  ASSERT_TRUE(documents::put_workspace_doc(ann.client(), ws, own_id(ann), "library",
                                           R"({"ops":[{"asset":"x","tag":"t","on":1,"at":1}]})"));
  EXPECT_EQ(tag(bob, k_tagged_still, "wide", true, "b").json, R"(["wide"])");
  EXPECT_EQ(tag(bob, k_tagged_clip, "cut").json, R"(["mov","cut"])");
  EXPECT_EQ(tag(ann, k_tagged_clip, "more").json,
            json::quote("This PC can't open its own tags yet. Try again in a minute."));
}

}  // namespace
}  // namespace montaro::commands
