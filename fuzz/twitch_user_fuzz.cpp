// Whatever the account lookup answers, the reader gives two texts, and each is one the reply
// itself holds as a string.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/twitch/twitch_user.hpp"
#include "fuzz/check.hpp"
#include "json/parse.hpp"

namespace {

// A missing field arrives as a null pointer and counts as no match, and the type is tested before
// as_string() reads the value.
bool is_text_of(const montaro::json::Value* v, const std::string& text) {
  return v != nullptr && v->is_string() && v->as_string() == text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = json::parse(text);
  // Unreadable input becomes a null value, so the reader runs on it too; record is then false and
  // both texts must be empty.
  const json::Value body = parsed ? *parsed : json::Value{};

  const twitch::TwitchUser user = twitch::read_twitch_user(body);
  const json::Value* users = body.is_object() ? body.find("data") : nullptr;
  // Only the first element of "data" may supply the texts.
  const json::Value* first = users != nullptr && users->is_array() && !users->items().empty()
                                 ? &users->items().front()
                                 : nullptr;
  const bool record = first != nullptr && first->is_object();
  // An empty id claims nothing and passes; record is tested first, so first is not dereferenced
  // when null.
  if (!user.id.empty()) FUZZ_CHECK(record && is_text_of(first->find("id"), user.id));
  if (!user.login.empty()) {
    FUZZ_CHECK(record && (is_text_of(first->find("display_name"), user.login) ||
                          is_text_of(first->find("login"), user.login)));
  }
  return 0;
}
