/*
 * Turns a Twitch call into one blocking exchange on a pool thread while the calling coroutine
 * waits. The form post and the GET each build a request and pass it through `exchange`, which uses
 * the one shared client. The post parses the body to JSON or leaves it null, while the GET hands
 * back the text and the client's complaint about it. Only a reply that never came, or a credential
 * that can't go into a header, ends as an error, worded by `twitch_unreachable`.
 */
#include "app/twitch/twitch_http.hpp"

#include <mutex>
#include <utility>

#include "app/core/app.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/server/api.hpp"
#include "base/error.hpp"
#include "json/parse.hpp"

namespace montaro::twitch {
namespace {

// The client's reply, or its one-line description of why none came.
using Exchanged = base::Expected<server::HttpReply, std::string>;

boost::asio::awaitable<Exchanged> exchange(core::App& app, server::HttpRequest request) {
  server::HttpClient& client = twitch_http_client();
  // The request moves into the closure, so the pool thread's work owns it; the client goes by
  // reference, which holds because it is never destroyed.
  auto work = [&client, request = std::move(request)] {
    return server::http_transfer(client, request);
  };
  co_return co_await runtime::spawn_blocking(app.runtime(), std::move(work));
}

// Control bytes would end the header line and start another of Twitch's choosing.
bool header_value_ok(std::string_view value) {
  // Read as unsigned: where char is signed, bytes from 0x80 up would be negative, fall below 0x20
  // and be refused.
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

server::HttpClient& twitch_http_client() {
  static std::once_flag built;
  // Never destroyed: a request may still run on the blocking pool while the process exits.
  static std::shared_ptr<server::HttpClient>* client = nullptr;
  // Threads racing for the first use wait here until the client is set. If building it throws, the
  // flag stays open and the next call tries again.
  std::call_once(built, [] {
    server::HttpSettings settings;
    settings.whole_request_limit = std::chrono::seconds(20);
    settings.follow_redirects = false;
    settings.max_body_bytes = k_twitch_reply_cap;
    client = new std::shared_ptr<server::HttpClient>(server::build_http_client(settings));
  });
  return **client;
}

std::string twitch_unreachable(std::string_view description) {
  return "Couldn't reach Twitch: " + base::redact_addresses(description);
}

boost::asio::awaitable<base::Expected<TwitchReply, std::string>> twitch_post_form(core::App& app,
                                                                                  std::string url,
                                                                                  FormPairs pairs) {
  server::HttpRequest request;
  request.method = server::Method::post;
  request.url = std::move(url);
  request.body = server::HttpRequest::Body{"application/x-www-form-urlencoded", form_encode(pairs)};
  auto reply = co_await exchange(app, std::move(request));
  if (!reply) co_return base::Failure<std::string>{twitch_unreachable(reply.error())};
  TwitchReply out{static_cast<std::uint16_t>(reply->status), json::Value()};
  // A body cut short, over the cap or not JSON is no error: the caller decides by the status.
  if (!reply->body_error) {
    if (auto parsed = json::parse(reply->body)) out.body = std::move(parsed).value();
  }
  co_return out;
}

boost::asio::awaitable<base::Expected<TwitchGetReply, std::string>> twitch_http_get(
    core::App& app, std::string url, std::string client_id, std::string access_token) {
  // Checked before the request is built, because both values are joined into raw header lines
  // below. The error repeats neither value, so the token stays out of the message.
  if (!header_value_ok(client_id) || !header_value_ok(access_token)) {
    co_return base::Failure<std::string>{
        twitch_unreachable("the client id or access token is not a valid header value")};
  }
  server::HttpRequest request;
  request.method = server::Method::get;
  request.url = std::move(url);
  request.headers = {"Client-Id: " + client_id, "Authorization: Bearer " + access_token};
  auto reply = co_await exchange(app, std::move(request));
  if (!reply) co_return base::Failure<std::string>{twitch_unreachable(reply.error())};
  TwitchGetReply out{static_cast<std::uint16_t>(reply->status), std::move(reply->body),
                     std::nullopt};
  // The status came, so a failed body is noted beside it and the call still succeeds.
  if (reply->body_error) out.body_error = base::error_text(*reply->body_error);
  co_return out;
}

}  // namespace montaro::twitch
