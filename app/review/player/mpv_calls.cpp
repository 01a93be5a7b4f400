// Calls into the player library with texts, its failures as the program's texts.

#include "app/review/player/mpv_api.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"

namespace montaro::review::player {
namespace {

// A null text from the library becomes an empty one, and its bytes are made valid UTF-8 before
// they join the message.
std::string refusal(const MpvApi& api, std::string_view what, int status) {
  const char* text = api.error_string(status);
  return "mpv " + std::string(what) + ": " +
         base::lossy_utf8(text == nullptr ? "" : text, base::Lossy::each_maximal_part);
}

}  // namespace

// A C string ends at its first zero byte, so a longer text would reach the library cut short
// without notice.
base::Result<std::string> to_c_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return base::fail(std::string(k_zero_byte));
  return std::string(text);
}

base::Status set_mpv_property(const MpvApi& api, mpv_handle* handle, std::string_view name,
                              std::string_view value) {
  // Both texts are converted before the call, so a zero byte in either one leaves the property
  // untouched. The copies also supply the ending zero that a string_view need not have.
  MONTARO_TRY(const std::string c_name, to_c_text(name));
  MONTARO_TRY(const std::string c_value, to_c_text(value));
  const int status = api.set_property_string(handle, c_name.c_str(), c_value.c_str());
  if (status < 0) return base::fail(refusal(api, name, status));
  return {};
}

base::Status run_mpv_command(const MpvApi& api, mpv_handle* handle,
                             const std::vector<std::string>& words) {
  // The failure text below takes the first word, which needs a list that isn't empty.
  if (words.empty()) return base::fail(std::string("mpv: a command needs its name"));
  std::vector<std::string> texts;
  texts.reserve(words.size());
  for (const std::string& word : words) {
    MONTARO_TRY(std::string text, to_c_text(word));
    texts.push_back(std::move(text));
  }
  // Pointers are taken only once texts is complete, as a short string's characters can move with
  // its element. The library finds the end of the list by the closing null.
  std::vector<const char*> array;
  array.reserve(texts.size() + 1);
  for (const std::string& text : texts) array.push_back(text.c_str());
  array.push_back(nullptr);
  const int status = api.command(handle, array.data());
  if (status < 0) return base::fail(refusal(api, words.front(), status));
  return {};
}

}  // namespace montaro::review::player
