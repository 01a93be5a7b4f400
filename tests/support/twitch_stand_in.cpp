// The stand-in Twitch: routes each request of the fixture to the scripted or built-in answer,
// under one lock, and wakes the waiters on every request.

#include "tests/support/twitch_stand_in.hpp"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace montaro::test {
namespace {

using json = nlohmann::json;

constexpr std::string_view k_device_grant = "urn:ietf:params:oauth:grant-type:device_code";

// One scripted answer to a clips query. `cursor` is what its reply hands out, and a later query
// sending it back as `after` gets the page that follows this one.
struct TwitchPage {
  json clips;
  std::optional<std::string> cursor;
};

// The four-iterator std::equal also compares lengths, so a prefix does not match. The casts are
// needed because std::tolower is undefined for a negative char.
bool twitch_same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// With a repeated name the first value wins. A field sent empty comes back as an empty string, an
// absent one as nullopt, and the checks below rely on that difference.
std::optional<std::string> twitch_first(const FormFields& fields, std::string_view name) {
  for (const auto& [key, value] : fields) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// Method and path must both match exactly, so a GET on /oauth2/token is `other` and ends in the
// built-in 404.
TwitchRoute twitch_route_of(std::string_view method, std::string_view path) {
  if (method == "POST" && path == "/oauth2/device") return TwitchRoute::device;
  if (method == "POST" && path == "/oauth2/token") return TwitchRoute::token;
  if (method == "POST" && path == "/oauth2/revoke") return TwitchRoute::revoke;
  if (method == "GET" && path == "/helix/users") return TwitchRoute::users;
  if (method == "GET" && path == "/helix/clips") return TwitchRoute::clips;
  return TwitchRoute::other;
}

ScriptedReply twitch_json(const json& body) { return ScriptedReply::with(200, body.dump()); }

}  // namespace

std::optional<std::string> TwitchRequest::field(std::string_view name) const {
  return twitch_first(form, name);
}

std::optional<std::string> TwitchRequest::query_field(std::string_view name) const {
  return twitch_first(query_fields, name);
}

std::optional<std::string> TwitchRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (twitch_same_name(key, name)) return value;
  }
  return std::nullopt;
}

std::size_t TwitchSeen::count(TwitchRoute route) const {
  return static_cast<std::size_t>(std::count_if(
      requests.begin(), requests.end(), [&](const TwitchRequest& r) { return r.route == route; }));
}

// Everything below `mutex` is shared between the fixture's calls to answer() and the test's own
// calls, so it is read and written under that lock. `client_id` is set once at construction and
// needs none.
struct TwitchStandIn::Impl {
  Impl(std::string id, Transport transport) : client_id(std::move(id)), fixture(transport) {}

  std::string client_id;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<TwitchRequest> recorded;
  std::map<TwitchRoute, std::deque<ScriptedReply>> queued;
  std::map<TwitchRoute, Handler> handlers;

  std::int64_t interval = 1;
  // Only reported in the device reply: token() keeps no clock, so a device code stays open until
  // it is exchanged.
  std::int64_t expires_in = 1800;
  int pending = 0;
  std::optional<std::string> device_refusal;
  bool refresh_refused = false;
  std::vector<std::string> open_device_codes;
  int devices_issued = 0;
  int tokens_issued = 0;
  // Empty means that no access token is accepted now: before the first grant, after a revocation,
  // or after expire_access_token().
  std::string access;
  std::string refresh;
  json user = {{"id", "141981764"}, {"login", "teamstream"}, {"display_name", "TeamStream"}};
  std::vector<TwitchPage> pages;

  // The fixture is declared last so its thread, which calls answer(), stops first.
  HttpFixture fixture;

  // Parses the request without the lock, then records it and picks the reply under it. A queued or
  // handler reply skips built_in(), so it leaves the tokens, device codes and pending count as
  // they were.
  ScriptedReply answer(const RecordedRequest& raw) {
    TwitchRequest request;
    request.method = raw.method;
    std::size_t question = raw.target.find('?');
    // Without a "?" `question` is npos and substr takes the whole target. "/helix/clips?after=a"
    // gives the path "/helix/clips" and the query "after=a".
    request.path = raw.target.substr(0, question);
    if (question != std::string::npos) request.query = raw.target.substr(question + 1);
    request.query_fields = twitch_form_decode(request.query);
    if (request.method == "POST") request.form = twitch_form_decode(raw.body);
    request.headers = raw.headers;
    request.body = raw.body;
    request.route = twitch_route_of(request.method, request.path);

    Handler handler;
    std::optional<ScriptedReply> reply;
    {
      std::lock_guard lock(mutex);
      // Recorded before the reply is chosen, so a waiter can see a request whose answer has not
      // gone out yet.
      recorded.push_back(request);
      auto& queue = queued[request.route];
      if (!queue.empty()) {
        reply = std::move(queue.front());
        queue.pop_front();
      } else if (auto found = handlers.find(request.route); found != handlers.end()) {
        handler = found->second;
      } else {
        reply = built_in(request);
      }
    }
    changed.notify_all();
    return reply ? std::move(*reply) : handler(request);
  }

  // Twitch's own answers, under the lock.
  ScriptedReply built_in(const TwitchRequest& request) {
    switch (request.route) {
      case TwitchRoute::device:
        return device(request);
      case TwitchRoute::token:
        return token(request);
      case TwitchRoute::revoke:
        // Revoking the current token clears only `access`; the refresh token still works. Any
        // other token changes nothing and gets the same 200.
        if (request.field("token") == access && !access.empty()) access.clear();
        return ScriptedReply::with(200, "");
      case TwitchRoute::users:
        if (auto refused = unauthorized(request)) return *refused;
        return twitch_json(json{{"data", json::array({user})}});
      case TwitchRoute::clips:
        if (auto refused = unauthorized(request)) return *refused;
        return clips(request);
      case TwitchRoute::other:
        break;
    }
    return twitch_refusal(404, "");
  }

  // Gives the refusal to send, or nullopt to carry on. A missing client_id is refused too, since
  // an empty optional never equals a string.
  std::optional<ScriptedReply> wrong_client(const TwitchRequest& request) const {
    if (request.field("client_id") != client_id) return twitch_refusal(400, "invalid client");
    return std::nullopt;
  }

  // Codes are numbered from 1, so the first reply holds "device-code-1" and "MONTARO1". Several
  // codes may be open at once, each exchangeable on its own.
  ScriptedReply device(const TwitchRequest& request) {
    if (auto refused = wrong_client(request)) return *refused;
    ++devices_issued;
    std::string code = "device-code-" + std::to_string(devices_issued);
    std::string user_code = "MONTARO" + std::to_string(devices_issued);
    open_device_codes.push_back(code);
    return twitch_json(
        json{{"device_code", code},
             {"expires_in", expires_in},
             {"interval", interval},
             {"user_code", user_code},
             {"verification_uri", fixture.url() + "/activate?device-code=" + user_code}});
  }

  // The order of the checks matters: client, then device code, then a scripted refusal, then the
  // pending count. A refusal therefore uses up no pending answer, and a wrong code uses up
  // neither.
  ScriptedReply token(const TwitchRequest& request) {
    if (auto refused = wrong_client(request)) return *refused;
    std::optional<std::string> grant = request.field("grant_type");
    if (grant == k_device_grant) {
      // A missing device_code becomes "", which matches nothing because every issued code starts
      // with "device-code-".
      auto open = std::find(open_device_codes.begin(), open_device_codes.end(),
                            request.field("device_code").value_or(""));
      if (open == open_device_codes.end()) return twitch_refusal(400, "invalid device code");
      if (device_refusal) {
        // Moving the text out leaves the optional engaged, so it needs the reset() to make the
        // refusal happen once. The device code stays open, and a later poll can still succeed.
        std::string message = std::move(*device_refusal);
        device_refusal.reset();
        return twitch_refusal(400, message);
      }
      // After set_pending(2) two polls are refused and the third gets the tokens.
      if (pending > 0) {
        --pending;
        return twitch_refusal(400, "authorization_pending");
      }
      // A device code is good for one exchange; using it again gives "invalid device code".
      open_device_codes.erase(open);
      return issue_tokens();
    }
    if (grant == "refresh_token") {
      // The empty check matters before the first grant, when an empty refresh_token field would
      // otherwise equal the empty `refresh`.
      if (refresh.empty() || request.field("refresh_token") != refresh) {
        return twitch_refusal(400, "Invalid refresh token");
      }
      // Reached only with the current token, so a stale one does not use up the scripted refusal.
      // `refresh` is kept, and repeating the same request then succeeds.
      if (refresh_refused) {
        refresh_refused = false;
        return twitch_refusal(400, "Invalid refresh token");
      }
      return issue_tokens();
    }
    return twitch_refusal(400, "unsupported grant type");
  }

  // Replaces both tokens at once, for either grant. After a first refresh "access-token-2" and
  // "refresh-token-2" are current, and "refresh-token-1" is refused.
  ScriptedReply issue_tokens() {
    ++tokens_issued;
    access = "access-token-" + std::to_string(tokens_issued);
    refresh = "refresh-token-" + std::to_string(tokens_issued);
    return twitch_json(json{{"access_token", access},
                            {"expires_in", 14400},
                            {"refresh_token", refresh},
                            {"scope", json::array()},
                            {"token_type", "bearer"}});
  }

  // Gives the 401 to send, or nullopt when the request may go on. The empty check keeps a bare
  // "Bearer " from matching while no access token is current.
  std::optional<ScriptedReply> unauthorized(const TwitchRequest& request) const {
    if (request.header("Client-Id") != client_id) {
      return twitch_refusal(401, "Client ID and OAuth token do not match");
    }
    if (access.empty() || request.header("Authorization") != "Bearer " + access) {
      return twitch_refusal(401, "Invalid OAuth token");
    }
    return std::nullopt;
  }

  // Finds the page after the one whose cursor was sent. With cursors "a", "b" and none, `after=a`
  // gives index 1, whose reply carries "b". The first match wins, so the cursors of the pages need
  // to differ.
  ScriptedReply clips(const TwitchRequest& request) const {
    std::size_t index = 0;
    if (auto after = request.query_field("after")) {
      auto it = std::find_if(pages.begin(), pages.end(),
                             [&](const TwitchPage& page) { return page.cursor == *after; });
      if (it == pages.end()) return twitch_refusal(400, "Invalid cursor");
      index = static_cast<std::size_t>(it - pages.begin()) + 1;
    }
    json body = {{"data", json::array()}, {"pagination", json::object()}};
    // With no pages added, or a cursor given with the last page, the index is past the end and the
    // reply is an empty `data` without a cursor.
    if (index < pages.size()) {
      body["data"] = pages[index].clips;
      if (pages[index].cursor) body["pagination"]["cursor"] = *pages[index].cursor;
    }
    return twitch_json(body);
  }
};

TwitchStandIn::TwitchStandIn(std::string client_id, Transport transport)
    : impl_(std::make_unique<Impl>(std::move(client_id), transport)) {
  // The raw pointer stays valid because the fixture is itself a member of the Impl it points to.
  // Capturing the unique_ptr's target, not `this`, keeps the handler independent of the outer
  // object.
  impl_->fixture.set_handler(
      [impl = impl_.get()](const RecordedRequest& raw) { return impl->answer(raw); });
}

// Defined here because the unique_ptr needs the complete Impl to delete it, and the header only
// declares it.
TwitchStandIn::~TwitchStandIn() = default;

std::string TwitchStandIn::url() const { return impl_->fixture.url(); }
std::string TwitchStandIn::ca_file() const { return impl_->fixture.ca_file(); }
const std::string& TwitchStandIn::client_id() const { return impl_->client_id; }

void TwitchStandIn::push(TwitchRoute route, ScriptedReply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->queued[route].push_back(std::move(reply));
}

void TwitchStandIn::set_handler(TwitchRoute route, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handlers[route] = std::move(handler);
}

void TwitchStandIn::set_device_timing(std::int64_t interval, std::int64_t expires_in) {
  std::lock_guard lock(impl_->mutex);
  impl_->interval = interval;
  impl_->expires_in = expires_in;
}

// Replaces whatever is left of an earlier count instead of adding to it.
void TwitchStandIn::set_pending(int count) {
  std::lock_guard lock(impl_->mutex);
  impl_->pending = count;
}

void TwitchStandIn::refuse_device_grant(std::string message) {
  std::lock_guard lock(impl_->mutex);
  impl_->device_refusal = std::move(message);
}

void TwitchStandIn::refuse_refresh() {
  std::lock_guard lock(impl_->mutex);
  impl_->refresh_refused = true;
}

// Leaves `refresh` alone, so the client can recover through a refresh grant.
void TwitchStandIn::expire_access_token() {
  std::lock_guard lock(impl_->mutex);
  impl_->access.clear();
}

void TwitchStandIn::set_user(std::string id, std::string login, std::string display_name) {
  std::lock_guard lock(impl_->mutex);
  impl_->user = {{"id", std::move(id)},
                 {"login", std::move(login)},
                 {"display_name", std::move(display_name)}};
}

void TwitchStandIn::add_clip_page(nlohmann::json clips, std::optional<std::string> cursor) {
  std::lock_guard lock(impl_->mutex);
  impl_->pages.push_back({std::move(clips), std::move(cursor)});
}

std::string TwitchStandIn::access_token() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->access;
}

std::string TwitchStandIn::refresh_token() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->refresh;
}

// Returns a copy taken under the lock, so requests arriving later do not change it.
std::vector<TwitchRequest> TwitchStandIn::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

std::vector<TwitchRequest> TwitchStandIn::requests(TwitchRoute route) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<TwitchRequest> out;
  for (const auto& request : impl_->recorded) {
    if (request.route == route) out.push_back(request);
  }
  return out;
}

bool TwitchStandIn::wait(const std::function<bool(const TwitchSeen&)>& condition,
                         std::chrono::milliseconds deadline) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, deadline,
                                 [&] { return condition(TwitchSeen{impl_->recorded}); });
}

bool TwitchStandIn::wait_requests(TwitchRoute route, std::size_t count) const {
  return wait([&](const TwitchSeen& seen) { return seen.count(route) >= count; });
}

}  // namespace montaro::test
