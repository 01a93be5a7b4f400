#pragma once
// Two running programs, each a PC with its own home and profile, against one stand-in service,
// driven through their page hosts as the page drives them: signing in, a workspace of the two,
// and one PC's shared folders seen whole on the other.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "tests/support/running_app.hpp"
#include "tests/support/stand_in_service.hpp"

namespace montaro::test {

// A step that went wrong; thrown, so the programs stop and the folders go on the way out.
struct ProgramsFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Members of a command's answer; a missing one reads as null, "" or -1.
const json::Value& at(const json::Value& object, std::string_view key);
std::string text_at(const json::Value& object, std::string_view key);
std::int64_t integer(const json::Value& v);
std::int64_t int_at(const json::Value& object, std::string_view key);
// The first row of a list whose member has the value.
const json::Value* row_with(const json::Value& list, std::string_view key,
                            const json::Value& wanted);

// Polls until `holds` answers true; past the deadline it throws with `what` and `last()`.
void wait_until(const std::string& what, std::chrono::seconds deadline,
                const std::function<bool()>& holds, const std::function<std::string()>& last);

// One PC: the real program pointed at the stand-in.
class ProgramPc {
 public:
  // `extra` follows "--headless" on the program's command line.
  ProgramPc(std::string name, const std::filesystem::path& program,
            const std::filesystem::path& home, const StandInService& service,
            std::vector<std::string> extra = {});

  // The command's answer, parsed; any refusal throws.
  json::Value call(const std::string& command, const std::string& args = "{}");
  Reply raw(const std::string& command, const std::string& args,
            std::chrono::seconds limit = std::chrono::seconds(30)) {
    return app_.ipc(command, args, limit);
  }
  Reply get(const std::string& path) { return app_.get(path); }
  void open_events() { app_.open_events(); }
  std::string take_events() { return app_.take_events(); }
  // As the page signs in: the code the service e-mailed, then waiting for this PC's keys.
  void sign_in(const StandInService& service, const std::string& email);
  int pid() const { return app_.pid(); }

 private:
  std::string name_;
  RunningApp app_;
};

// A makes the workspace and invites B, who joins; answers once B can read its name (A's key round
// has reached B).
std::int64_t workspace_of_two(ProgramPc& a, ProgramPc& b, const std::string& name);
// Both PCs signed in, as a@example.com and b@example.com, then workspace_of_two's workspace.
std::int64_t signed_in_workspace(const StandInService& service, ProgramPc& a, ProgramPc& b,
                                 const std::string& name);

// A file written an hour ago, older than the shares' settle time, so the first publish takes it.
void put_settled_file(const std::filesystem::path& file, std::string_view content);

// One shared folder as both PCs know it.
struct SharedFolder {
  std::string what{};
  std::filesystem::path folder{};
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::optional<std::string> project{};  // the workspace project it is shared for
  std::int64_t share_id = 0;
  std::string ticket{};
  std::string doc_id{};
};

// A shares the folders, and waits until B lists them whole and may read their catalogs.
void share_and_wait(ProgramPc& a, ProgramPc& b, std::int64_t workspace,
                    std::vector<SharedFolder>& shared);

// B downloads the folder where the page would put it, and answers where that is once its row is
// done.
std::filesystem::path download_whole(ProgramPc& b, std::int64_t workspace, const SharedFolder& s,
                                     std::chrono::seconds deadline);

}  // namespace montaro::test
