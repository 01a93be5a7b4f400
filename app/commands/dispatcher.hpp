#pragma once
// The one way the page reaches the core: a command name, its argument object and a reply
// channel. Window-thread and dispatcher commands answer before `invoke` returns; tasks answer
// later from the runtime's blocking pool, since their handlers block (service requests, the
// database), so slow ones never hold a task worker. A handler written as a coroutine runs on a
// strand of its own and answers when it ends: no thread waits for it, except a window-thread
// command's, which must answer before `invoke` returns.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "app/commands/args.hpp"
#include "app/commands/command_reply.hpp"
#include "app/commands/command_table.hpp"
#include "app/core/app.hpp"
#include "base/error.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::commands {

struct Invocation {
  std::string name;
  std::string args_json;  // the argument object as sent
  bool bytes_payload = false;  // the call carried raw bytes instead of a JSON object
  std::string window;  // label of the calling window
  // Called exactly once: true with the reply (JSON, or raw bytes for the few commands that answer
  // them), or false with the error as a JSON string and the name of its code when it has one.
  CommandReply reply;
};

// What a handler gets: its decoded arguments and the program's handles.
struct Call {
  const CommandSpec& spec;
  const Args& args;
  const std::string& window;
  core::App& app;
  // Null only for the few handlers that need no state.
  core::AppState* state;
};

// How a handler's error becomes the reply text.
enum class ErrorReply {
  user_error,  // forgets the session on "signed out"
  error_text,  // the sign-in commands: a "signed out" reply deletes nothing
};

struct Handler {
  std::function<base::Result<std::string>(Call&)> run;  // answers JSON text, or bytes (`body`)
  ErrorReply errors = ErrorReply::user_error;
  bool needs_state = true;
  // A handler made by `typed` states the arguments its record reads; they must be its row's.
  std::optional<std::vector<ArgSpec>> declared_args = {};
  // Set instead of `run` for a handler that is a coroutine.
  std::function<boost::asio::awaitable<base::Result<std::string>>(Call&)> run_async = {};
  // What a successful answer holds; errors are JSON texts whatever this says.
  ReplyBody body = ReplyBody::json;
};

class Dispatcher {
 public:
  explicit Dispatcher(core::App& app);

  // Binds a command of the table to its handler; an unknown name, or an argument record that
  // isn't its row's arguments, is a programming error.
  void add(std::string_view name, Handler handler);

  // False when no command has that name: the caller answers "Command {} not found".
  bool invoke(Invocation invocation);

 private:
  struct Prepared;

  void run(const CommandSpec& spec, const Handler* handler, Invocation invocation);
  // Decodes the arguments and finds the state; null when it answered an error already.
  std::shared_ptr<Prepared> prepare(const CommandSpec& spec, const Handler* handler,
                                    Invocation invocation);
  static void finish(const Handler& handler, Prepared& prepared, base::Result<std::string> result);

  core::App& app_;
  std::map<std::string_view, Handler> handlers_;
};

// The reply a shell gives for a name the dispatcher does not know.
std::string not_found_text(std::string_view name);

}  // namespace montaro::commands
