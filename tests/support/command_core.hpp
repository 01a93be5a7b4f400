#pragma once
// One application core for command tests: a fake shell, the runtime, a real state and the core
// commands, called the way a window calls them.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/dispatcher.hpp"
#include "app/core/settings.hpp"
#include "app/startup/composition.hpp"
#include "json/writer.hpp"
#include "tests/support/fake_shell.hpp"
#include "tests/support/test_state.hpp"

namespace montaro::test {

struct Answer {
  bool ok;
  std::string json;
  std::string code = {};  // the name of a failure's code, when the core knows it
  bool bytes = false;     // `json` holds raw bytes, as the few commands answering bytes send them
};

class CommandCore {
 public:
  explicit CommandCore(std::optional<std::string> profile, commands::CoreServices services = {},
                       std::string endpoint_id = std::string(64, 'a'))
      : t(std::move(profile), std::move(endpoint_id)) {
    app.install_state(t.state);
    startup::add_program_commands(dispatcher, std::move(services));
  }
  // Over a data folder of the test's own, as after a restart of the program.
  CommandCore(const std::filesystem::path& folder, std::optional<std::string> profile,
              commands::CoreServices services, std::string endpoint_id)
      : t(folder, std::move(profile), std::move(endpoint_id)) {
    app.install_state(t.state);
    startup::add_program_commands(dispatcher, std::move(services));
  }

  // With a blocking pool of `blocking_threads` threads, for a test that counts on which blocking
  // work can run at once.
  CommandCore(std::optional<std::string> profile, commands::CoreServices services,
              std::string endpoint_id, unsigned blocking_threads)
      : runtime(2, blocking_threads), t(std::move(profile), std::move(endpoint_id)) {
    app.install_state(t.state);
    startup::add_program_commands(dispatcher, std::move(services));
  }

  Answer call(std::string name, std::string args = "{}") {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answered = promise->get_future();
    commands::Invocation inv{name, std::move(args), false, "main",
                             [promise](bool ok, std::string json, std::string code,
                                       commands::ReplyBody kind) {
                               promise->set_value(
                                   {ok, json, code, kind == commands::ReplyBody::bytes});
                             }};
    if (!dispatcher.invoke(std::move(inv))) {
      return {false, json::quote(commands::not_found_text(name))};
    }
    if (answered.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      return {false, "no answer"};
    }
    return answered.get();
  }

  std::optional<std::string> setting(std::string_view key) {
    return core::get_setting(*t.state, key);
  }
  int count(std::string_view event) {
    int n = 0;
    for (const auto& e : t.events->events()) n += e.first == event ? 1 : 0;
    return n;
  }

  FakeShell shell;
  runtime::Runtime runtime{2};  // two task workers, as on a small PC; the blocking pool as shipped
  core::App app{shell, runtime};
  commands::Dispatcher dispatcher{app};
  TestState t;
};

}  // namespace montaro::test
