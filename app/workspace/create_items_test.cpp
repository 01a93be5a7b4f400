/*
 * Runs the create and rename commands through the command layer and checks what they leave behind:
 * stored documents, scope parents, activity rows and events. The fixture's helpers turn each of
 * these into plain strings, so a test compares whole lists and notices extra entries as well as
 * missing ones. Ann acts as the workspace's creator and Bob as a member who is refused. The
 * refusal tests also count the writes sent, to tell a local refusal from one made by the service.
 */
#include "app/workspace/create_items.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "app/core/activity.hpp"
#include "app/core/app_state.hpp"
#include "app/documents/documents.hpp"
#include "app/documents/workspace_names.hpp"
#include "app/places/places.hpp"
#include "app/server/calls.hpp"
#include "app/workspace/item_lookup.hpp"
#include "app/workspace/testing/structure_fixture.hpp"
#include "json/writer.hpp"

namespace montaro::workspace {
namespace {

using Texts = std::vector<std::string>;

class CreateItems : public testing::StructureTest {
 protected:
  test::Answer call(Pc& pc, const std::string& command, const std::string& rest) {
    // The caller's text is spliced in behind the workspace id, so it has to begin with a comma and
    // leave out the closing brace: rest `,"name":"Ep"` becomes `{"workspace":7,"name":"Ep"}` for
    // workspace 7.
    return pc.core.call(command, R"({"workspace":)" + std::to_string(ws.value) + rest + "}");
  }
  // The bare id a creation answered, which must look like "<this PC's device id>-<nanoseconds>".
  std::string new_id(const test::Answer& answer) {
    EXPECT_TRUE(answer.ok) << answer.json;
    std::smatch id;
    // The expected prefix is Ann's own device id, so this helper fits only answers to her
    // commands.
    const std::string device = *ann.core.setting("server_device_id");
    EXPECT_TRUE(std::regex_match(answer.json, id, std::regex("\"(" + device + "-[1-9][0-9]*)\"")))
        << answer.json;
    // Without a match the result is empty instead of an out-of-range access, and the test carries
    // on with the failure already recorded.
    return id.size() > 1 ? id[1].str() : std::string();
  }
  // The stored document: its scope and body.
  std::pair<std::string, std::string> doc(const std::string& id) {
    auto docs = documents::workspace_docs(ann.client(), ws);
    EXPECT_TRUE(docs) << docs.error().full_text();
    if (docs) {
      for (const auto& d : *docs) {
        if (d.id == id) return {d.scope.value_or("(none)"), d.body};
      }
    }
    // A marker in place of the scope makes the later comparison fail with readable text.
    return {"(missing)", ""};
  }
  // "scope < parent" of every scope parent on the service.
  Texts parents() {
    auto access = server::get_access(ann.client(), ws);
    EXPECT_TRUE(access) << access.error().full_text();
    Texts out;
    if (access) {
      for (const auto& p : access->parents) out.push_back(p.scope + " < " + p.parent);
    }
    return out;
  }
  // "kind|text|project" of Ann's activity, oldest first.
  Texts activity(Pc& pc) {
    auto connection = pc.core.t.state->lock_database();
    auto rows = core::recent_activity(*connection, ws.value, 100);
    EXPECT_TRUE(rows);
    Texts out;
    if (rows) {
      // Walked backwards because the query gives the newest row first, while the tests list
      // entries in the order they were made.
      for (auto it = rows->rbegin(); it != rows->rend(); ++it) {
        out.push_back(it->kind + "|" + it->text + "|" + it->project.value_or("-"));
      }
    }
    return out;
  }
  // The body with a positive "created_at" shown as T, so the time itself needn't be known.
  static std::string without_time(const std::string& body) {
    // The first digit must be 1 to 9, so a time of 0 stays as it is and fails the comparison.
    return std::regex_replace(body, std::regex(R"("created_at":[1-9][0-9]*)"), R"("created_at":T)");
  }
};

TEST_F(CreateItems, SeriesAndProjectsAreStoredWithTrimmedNamesAndTheirScopeParents) {
  // The fixture may have emitted events already; only those from this index on belong to the
  // creations below.
  const std::size_t events_before = ann.core.t.events->events().size();
  // In a raw string the escapes reach the JSON parser untouched, so the name arrives with a space
  // and a no-break space in front and a tab behind. All three must be trimmed to leave "Shorts".
  const std::string series = new_id(call(ann, "create_series", R"(,"name":" \u00a0Shorts\t")"));
  const auto [series_scope, series_body] = doc("series:" + series);
  EXPECT_EQ(series_scope, "series:" + series);
  EXPECT_EQ(without_time(series_body), R"({"name":"Shorts","completed":false,"created_at":T})");

  const std::string in_series = new_id(call(
      ann, "create_project", R"(,"name":"Ep 1 ","series":)" + json::quote(series)));
  // An absent series and an explicit null are tried separately because both must end up as null in
  // the stored document.
  const std::string absent = new_id(call(ann, "create_project", R"(,"name":"Loose")"));
  const std::string null = new_id(call(ann, "create_project", R"(,"name":"Also loose","series":null)"));
  const std::string ghost = new_id(call(ann, "create_project", R"(,"name":"Ghost","series":"s-gone")"));

  const auto [scope, body] = doc("project:" + in_series);
  EXPECT_EQ(scope, "project:" + in_series);
  EXPECT_EQ(without_time(body), R"({"name":"Ep 1","series":")" + series +
                                    R"(","completed":false,"created_at":T})");
  EXPECT_EQ(without_time(doc("project:" + absent).second),
            R"({"name":"Loose","series":null,"completed":false,"created_at":T})");
  EXPECT_EQ(without_time(doc("project:" + null).second),
            R"({"name":"Also loose","series":null,"completed":false,"created_at":T})");
  EXPECT_EQ(without_time(doc("project:" + ghost).second),
            R"({"name":"Ghost","series":"s-gone","completed":false,"created_at":T})");
  // A series that doesn't exist is linked all the same; projects without one get no link.
  EXPECT_EQ(parents(), (Texts{"project:" + in_series + " < series:" + series,
                              "project:" + ghost + " < series:s-gone"}));

  // The series row carries the prefixed id and the project rows the bare one, as each creation
  // passes them to the log.
  EXPECT_EQ(activity(ann), (Texts{"structure|Created the series Shorts|series:" + series,
                                  "structure|Created the project Ep 1|" + in_series,
                                  "structure|Created the project Loose|" + absent,
                                  "structure|Created the project Also loose|" + null,
                                  "structure|Created the project Ghost|" + ghost}));
  const auto events = ann.core.t.events->events();
  for (std::size_t i = events_before; i < events.size(); ++i) {
    EXPECT_EQ(events[i].first, "activity-changed") << "creating emits nothing of its own";
  }
}

TEST_F(CreateItems, RefusalsComeBeforeAnythingIsWritten) {
  const std::size_t before = requests().size();
  // Bob's blank names pin the order of the checks: he fails both, and the answer is about the
  // name. His valid names then get as far as the creator rule. Ann, who passes that rule, shows
  // the length limit with 81 characters and trimming with two Unicode spaces that leave nothing.
  struct Case {
    const char* who;
    std::string command;
    std::string rest;
    std::string answer;
  } cases[] = {
      {"bob", "create_series", R"(,"name":" ")", "Give it a name."},
      {"bob", "create_project", R"(,"name":"")", "Give it a name."},
      {"bob", "create_series", R"(,"name":"Shorts")", std::string(k_not_creator)},
      {"bob", "create_project", R"(,"name":"Ep","series":"s1")", std::string(k_not_creator)},
      {"ann", "create_series", R"(,"name":")" + std::string(81, 'x') + "\"",
       "That name is too long (80 characters at most)."},
      {"ann", "create_project", R"(,"name":"\u3000\u2028")", "Give it a name."},
  };
  for (const auto& c : cases) {
    auto answer = call(std::string(c.who) == "ann" ? ann : bob, c.command, c.rest);
    EXPECT_FALSE(answer.ok) << c.command << c.rest;
    EXPECT_EQ(answer.json, json::quote(c.answer)) << c.command << c.rest;
  }
  // An id 1000 above the real one stands for a workspace the session does not know, which gets a
  // different answer from one the caller merely did not create.
  auto elsewhere = ann.core.call("create_series", R"({"workspace":)" + std::to_string(ws.value + 1000) +
                                                      R"(,"name":"Shorts"})");
  EXPECT_EQ(elsewhere.json, json::quote(std::string(places::k_workspace_not_yours)));
  // Counts writes only, since checking the creator may itself need to read from the service.
  EXPECT_EQ(writes_since(before), Texts{});
  EXPECT_EQ(activity(ann), Texts{});
  EXPECT_EQ(activity(bob), Texts{});
  // 80 characters of two bytes each are accepted.
  std::string eighty;
  // That makes 160 bytes of UTF-8, which a limit counted in bytes would refuse.
  for (int i = 0; i < 80; ++i) eighty += "é";
  (void)new_id(call(ann, "create_series", R"(,"name":)" + json::quote(eighty)));
}

TEST_F(CreateItems, AFailedScopeParentKeepsTheProjectButLogsNothing) {
  // The series id is not checked before use, so the document is written first and the refusal
  // comes from setting the scope parent.
  auto answer = call(ann, "create_project", R"(,"name":"Odd","series":"not a/valid id")");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, json::quote("That is not a part of the workspace."));
  auto docs = documents::workspace_docs(ann.client(), ws);
  ASSERT_TRUE(docs);
  // The failed answer holds no id, so the project is found by its name in the stored body. Exactly
  // one shows that the document was neither rolled back nor written twice.
  int projects = 0;
  for (const auto& d : *docs) {
    if (d.id.starts_with("project:") && d.body.find(R"("name":"Odd")") != std::string::npos) ++projects;
  }
  EXPECT_EQ(projects, 1);
  EXPECT_EQ(parents(), Texts{});
  EXPECT_EQ(activity(ann), Texts{});
}

TEST_F(CreateItems, RenamingAWorkspaceStoresTheTrimmedNameAndLogsTheOldOne) {
  auto renamed = call(ann, "rename_workspace", R"(,"name":"  Film Club ")");
  ASSERT_TRUE(renamed.ok) << renamed.json;
  EXPECT_EQ(renamed.json, "null");
  // An unchanged name is not treated as a special case: it is stored again and logged again, which
  // gives the second row expected below.
  ASSERT_TRUE(call(ann, "rename_workspace", R"(,"name":"Film Club")").ok) << "the same name again";
  // Read through Bob's client to show that another member can open the sealed name, not just the
  // one who wrote it.
  auto listed = documents::workspaces_with_names(bob.client());
  ASSERT_TRUE(listed && listed->size() == 1u);
  EXPECT_EQ((*listed)[0].name, "Film Club");
  EXPECT_EQ(activity(ann), (Texts{"structure|Renamed the workspace Film to Film Club|-",
                                  "structure|Renamed the workspace Film Club to Film Club|-"}));

  EXPECT_EQ(call(ann, "rename_workspace", R"(,"name":"\t")").json, json::quote("Give it a name."));
  // No check of its own: the service refuses the editor, and its text is the answer.
  const std::size_t before = requests().size();
  auto refused = call(bob, "rename_workspace", R"(,"name":"Bob's")");
  EXPECT_FALSE(refused.ok);
  const Texts sent = writes_since(before);
  // One write, to the workspace itself, proves that the refusal came back from the service and was
  // not made beforehand on this PC.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].starts_with("PUT /v1/workspaces/" + std::to_string(ws.value) + " ")) << sent[0];
  EXPECT_EQ(activity(bob), Texts{});
  EXPECT_EQ((*documents::workspaces_with_names(bob.client()))[0].name, "Film Club");
}

}  // namespace
}  // namespace montaro::workspace
