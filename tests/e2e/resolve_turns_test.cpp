// A Resolve project edited in turns by two running programs, each with a Resolve library made by
// the test as Resolve leaves it, with a child playing the editing program. B starts the project,
// which its check-out service adopts once "Resolve" has made it; each closing of the database is
// checked in and handed back by the service; the other PC's service brings the newest version in;
// a discard sets the changed copy aside; and a program named like Resolve that opens the database
// only while it writes is not checked in before it ends.

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "app/resolve/testing/drp_fixture.hpp"
#include "app/resolve/testing/project_fixture.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "json/writer.hpp"
#include "platform/process.hpp"
#include "tests/support/held_open.hpp"
#include "tests/support/running_app.hpp"
#include "tests/support/stand_in_service.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/two_programs.hpp"

namespace montaro::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Resolve's process name with this test's own number: the programs look for it as they look for
// "resolve", and no other test's program on the machine passes for this one's Resolve.
const std::string k_resolve_name = "resolve" + std::to_string(::getpid() % 100000);

// The child that edits a project database, one word at a time.
class Editor {
 public:
  Editor(const fs::path& db, std::optional<std::string> as) {
    std::vector<std::string> arguments;
    if (as) arguments = {"--as", *as};
    arguments.push_back(db.string());
    auto child = platform::start_process(
        {.program = (test::build_dir() / "tests" / "project_editor").string(),
         .arguments = std::move(arguments),
         .input = platform::Stdio::pipe,
         .output = platform::Stdio::pipe});
    if (!child) throw test::ProgramsFailed(child.error().full_text());
    child_.emplace(std::move(*child));
  }
  ~Editor() { (void)end(); }
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;

  // Says the word and waits for the editor's answer.
  void say(const std::string& word, const std::string& answer) {
    const std::string line = word + "\n";
    if (::write(child_->stdin_pipe().get(), line.data(), line.size()) !=
        static_cast<ssize_t>(line.size())) {
      throw test::ProgramsFailed("the editor ended before " + word);
    }
    std::string got;
    char c = 0;
    while (::read(child_->stdout_pipe().get(), &c, 1) == 1 && c != '\n') got += c;
    if (got != answer) throw test::ProgramsFailed(word + ": the editor answered \"" + got + "\"");
  }
  // Ends the editor (its input ends) and answers its exit code.
  int end() {
    if (!child_) return -1;
    child_->stdin_pipe().reset();
    auto status = child_->wait();
    child_.reset();
    return status && status->code ? *status->code : -1;
  }

 private:
  std::optional<platform::ChildProcess> child_;
};

std::string sha(const fs::path& file) {
  return engine::blobs::sha256_file_hex(file).value_or("unreadable " + file.string());
}

class ResolveTurns : public test::ProgramTest {
 protected:
  // Where Resolve keeps a PC's projects, made as its Project Manager leaves it.
  static fs::path projects_of(const fs::path& home) {
    const fs::path projects =
        home / "Montaro" / "Resolve library" / "Resolve Projects" / "Users" / "guest" / "Projects";
    fs::create_directories(projects);
    return projects;
  }

  // A PC whose check-out service sweeps often, with the settle time given.
  std::unique_ptr<test::ProgramPc> pc(const std::string& name, const std::string& email,
                                      const std::string& settle_ms) {
    test::EnvGuard settle("MONTARO_CHECKOUT_SETTLE_MS", settle_ms);
    auto made = std::make_unique<test::ProgramPc>(name, *program, dir / name, *service);
    made->sign_in(*service, email);
    made->call("set_downloads_folder",
               "{\"path\":" + json::quote((dir / (name + "-downloads")).string()) + "}");
    return made;
  }

  std::string which(const std::string& project) const {
    return "{\"workspace\":" + std::to_string(ws) + ",\"project\":" + json::quote(project);
  }

  json::Value versions(test::ProgramPc& on, const std::string& project) {
    return on.call("project_versions", which(project) + "}");
  }

  // Polls the project's versions view until `holds` answers true.
  json::Value wait_view(test::ProgramPc& on, const std::string& project, const std::string& what,
                        const std::function<bool(const json::Value&)>& holds,
                        std::chrono::seconds deadline = 300s) {
    json::Value view;
    test::wait_until(
        what, deadline,
        [&] {
          view = versions(on, project);
          return holds(view);
        },
        [&] { return view.dump().substr(0, 3000); });
    return view;
  }

  static const json::Value& copy_of(const json::Value& view) {
    return test::at(test::at(view, "library"), "local");
  }
  static bool flag(const json::Value& view, std::string_view key) {
    const json::Value& v = test::at(copy_of(view), key);
    return v.kind() == json::Value::Kind::boolean && v.as_bool();
  }
  static std::string latest(const json::Value& view) {
    return test::text_at(test::at(view, "library"), "latest");
  }
  static std::string holder(const json::Value& view) {
    return test::text_at(test::at(view, "holder"), "email");
  }

  // A project as Resolve makes it. Without working folders, which each PC keeps its own, a copy
  // brought in is the version's database byte for byte.
  static resolve::testing::ProjectFixture fixture(const std::string& name) {
    resolve::testing::ProjectFixture made;
    made.name = name;
    made.working_folders.clear();
    return made;
  }

  // The project started blank on `on`; the test makes its database in the library as Resolve
  // would, and the service adopts it and checks it in. Answers the library copy's folder.
  fs::path start_and_adopt(test::ProgramPc& on, const fs::path& projects,
                           const std::string& project, const std::string& name) {
    const json::Value started = on.call("start_project", which(project) + "}");
    EXPECT_EQ(test::text_at(started, "launch"), "demo");
    EXPECT_FALSE(test::at(started, "fromTemplate").as_bool());
    EXPECT_TRUE(test::at(test::at(versions(on, project), "library"), "adopt").as_bool());
    const fs::path folder =
        projects / test::text_at(started, "folder") / test::text_at(started, "projectName");
    fs::create_directories(folder);
    EXPECT_TRUE(resolve::testing::write_project_db(folder / "Project.db", fixture(name)));
    wait_view(on, project, name + " adopted and checked in", [&](const json::Value& view) {
      return !test::at(test::at(view, "library"), "adopt").as_bool() && !latest(view).empty();
    });
    return folder;
  }

  // One turn: the editor holds the database open until the service has seen it open, changes it
  // and ends; the service checks the copy in and hands the project back by itself.
  std::string edit_turn(test::ProgramPc& on, const std::string& project, const fs::path& db,
                        const std::string& before) {
    Editor editor(db, std::nullopt);
    editor.say("open", "opened");
    wait_view(on, project, "the copy seen open", [&](const json::Value& view) {
      return flag(view, "open") && flag(view, "seenOpen");
    });
    editor.say("write", "wrote");
    EXPECT_EQ(editor.end(), 0);
    const json::Value done =
        wait_view(on, project, "checked in and handed back", [&](const json::Value& view) {
          return latest(view) != before && test::at(view, "holder").is_null();
        });
    EXPECT_FALSE(flag(done, "checkedOut"));
    EXPECT_FALSE(flag(done, "modified"));
    return latest(done);
  }

  test::EnvGuard listen{"MONTARO_ENGINE_LISTEN", "127.0.0.1:0"};
  test::EnvGuard demo{"MONTARO_RESOLVE_SUPPORT", (dir / "resolve-support").string()};
  test::EnvGuard no_lut{"MONTARO_RESOLVE_LUT", std::nullopt};
  test::EnvGuard no_prefs{"MONTARO_RESOLVE_PREFS", std::nullopt};
  test::EnvGuard resolve_name{"MONTARO_RESOLVE_PROCESS", k_resolve_name};
  test::EnvGuard period{"MONTARO_CHECKOUT_PERIOD_MS", "100"};
  std::optional<test::StandInService> service;
  std::int64_t ws = 0;
};

TEST_F(ResolveTurns, EditedInTurnsBroughtInDiscardedAndNeverCheckedInMidEdit) {
  service.emplace(dir / "service");
  // B's settle time outlasts every wait of this test while its "Resolve" runs.
  auto a = pc("A", "a@example.com", "1");
  auto b = pc("B", "b@example.com", "600000");
  ws = test::workspace_of_two(*b, *a, "Film");
  const std::string project =
      b->call("create_project", "{\"workspace\":" + std::to_string(ws) + ",\"name\":\"Ep 1\"}")
          .as_string();
  const fs::path a_projects = projects_of(dir / "A");
  const fs::path b_projects = projects_of(dir / "B");

  // B starts Ep 1 and edits it first.
  const fs::path b_copy = start_and_adopt(*b, b_projects, project, "Ep 1");
  const std::string v1 = latest(versions(*b, project));
  EXPECT_EQ(v1, "Ep 1 v1 (B).montaro-resolve");
  const std::string v2 = edit_turn(*b, project, b_copy / "Project.db", v1);
  EXPECT_EQ(v2, "Ep 1 v2 (B).montaro-resolve");

  // A opens it for editing: first the newest version must come down.
  const std::string edit = which(project) + ",\"readOnly\":false}";
  json::Value opened = a->call("open_project", edit);
  const json::Value& needed = test::at(test::at(opened, "needs"), "version");
  ASSERT_EQ(test::text_at(needed, "name"), v2) << opened.dump();
  test::SharedFolder b_versions{.what = "B's versions", .doc_id = test::text_at(needed, "docId")};
  test::download_whole(*a, ws, b_versions, 300s);
  opened = a->call("open_project", edit);
  EXPECT_EQ(test::text_at(opened, "launch"), "demo") << opened.dump();
  EXPECT_TRUE(test::at(opened, "needs").is_null());
  const fs::path a_copy = a_projects / "Film" / "Ep 1";
  EXPECT_EQ(sha(a_copy / "Project.db"), sha(b_copy / "Project.db"));
  EXPECT_EQ(holder(versions(*b, project)), "a@example.com");

  // A's turn: Resolve closes, and A's service checks the copy in and hands the project back.
  const std::string v3 = edit_turn(*a, project, a_copy / "Project.db", v2);
  EXPECT_EQ(v3, "Ep 1 v3 (A).montaro-resolve");
  std::string feed;
  test::wait_until(
      "A's hand-back to end", 300s,
      [&] {
        feed = a->call("activity_feed").dump();
        return feed.find("Checked Ep 1 back in: " + v3 +
                         " is listed, and others can edit it now") != std::string::npos;
      },
      [&] { return feed.substr(0, 2000); });
  const std::string a_db = sha(a_copy / "Project.db");

  // B's service downloads the newest version and brings it into B's library by itself.
  test::wait_until(
      "B's service to bring " + v3 + " in", 300s,
      [&] { return sha(b_copy / "Project.db") == a_db; },
      [&] { return versions(*b, project).dump().substr(0, 3000); });
  const json::Value brought = wait_view(
      *b, project, "B's copy up to date",
      [&](const json::Value& view) { return flag(view, "upToDate") && !flag(view, "modified"); });
  EXPECT_EQ(latest(brought), v3);

  // B takes it, changes its copy and discards the change: the copy is set aside, the latest back.
  b->call("take_project", which(project) + ",\"takeOver\":false,\"version\":null}");
  ASSERT_TRUE(resolve::testing::change_project_db(
      b_copy / "Project.db", "INSERT INTO Sm2TiItem VALUES ('b-change', '/edits/b.mov')"));
  const std::string changed = sha(b_copy / "Project.db");
  const json::Value aside = b->call("discard_project_changes", which(project) + "}");
  ASSERT_TRUE(aside.is_string()) << aside.dump();
  const fs::path kept = aside.as_string();
  EXPECT_EQ(kept.parent_path(), b_projects.parent_path().parent_path().parent_path().parent_path() /
                                    ".montaro" / "previous")
      << kept;
  EXPECT_EQ(sha(kept / "Project.db"), changed);
  EXPECT_EQ(sha(b_copy / "Project.db"), a_db);
  EXPECT_TRUE(test::at(versions(*b, project), "holder").is_null());

  // B opens it again, in a program named like Resolve that opens its database only to write.
  // Ep 2, started meanwhile, shows when the service has swept while Ep 1's database was closed.
  const std::string ep2 =
      b->call("create_project", "{\"workspace\":" + std::to_string(ws) + ",\"name\":\"Ep 2\"}")
          .as_string();
  opened = b->call("open_project", edit);
  EXPECT_TRUE(test::at(opened, "needs").is_null()) << opened.dump();
  const json::Value ep2_started = b->call("start_project", which(ep2) + "}");
  {
    Editor resolve(b_copy / "Project.db", k_resolve_name);
    resolve.say("open", "opened");
    wait_view(*b, project, "B's copy seen open",
              [&](const json::Value& view) { return flag(view, "seenOpen"); });
    resolve.say("close", "closed");
    resolve.say("write", "wrote");
    // Ep 2 made as Resolve would, adopted, then seen open: a sweep wholly after Ep 1's close.
    const fs::path ep2_folder = b_projects / test::text_at(ep2_started, "folder") /
                                test::text_at(ep2_started, "projectName");
    fs::create_directories(ep2_folder);
    ASSERT_TRUE(resolve::testing::write_project_db(ep2_folder / "Project.db", fixture("Ep 2")));
    wait_view(*b, ep2, "Ep 2 adopted", [&](const json::Value& view) {
      return !test::at(test::at(view, "library"), "adopt").as_bool() && !latest(view).empty();
    });
    test::HeldOpen ep2_open(ep2_folder / "Project.db");
    wait_view(*b, ep2, "Ep 2 seen open",
              [&](const json::Value& view) { return flag(view, "seenOpen"); });
    const json::Value mid_edit = versions(*b, project);
    EXPECT_EQ(latest(mid_edit), v3);
    EXPECT_EQ(holder(mid_edit), "b@example.com");
    EXPECT_TRUE(flag(mid_edit, "checkedOut"));
    EXPECT_FALSE(flag(mid_edit, "open"));
    resolve.say("write", "wrote");
    EXPECT_EQ(latest(versions(*b, project)), v3);
    EXPECT_EQ(resolve.end(), 0);
  }
  // Once "Resolve" has ended, the copy is checked in and handed back.
  const json::Value after = wait_view(
      *b, project, "B's edit checked in after Resolve ended", [&](const json::Value& view) {
        return latest(view) != v3 && test::at(view, "holder").is_null();
      });
  EXPECT_EQ(latest(after), "Ep 1 v4 (B).montaro-resolve");
}

TEST_F(ResolveTurns, StartedFromATemplateTheServiceAdoptsWhatResolveMade) {
  service.emplace(dir / "service");
  auto a = pc("A", "a@example.com", "1");
  ws = test::int_at(a->call("create_workspace", "{\"name\":\"Film\"}"), "id");
  const std::string project =
      a->call("create_project", "{\"workspace\":" + std::to_string(ws) + ",\"name\":\"Ep 1\"}")
          .as_string();
  const fs::path projects = projects_of(dir / "A");

  // A template in the workspace's artifacts.
  const fs::path templates = dir / "Templates";
  resolve::testing::DrpFixtureEntry xml;
  xml.name = "project.xml";
  xml.text = resolve::testing::drp_project_xml({"/media/elsewhere/b.mov"}, {});
  test::put_file(templates / "Look.drp", resolve::testing::drp_fixture_bytes({xml}));
  fs::last_write_time(templates / "Look.drp", fs::file_time_type::clock::now() - 1h);
  a->call("add_share", "{\"folder\":" + json::quote(templates.string()) +
                           ",\"workspace\":" + std::to_string(ws) + ",\"project\":\"artifacts\"}");
  const json::Value listed =
      wait_view(*a, project, "the template listed", [&](const json::Value& view) {
        const json::Value& rows = test::at(view, "templates");
        return rows.is_array() && !rows.items().empty() &&
               test::at(rows.items()[0], "here").as_bool();
      });
  const json::Value& look = test::at(listed, "templates").items()[0];
  EXPECT_EQ(test::text_at(look, "name"), "Look");

  // The core prepares the template for Resolve to import and waits.
  const json::Value started = a->call(
      "start_project", which(project) + ",\"doc\":" + json::quote(test::text_at(look, "docId")) +
                           ",\"path\":" + json::quote(test::text_at(look, "path")) + "}");
  EXPECT_TRUE(test::at(started, "fromTemplate").as_bool());
  EXPECT_EQ(test::text_at(started, "projectName"), "Ep 1");
  const fs::path import = projects.parent_path().parent_path().parent_path().parent_path() /
                          ".montaro" / "imports" / "Ep 1.drp";
  EXPECT_TRUE(fs::is_regular_file(import));
  const json::Value waiting = versions(*a, project);
  EXPECT_TRUE(test::at(test::at(waiting, "library"), "adopt").as_bool());
  EXPECT_EQ(holder(waiting), "a@example.com");
  EXPECT_TRUE(test::at(waiting, "versions").items().empty());

  // Resolve imports it into the workspace's folder; the service adopts the project and checks it
  // in, keeping it checked out here.
  const fs::path folder =
      projects / test::text_at(started, "folder") / test::text_at(started, "projectName");
  fs::create_directories(folder);
  ASSERT_TRUE(resolve::testing::write_project_db(folder / "Project.db", fixture("Ep 1")));
  const json::Value adopted = wait_view(*a, project, "Ep 1 adopted", [&](const json::Value& view) {
    return !test::at(test::at(view, "library"), "adopt").as_bool() && !latest(view).empty();
  });
  EXPECT_EQ(latest(adopted), "Ep 1 v1 (A).montaro-resolve");
  EXPECT_EQ(holder(adopted), "a@example.com");
  EXPECT_TRUE(flag(adopted, "checkedOut"));
  EXPECT_FALSE(flag(adopted, "modified"));
  EXPECT_FALSE(fs::exists(import));
  EXPECT_TRUE(fs::is_regular_file(folder / "Project.db"));
}

}  // namespace
}  // namespace montaro::e2e
