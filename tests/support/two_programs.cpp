/*
 * Drives two running programs by sending them commands as JSON and polling their answers until a
 * state is reached. The steps build on each other: signed_in_workspace signs both in and makes the
 * workspace, share_and_wait shares A's folders and fills in each SharedFolder's share id, ticket
 * and document id, and download_whole uses that document id to fetch a folder on B. The waits go
 * through wait_until, which throws ProgramsFailed with the last state seen when time runs out. The
 * small readers at the top turn missing members into plain defaults, so a check can fail and be
 * tried again.
 */
#include "tests/support/two_programs.hpp"

#include <unistd.h>

#include <algorithm>

#include "json/parse.hpp"
#include "json/writer.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::test {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Gives the text with its quotes and escapes, ready for a JSON body; a path or name pasted in raw
// could break the body.
std::string jq(std::string_view text) { return json::quote(text); }

}  // namespace

// none is static so that a reference to it stays valid after the return. A found member is a
// reference into object, so object has to outlive it.
const json::Value& at(const json::Value& object, std::string_view key) {
  static const json::Value none;
  const json::Value* found = object.find(key);
  return found != nullptr ? *found : none;
}

std::string text_at(const json::Value& object, std::string_view key) {
  const json::Value& v = at(object, key);
  return v.is_string() ? v.as_string() : "";
}

// A whole number may be held as either kind, so both are read. Anything else, a fraction or a text
// included, is -1.
std::int64_t integer(const json::Value& v) {
  if (v.kind() == json::Value::Kind::integer) return v.as_int();
  if (v.kind() == json::Value::Kind::unsigned_integer)
    return static_cast<std::int64_t>(v.as_uint());
  return -1;
}

std::int64_t int_at(const json::Value& object, std::string_view key) {
  return integer(at(object, key));
}

// The pointer leads into list, so callers keep the parsed list in a variable while they use the
// row. Rows without the key are passed over, and no match gives null.
const json::Value* row_with(const json::Value& list, std::string_view key,
                            const json::Value& wanted) {
  for (const json::Value& row : list.items())
    if (const json::Value* v = row.find(key); v != nullptr && *v == wanted) return &row;
  return nullptr;
}

void wait_until(const std::string& what, std::chrono::seconds deadline,
                const std::function<bool()>& holds, const std::function<std::string()>& last) {
  // last() runs only once the wait has failed, so it tells what the final poll saw.
  if (!wait_for(holds, deadline)) {
    throw ProgramsFailed("timed out after " + std::to_string(deadline.count()) +
                         " s waiting until " + what + "; last: " + last());
  }
}

ProgramPc::ProgramPc(std::string name, const fs::path& program, const fs::path& home,
                     const StandInService& service, std::vector<std::string> extra)
    : name_(std::move(name)), app_(program, home, name_, std::move(extra)) {
  call("set_server_url", "{\"url\":" + jq(service.url()) + "}");
}

json::Value ProgramPc::call(const std::string& command, const std::string& args) {
  Reply reply = app_.ipc(command, args);
  if (reply.status != 200) {
    throw ProgramsFailed(name_ + ": " + command + " answered " + std::to_string(reply.status) +
                         ": " + reply.body);
  }
  auto value = json::parse(reply.body);
  if (!value) throw ProgramsFailed(name_ + ": " + command + " answered no JSON: " + reply.body);
  return std::move(*value);
}

void ProgramPc::sign_in(const StandInService& service, const std::string& email) {
  call("sign_in_start", "{\"email\":" + jq(email) + "}");
  // The code is read after sign_in_start has answered, since that command makes the service send
  // it.
  call("sign_in_verify",
       "{\"email\":" + jq(email) + ",\"code\":" + jq(service.last_code(email)) + "}");
  std::string status;
  wait_until(
      name_ + "'s keys are ready", 90s,
      [&] {
        status = call("e2e_status").dump();
        // Searches the dumped text, which relies on dump writing no space after the colon. status
        // lives outside the poll so that the timeout message can show it.
        return status.find("\"state\":\"ready\"") != std::string::npos;
      },
      [&] { return status; });
}

std::int64_t workspace_of_two(ProgramPc& a, ProgramPc& b, const std::string& name) {
  const std::int64_t workspace =
      int_at(a.call("create_workspace", "{\"name\":" + jq(name) + "}"), "id");
  const json::Value invite = a.call(
      "create_invite", "{\"workspace\":" + std::to_string(workspace) + ",\"scopes\":[\"ws\"]}");
  b.call("join_workspace", "{\"code\":" + jq(text_at(invite, "code")) + "}");
  std::string listed;
  wait_until(
      "B holds the workspace's key", 120s,
      [&] {
        listed = b.call("list_workspaces").dump();
        // jq closes the name with a quote, so waiting for "Film" isn't satisfied by a workspace
        // called "Film 2".
        return listed.find("\"name\":" + jq(name)) != std::string::npos;
      },
      [&] { return listed; });
  return workspace;
}

std::int64_t signed_in_workspace(const StandInService& service, ProgramPc& a, ProgramPc& b,
                                 const std::string& name) {
  a.sign_in(service, "a@example.com");
  b.sign_in(service, "b@example.com");
  return workspace_of_two(a, b, name);
}

// The caller sets files beforehand: both waits compare it with the counts the programs report, and
// a wrong count shows only as a timeout. Folder names have to differ within one call, because B's
// rows are matched by the last part of the path.
void share_and_wait(ProgramPc& a, ProgramPc& b, std::int64_t workspace,
                    std::vector<SharedFolder>& shared) {
  for (SharedFolder& s : shared) {
    std::string args =
        "{\"folder\":" + jq(s.folder.string()) + ",\"workspace\":" + std::to_string(workspace);
    if (s.project) args += ",\"project\":" + jq(*s.project);
    // args stays without its closing brace until here, so that the project can be added when there
    // is one.
    s.share_id = integer(a.call("add_share", args + "}"));
  }
  std::string last;
  wait_until(
      "A has published and announced every folder", 900s,
      [&] {
        json::Value list = a.call("list_shares");
        last = list.dump();
        // all_of stops at the first folder that isn't ready, so tickets may be filled in over
        // several polls. The wait ends on a poll in which every folder passes, and that poll reads
        // every ticket afresh.
        return std::all_of(shared.begin(), shared.end(), [&](SharedFolder& s) {
          const json::Value* row =
              row_with(list, "id", json::Value::make_uint(static_cast<std::uint64_t>(s.share_id)));
          if (row == nullptr || text_at(*row, "status") != "sharing" ||
              !at(*row, "announced").as_bool() || !at(*row, "pending").items().empty() ||
              int_at(*row, "files") != static_cast<std::int64_t>(s.files))
            return false;
          s.ticket = text_at(*row, "ticket");
          return !s.ticket.empty();
        });
      },
      [&] { return last.substr(0, 2000); });

  const std::string ws_args = "{\"workspace\":" + std::to_string(workspace) + "}";
  wait_until(
      "B lists every shared folder whole", 180s,
      [&] {
        json::Value list = b.call("list_workspace_shares", ws_args);
        last.clear();
        for (const json::Value& row : list.items()) {
          last += text_at(row, "folderName") + " (" + std::to_string(int_at(row, "files")) +
                  " files, " + std::to_string(int_at(row, "pending")) + " pending) ";
        }
        // In B's rows pending is a count, where A's rows above hold a list.
        return std::all_of(shared.begin(), shared.end(), [&](SharedFolder& s) {
          const json::Value* row =
              row_with(list, "folderName", json::Value::make_string(s.folder.filename().string()));
          if (row == nullptr || int_at(*row, "files") != static_cast<std::int64_t>(s.files) ||
              int_at(*row, "pending") != 0)
            return false;
          // download_whole names the folder to B by this id, so it can't run before this wait has
          // passed.
          s.doc_id = text_at(*row, "docId");
          return true;
        });
      },
      [&] { return last; });

  // B's engine reads each catalog from A's once the access guard there has let B's PC in.
  for (const SharedFolder& s : shared) {
    wait_until(
        "B may read " + s.what + "'s catalog from A", 90s,
        [&] {
          // Uses raw because a refusal is expected until B is let in; call would throw on the
          // first one.
          Reply reply = b.raw("list_catalog", "{\"ticket\":" + jq(s.ticket) + "}");
          last = reply.body.substr(0, 300);
          return reply.status == 200;
        },
        [&] { return last; });
  }
}

fs::path download_whole(ProgramPc& b, std::int64_t workspace, const SharedFolder& s,
                        std::chrono::seconds deadline) {
  // Left without braces because it goes into two bodies: alone for download_target, and after dest
  // for start_pull.
  const std::string place_args =
      "\"workspace\":" + std::to_string(workspace) + ",\"docId\":" + jq(s.doc_id);
  const std::string dest = b.call("download_target", "{" + place_args + "}").as_string();
  // Kept as the parsed value, so it can be compared directly with the ids in list_pulls.
  const json::Value id = b.call("start_pull", "{\"dest\":" + jq(dest) + "," + place_args + "}");
  std::string last = "not listed";
  wait_until(
      "B has downloaded " + s.what, deadline,
      [&] {
        const json::Value list = b.call("list_pulls");
        const json::Value* row = row_with(list, "id", id);
        if (row == nullptr) return false;
        last = row->dump();
        const std::string status = text_at(*row, "status");
        // A failed download is reported at once, with its row, instead of being polled until the
        // deadline.
        if (status == "failed")
          throw ProgramsFailed("the download of " + s.what + " failed: " + last);
        return status == "done";
      },
      [&] { return last; });
  return dest;
}

void put_settled_file(const std::filesystem::path& file, std::string_view content) {
  put_file(file, content);
  // Set after the content is written, because writing would move the time back to now.
  std::filesystem::last_write_time(
      file, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
}

}  // namespace montaro::test
