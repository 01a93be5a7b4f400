// The stand-in Twitch's pure parts: reading form and query texts, and the reply bodies.

#include "tests/support/twitch_stand_in.hpp"

namespace montaro::test {
namespace {

// The -1 for a character that is no hex digit lets twitch_unescape tell a real escape from a stray
// percent sign before it does any arithmetic.
int twitch_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in one pass, so a plus that comes out of %2B isn't read again as a space. A percent sign
// without two hex digits after it is kept as it stands, and reading goes on with the next
// character: "%zz%4" comes back unchanged.
std::string twitch_unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && twitch_hex_digit(text[i + 1]) >= 0 &&
               twitch_hex_digit(text[i + 2]) >= 0) {
      // For %c3 this is 12 * 16 + 3 = 195, a single byte; a character of several UTF-8 bytes takes
      // one escape for each.
      out.push_back(
          static_cast<char>(twitch_hex_digit(text[i + 1]) * 16 + twitch_hex_digit(text[i + 2])));
      // Lands on the second digit, and the loop's own step moves past it.
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

// Splits on & and on the first = before anything is unescaped, so an escaped %26 or %3D stays part
// of its name or value. Order and duplicates are kept.
FormFields twitch_form_decode(std::string_view text) {
  FormFields fields;
  // Without this, the loop would give an empty text one field with an empty name.
  if (text.empty()) return fields;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('&', start);
    std::string_view pair =
        text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) {
      fields.emplace_back(twitch_unescape(pair), std::string());
    } else {
      fields.emplace_back(twitch_unescape(pair.substr(0, equals)),
                          twitch_unescape(pair.substr(equals + 1)));
    }
    if (end == std::string_view::npos) break;
    // After a trailing & this equals the text's size, which find and substr both accept, so one
    // last empty pair is added.
    start = end + 1;
  }
  return fields;
}

ScriptedReply twitch_refusal(int status, std::string_view message) {
  std::string error = status == 401   ? "Unauthorized"
                      : status == 429 ? "Too Many Requests"
                      : status == 404 ? "Not Found"
                                      : "Bad Request";
  return ScriptedReply::with(
      status, nlohmann::json{{"error", error}, {"status", status}, {"message", message}}.dump());
}

ScriptedReply twitch_html_reply(int status) {
  ScriptedReply reply =
      ScriptedReply::with(status, "<html><body><h1>Bad gateway</h1></body></html>");
  reply.headers.emplace_back("Content-Type", "text/html");
  return reply;
}

ScriptedReply twitch_empty_reply(int status) { return ScriptedReply::with(status, ""); }

ScriptedReply twitch_huge_reply(std::size_t bytes) {
  // {"data":"xxxx…"}: valid JSON, so only its size can make a reader refuse it.
  const std::string open = R"({"data":")";
  const std::string close = R"("})";
  std::string body = open;
  // The wrapping takes 11 bytes, so asking for 100 gives 89 x's. For 11 or fewer the body is the
  // bare wrapping, as the unsigned subtraction would wrap around below that.
  if (bytes > open.size() + close.size()) body.append(bytes - open.size() - close.size(), 'x');
  body += close;
  return ScriptedReply::with(200, std::move(body));
}

ScriptedReply twitch_stalled_reply() {
  ScriptedReply reply = ScriptedReply::with(200, "{}");
  // The fixture drops the wait when it stops, so this only ever ends with the stand-in.
  reply.delay = std::chrono::hours(24);
  return reply;
}

nlohmann::json twitch_clip(std::string id, std::string created_at,
                           std::optional<std::int64_t> vod_offset, std::string title,
                           double duration) {
  nlohmann::json clip = {
      {"id", id},
      {"url", "https://clips.twitch.tv/" + id},
      {"embed_url", "https://clips.twitch.tv/embed?clip=" + id},
      {"broadcaster_id", "141981764"},
      {"broadcaster_name", "TeamStream"},
      {"creator_id", "12826"},
      {"creator_name", "Viewer"},
      {"video_id", vod_offset ? "205586603" : ""},
      {"game_id", "509670"},
      {"language", "en"},
      {"title", std::move(title)},
      {"view_count", 10},
      {"created_at", std::move(created_at)},
      {"thumbnail_url", "https://clips-media-assets2.twitch.tv/" + id + "-preview-480x272.jpg"},
      {"duration", duration},
      {"is_featured", false},
  };
  // Both branches are made json because a number and nullptr have no common type. A clip without
  // an offset gets null here and an empty video_id above.
  clip["vod_offset"] = vod_offset ? nlohmann::json(*vod_offset) : nlohmann::json(nullptr);
  return clip;
}

}  // namespace montaro::test
