#pragma once
// How a command is answered, once, from any thread: ok with the reply's JSON text, or failed with
// the error's JSON text and, when the core knows what failed, its code's name
// ("service.unreachable"), so the page need not decide on the text. Empty when there is none.

#include <concepts>
#include <functional>
#include <string>
#include <utility>

namespace montaro::commands {

class CommandReply {
 public:
  using Send = std::function<void(bool ok, std::string json, std::string error_code)>;

  CommandReply() = default;
  // Made from the answering lambdas of the hosts and tests.
  template <class F>
    requires(!std::same_as<F, CommandReply> && std::invocable<F&, bool, std::string, std::string>)
  CommandReply(F send) : send_(std::move(send)) {}  // NOLINT(google-explicit-constructor)

  void operator()(bool ok, std::string json, std::string error_code = {}) const {
    send_(ok, std::move(json), std::move(error_code));
  }
  explicit operator bool() const { return static_cast<bool>(send_); }

 private:
  Send send_;
};

}  // namespace montaro::commands
