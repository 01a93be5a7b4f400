// The protection key in the user's keyring, through libsecret.

#include <libsecret/secret.h>
#include <sodium.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/core/secrets.hpp"

namespace montaro::core {
namespace {

constexpr const char* k_attribute = "purpose";
constexpr const char* k_purpose = "protection-key";

const SecretSchema* key_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s;
    std::memset(&s, 0, sizeof s);
    s.name = "app.montaro.desktop.ProtectionKey";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0].name = k_attribute;
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
  }();
  return &schema;
}

// Runs `call` with a cancellable that a watchdog cancels once the deadline passes, so an unlock
// prompt or a silent keyring ends in an error instead of a hang.
template <class Call>
auto with_deadline(std::chrono::milliseconds deadline, Call&& call) {
  GCancellable* cancellable = g_cancellable_new();
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!finished.wait_for(lock, deadline, [&] { return done; })) g_cancellable_cancel(cancellable);
  });
  auto result = call(cancellable);
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  finished.notify_one();
  watchdog.join();
  g_object_unref(cancellable);
  return result;
}

Error secret_error(GError* error, const std::string& what) {
  Error result(error != nullptr ? error->message : "no answer");
  if (error != nullptr) g_error_free(error);
  return std::move(result).context(what);
}

}  // namespace

Result<std::optional<ProtectionKey>> SecretServiceKeyStore::load() {
  return with_deadline(
      deadline_, [](GCancellable* cancellable) -> Result<std::optional<ProtectionKey>> {
        GError* error = nullptr;
        gchar* text = secret_password_lookup_sync(key_schema(), cancellable, &error, k_attribute,
                                                  k_purpose, nullptr);
        if (error != nullptr) return fail(secret_error(error, "the Secret Service did not answer"));
        if (text == nullptr) return std::optional<ProtectionKey>();
        std::array<std::uint8_t, ProtectionKey::size + 1> raw{};
        std::size_t size = 0;
        const int rc = sodium_base642bin(raw.data(), raw.size(), text, std::strlen(text), nullptr,
                                         &size, nullptr, sodium_base64_VARIANT_ORIGINAL);
        secret_password_free(text);
        auto key = rc == 0 ? ProtectionKey::from(std::span(raw.data(), size)) : std::nullopt;
        sodium_memzero(raw.data(), raw.size());
        if (!key) return fail("the protection key in the Secret Service is damaged");
        return std::optional<ProtectionKey>(std::move(*key));
      });
}

Status SecretServiceKeyStore::create(const ProtectionKey& key) {
  // Storing replaces an item with the same attributes, so look first.
  auto existing = load();
  if (!existing) return fail(std::move(existing).error());
  if (*existing)
    return fail("the Secret Service already holds a protection key; it is never replaced");

  std::array<char, sodium_base64_ENCODED_LEN(ProtectionKey::size, sodium_base64_VARIANT_ORIGINAL)>
      text{};
  sodium_bin2base64(text.data(), text.size(), key.bytes().data(), key.bytes().size(),
                    sodium_base64_VARIANT_ORIGINAL);
  auto stored = with_deadline(deadline_, [&](GCancellable* cancellable) -> Status {
    GError* error = nullptr;
    const gboolean ok = secret_password_store_sync(
        key_schema(), SECRET_COLLECTION_DEFAULT, "Montaro protection key", text.data(), cancellable,
        &error, k_attribute, k_purpose, nullptr);
    if (!ok || error != nullptr) {
      return fail(secret_error(error, "the Secret Service did not keep the protection key"));
    }
    return {};
  });
  sodium_memzero(text.data(), text.size());
  return stored;
}

}  // namespace montaro::core
