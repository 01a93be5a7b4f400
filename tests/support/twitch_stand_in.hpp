#pragma once
// A stand-in for Twitch's id service and Helix API over HTTPS (or plain HTTP) on 127.0.0.1, for
// tests: the device-code sign-in, token refresh and revocation, the user lookup and the clip pages.
// It checks the tokens it issued, records every request (fields and headers in order) and plays the
// answers and faults the test scripts. Its HTTPS is trusted through ca_file() only.

#include "tests/support/http_fixture.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace montaro::test {

using FormFields = std::vector<std::pair<std::string, std::string>>;

enum class TwitchRoute { device, token, revoke, users, clips, other };

struct TwitchRequest {
  TwitchRoute route = TwitchRoute::other;
  std::string method;
  std::string path;         // the target before "?"
  std::string query;        // the target after "?", as sent
  FormFields query_fields;  // decoded, in order
  FormFields form;          // the decoded form body, in order (empty for a GET)
  HeaderLines headers;      // as received, in order
  std::string body;         // as received

  // The first field or header of that name; header names compared without regard to case.
  std::optional<std::string> field(std::string_view name) const;
  std::optional<std::string> query_field(std::string_view name) const;
  std::optional<std::string> header(std::string_view name) const;
};

// What the stand-in has seen so far, handed to a wait's condition under its lock.
struct TwitchSeen {
  const std::vector<TwitchRequest>& requests;
  std::size_t count(TwitchRoute route) const;
};

class TwitchStandIn {
 public:
  static constexpr std::string_view k_client_id = "montarotestclient0000000000000";
  using Handler = std::function<ScriptedReply(const TwitchRequest&)>;

  // Listens on 127.0.0.1 at once, over HTTPS unless told plain. Helix requests must carry this
  // Client-Id, and the id service posts this client_id.
  explicit TwitchStandIn(std::string client_id = std::string(k_client_id),
                         Transport transport = Transport::tls);
  explicit TwitchStandIn(Transport transport)
      : TwitchStandIn(std::string(k_client_id), transport) {}
  ~TwitchStandIn();
  TwitchStandIn(const TwitchStandIn&) = delete;
  TwitchStandIn& operator=(const TwitchStandIn&) = delete;

  // "https://127.0.0.1:<port>" ("http://" when plain), for the id service and the API alike.
  std::string url() const;
  std::string ca_file() const;  // empty when plain
  const std::string& client_id() const;

  // Replies queued for a route are used first, in order; then the route's handler if one is
  // set; then the stand-in's own Twitch-like answer.
  void push(TwitchRoute route, ScriptedReply reply);
  void set_handler(TwitchRoute route, Handler handler);

  // The device reply's `interval` and `expires_in` (1 and 1800 unless set).
  void set_device_timing(std::int64_t interval, std::int64_t expires_in);
  // The next device-grant token requests answer 400 "authorization_pending" this many times
  // before the tokens.
  void set_pending(int count);
  // The next device-grant token request is refused with 400 and this message instead
  // ("slow_down", "invalid device code", ...).
  void refuse_device_grant(std::string message);
  // The next refresh-grant token request with the current refresh token is refused with 400
  // "Invalid refresh token" (a stale one always is).
  void refuse_refresh();
  // Makes the current access token stale: the API answers it 401 until a refresh.
  void expire_access_token();

  void set_user(std::string id, std::string login, std::string display_name);
  // Clip pages in order: the first answers a query without `after`, each later one the cursor
  // given with the page before it. A page without a cursor is the last.
  void add_clip_page(nlohmann::json clips, std::optional<std::string> cursor);

  // The tokens the stand-in accepts now (empty before any grant).
  std::string access_token() const;
  std::string refresh_token() const;

  std::vector<TwitchRequest> requests() const;
  std::vector<TwitchRequest> requests(TwitchRoute route) const;

  // Waits, on the stand-in's own changes, until the condition holds; false after the deadline
  // (a guard against a hung test, not a timing).
  bool wait(const std::function<bool(const TwitchSeen&)>& condition,
            std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;
  bool wait_requests(TwitchRoute route, std::size_t count) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Twitch's error object {"error", "status", "message"} with that status.
ScriptedReply twitch_refusal(int status, std::string_view message);
// Bodies Twitch never sends, for the client's bad-input cases.
ScriptedReply twitch_html_reply(int status = 200);
ScriptedReply twitch_empty_reply(int status = 200);
ScriptedReply twitch_huge_reply(std::size_t bytes);  // a JSON text of that many bytes
// A reply that never comes while the stand-in lives (its head is never sent).
ScriptedReply twitch_stalled_reply();

// One clip as Helix describes it; without vod_offset the member is null, as Twitch sends it
// before the video is processed.
nlohmann::json twitch_clip(std::string id, std::string created_at,
                           std::optional<std::int64_t> vod_offset = std::nullopt,
                           std::string title = "A clip", double duration = 30.0);

// "a=1&b=" read back into pairs: "+" is a space and "%XX" a byte; a malformed escape stays as
// it is. Pure, for the fuzz target.
FormFields twitch_form_decode(std::string_view text);

}  // namespace montaro::test
