#pragma once
// How a command is answered, once, from any thread: ok with the reply's JSON text, or failed with
// the error's JSON text and, when the core knows what failed, its code's name
// ("service.unreachable"), so the page need not decide on the text. Empty when there is none.
// A few commands answer raw bytes instead of JSON (a waveform file as it lies on disk); their
// success says so, and the hosts hand those bytes to the page unchanged. Failures are always JSON.

#include <concepts>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace montaro::commands {

enum class ReplyBody : std::uint8_t {
  json,   // the body is JSON text
  bytes,  // the body is raw bytes, not JSON
};

class CommandReply {
 public:
  using Send =
      std::function<void(bool ok, std::string body, std::string error_code, ReplyBody kind)>;

  CommandReply() = default;
  // Made from the answering lambdas of the hosts and tests.
  template <class F>
    requires(!std::same_as<F, CommandReply> &&
             std::invocable<F&, bool, std::string, std::string, ReplyBody>)
  CommandReply(F send) : send_(std::move(send)) {}  // NOLINT(google-explicit-constructor)
  // A listener that reads every body as text; it gets a byte reply's bytes as they are.
  template <class F>
    requires(!std::same_as<F, CommandReply> &&
             !std::invocable<F&, bool, std::string, std::string, ReplyBody> &&
             std::invocable<F&, bool, std::string, std::string>)
  CommandReply(F send)  // NOLINT(google-explicit-constructor)
      : send_([send = std::move(send)](bool ok, std::string body, std::string error_code,
                                       ReplyBody) mutable {
          send(ok, std::move(body), std::move(error_code));
        }) {}

  void operator()(bool ok, std::string body, std::string error_code = {},
                  ReplyBody kind = ReplyBody::json) const {
    send_(ok, std::move(body), std::move(error_code), kind);
  }
  explicit operator bool() const { return static_cast<bool>(send_); }

 private:
  Send send_;
};

}  // namespace montaro::commands
