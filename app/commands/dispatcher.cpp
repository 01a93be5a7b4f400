#include "app/commands/dispatcher.hpp"

#include <algorithm>
#include <cassert>
#include <stdexcept>

#include "app/commands/command_error.hpp"
#include "app/core/app_state.hpp"
#include "app/core/user_error.hpp"
#include "app/json/writer.hpp"
#include "base/echo.hpp"
#include "base/error_domain.hpp"
#include "base/utf8.hpp"

namespace montaro::commands {

namespace {

bool same_args(const std::vector<ArgSpec>& declared, std::span<const ArgSpec> row) {
  return std::equal(declared.begin(), declared.end(), row.begin(), row.end(),
                    [](const ArgSpec& a, const ArgSpec& b) {
                      return a.key == b.key && a.type == b.type && a.optional == b.optional &&
                             a.record == b.record;
                    });
}

}  // namespace

Dispatcher::Dispatcher(core::App& app) : app_(app) {}

void Dispatcher::add(std::string_view name, Handler handler) {
  const auto* spec = find_command(name);
  if (spec == nullptr) throw std::logic_error("no command named " + std::string(name));
  if (handler.declared_args && !same_args(*handler.declared_args, spec->args)) {
    throw std::logic_error("the argument record of " + std::string(name) +
                           " is not its row of the command table");
  }
  handlers_.insert_or_assign(spec->name, std::move(handler));
}

std::string not_found_text(std::string_view name) {
  // The name as sent, but a reply is UTF-8 whatever bytes the page put in it.
  return "Command " + base::echo_prefix(base::lossy_utf8(name, base::Lossy::each_maximal_part)) +
         " not found";
}

bool Dispatcher::invoke(Invocation invocation) {
  const auto* spec = find_command(invocation.name);
  if (spec == nullptr) return false;
  auto found = handlers_.find(spec->name);
  const Handler* handler = found == handlers_.end() ? nullptr : &found->second;
  if (spec->kind == CommandKind::task) {
    // The invocation moves into the task undecoded, so the window thread returns at once.
    auto moved = std::make_shared<Invocation>(std::move(invocation));
    app_.runtime().spawn_blocking([this, spec, handler, moved] {
      assert(!core::on_task_worker());
      run(*spec, handler, *moved);
    });
  } else {
    run(*spec, handler, invocation);
  }
  return true;
}

void Dispatcher::run(const CommandSpec& spec, const Handler* handler, Invocation& invocation) {
  // Every error reply of every command quotes outside texts by their start only.
  std::vector<std::string_view> echoed;
  auto capped = [&](std::string text) {
    return json::quote(base::cap_echoes(std::move(text), echoed));
  };
  auto reply_error = [&](std::string text) { invocation.reply(false, capped(std::move(text))); };
  if (handler == nullptr) {
    invocation.reply(false,
                     capped("This part of Montaro isn't built yet (" + std::string(spec.owner) + ")."),
                     base::code_name(CommandError::not_built));
    return;
  }
  std::shared_ptr<core::AppState> state;
  if (handler->needs_state) {
    state = app_.state();
    if (!state) {
      reply_error("state not managed for field `state` on command `" + std::string(spec.name) +
                  "`");
      return;
    }
  }
  std::optional<json::Value> parsed;
  if (!invocation.bytes_payload) {
    // Commands without arguments read the body too: one that isn't JSON is never taken as none.
    auto value = json::parse(invocation.args_json.empty() ? "{}" : invocation.args_json);
    if (!value) {
      reply_error(args_not_json(spec.name, value.error()).full_text());
      return;
    }
    parsed = std::move(*value);
    echoed = long_texts(*parsed);
    if (auto st = check_unique_keys(spec.name, *parsed, invocation.args_json); !st) {
      reply_error(st.error().full_text());
      return;
    }
  }
  Args args(spec.name, parsed ? &*parsed : nullptr);
  if (auto st = check_args(spec, args); !st) {
    reply_error(st.error().full_text());
    return;
  }
  Call call{spec, args, invocation.window, app_, state.get()};
  auto result = handler->run(call);
  if (result) {
    invocation.reply(true, std::move(*result));
    return;
  }
  std::string code = base::code_name(result.error().code());
  std::string text = handler->errors == ErrorReply::user_error && state
                         ? core::user_error(*state, std::move(result).error())
                         : base::error_text(result.error());
  invocation.reply(false, capped(std::move(text)), std::move(code));
}

}  // namespace montaro::commands
