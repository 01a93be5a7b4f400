/*
 * Carries one call from the page through to its single reply. invoke finds the command's row in
 * the table and either runs it on the calling thread or hands it to the blocking pool. There, run
 * lets prepare decode and check the call, starts the handler and passes its result to finish,
 * which words the reply. What the handler's Call refers to lives in one shared Prepared, so a
 * coroutine can keep it across suspensions. A running task holds a plain pointer into handlers_,
 * so a handler must not be replaced while its command may still run.
 */
#include "app/commands/dispatcher.hpp"

#include <algorithm>
#include <cassert>
#include <stdexcept>

#include "app/commands/command_error.hpp"
#include "app/core/app_state.hpp"
#include "app/core/user_error.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "base/echo.hpp"
#include "base/error_domain.hpp"
#include "base/utf8.hpp"
#include "json/writer.hpp"

namespace montaro::commands {

namespace {

bool same_args(const std::vector<ArgSpec>& declared, std::span<const ArgSpec> row) {
  // With both ends given, std::equal also compares the lengths, so a missing, extra or reordered
  // argument is a mismatch.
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
  // Keyed by the row's own name, since the map keeps only a view and the caller's text may be gone
  // later. Adding a name twice replaces the first handler.
  handlers_.insert_or_assign(spec->name, std::move(handler));
}

std::string not_found_text(std::string_view name) {
  // The name as sent, but a reply is UTF-8 whatever bytes the page put in it.
  return "Command " + base::echo_prefix(base::lossy_utf8(name, base::Lossy::each_maximal_part)) +
         " not found";
}

struct Dispatcher::Prepared {
  Invocation invocation;
  // Every error reply of every command quotes outside texts by their start only.
  std::vector<std::string_view> echoed;
  // Owns the state for the length of the call, while Call carries only a bare pointer to it.
  std::shared_ptr<core::AppState> state;
  std::optional<json::Value> parsed;
  std::optional<Args> args;
  std::optional<Call> call;

  // Caps first and quotes last, since the echoed texts are in decoded form. Before the body is
  // parsed, echoed is empty.
  std::string capped(std::string text) {
    return json::quote(base::cap_echoes(std::move(text), echoed));
  }
  void reply_error(std::string text) { invocation.reply(false, capped(std::move(text))); }
};

bool Dispatcher::invoke(Invocation invocation) {
  const auto* spec = find_command(invocation.name);
  if (spec == nullptr) return false;
  auto found = handlers_.find(spec->name);
  // A known command without a handler still goes on as null, so prepare can answer that it is not
  // built instead of the caller saying not found.
  const Handler* handler = found == handlers_.end() ? nullptr : &found->second;
  if (spec->kind == CommandKind::task) {
    // The invocation moves into the task undecoded, so the window thread returns at once.
    auto moved = std::make_shared<Invocation>(std::move(invocation));
    app_.runtime().spawn_blocking([this, spec, handler, moved] {
      assert(!runtime::on_task_worker());
      run(*spec, handler, std::move(*moved));
    });
  } else {
    run(*spec, handler, std::move(invocation));
  }
  // True means the call was taken on, not that it succeeded: refusals go through the reply.
  return true;
}

// Checks in a fixed order: handler, state, JSON, repeated keys, arguments. The first failure sends
// the reply and returns null, so the caller must not reply again.
std::shared_ptr<Dispatcher::Prepared> Dispatcher::prepare(const CommandSpec& spec,
                                                          const Handler* handler,
                                                          Invocation invocation) {
  // Made in place: the arguments and the call point into it.
  auto prepared = std::make_shared<Prepared>();
  prepared->invocation = std::move(invocation);
  Invocation& sent = prepared->invocation;
  if (handler == nullptr) {
    sent.reply(false,
               prepared->capped("This part of Montaro isn't built yet (" +
                                std::string(spec.owner) + ")."),
               base::code_name(CommandError::not_built));
    return nullptr;
  }
  if (handler->needs_state) {
    prepared->state = app_.state();
    if (!prepared->state) {
      prepared->reply_error("state not managed for field `state` on command `" +
                            std::string(spec.name) + "`");
      return nullptr;
    }
  }
  if (!sent.bytes_payload) {
    // Commands without arguments read the body too: one that isn't JSON is never taken as none.
    auto value = json::parse(sent.args_json.empty() ? "{}" : sent.args_json);
    if (!value) {
      prepared->reply_error(args_not_json(spec.name, value.error()).full_text());
      return nullptr;
    }
    prepared->parsed = std::move(*value);
    prepared->echoed = long_texts(*prepared->parsed);
    if (auto st = check_unique_keys(spec.name, *prepared->parsed, sent.args_json); !st) {
      prepared->reply_error(st.error().full_text());
      return nullptr;
    }
  }
  // A bytes payload leaves parsed empty, so Args gets null and a required key is then refused by
  // check_args.
  const Args& args = prepared->args.emplace(
      spec.name, prepared->parsed ? &*prepared->parsed : nullptr);
  if (auto st = check_args(spec, args); !st) {
    prepared->reply_error(st.error().full_text());
    return nullptr;
  }
  prepared->call.emplace(Call{spec, args, sent.window, app_, prepared->state.get()});
  return prepared;
}

void Dispatcher::run(const CommandSpec& spec, const Handler* handler, Invocation invocation) {
  auto prepared = prepare(spec, handler, std::move(invocation));
  if (!prepared) return;
  if (!handler->run_async) {
    finish(*handler, *prepared, handler->run(*prepared->call));
    return;
  }
  // The handler and the Prepared are parameters, not captures: parameters are copied into the
  // coroutine's frame, while captures would die with this local lambda when run returns.
  auto body = [](const Handler* ran, std::shared_ptr<Prepared> held) -> boost::asio::awaitable<void> {
    auto result = co_await ran->run_async(*held->call);
    finish(*ran, *held, std::move(result));
  };
  if (spec.kind != CommandKind::task) {
    // The caller waits for the answer: this is the edge a coroutine handler is waited at.
    runtime::wait_for_coroutine(app_.runtime(), body(handler, std::move(prepared)));
    return;
  }
  // A task answers from its coroutine's end, holding no thread meanwhile.
  boost::asio::co_spawn(boost::asio::make_strand(runtime::io_context(app_.runtime())),
                        body(handler, std::move(prepared)), [](const std::exception_ptr& fault) {
                          // co_spawn hands over an exception that escaped the coroutine;
                          // rethrowing keeps it from vanishing silently.
                          if (fault) std::rethrow_exception(fault);
                        });
}

void Dispatcher::finish(const Handler& handler, Prepared& prepared,
                        base::Result<std::string> result) {
  if (result) {
    prepared.invocation.reply(true, std::move(*result), {}, handler.body);
    return;
  }
  // Read before the text is made, because the user_error branch moves the error away.
  std::string code = base::code_name(result.error().code());
  // user_error needs a state, so a handler added with needs_state false gets plain error_text
  // whatever its errors field says.
  std::string text = handler.errors == ErrorReply::user_error && prepared.state
                         ? core::user_error(*prepared.state, std::move(result).error())
                         : base::error_text(result.error());
  prepared.invocation.reply(false, prepared.capped(std::move(text)), std::move(code));
}

}  // namespace montaro::commands
