// The protection key in the user's keyring, through libsecret.

#include <libsecret/secret.h>
#include <sodium.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/core/secrets.hpp"
#include "base/thread_name.hpp"
#include "base/try.hpp"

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

// Runs `call` on a thread of its own and waits at most `deadline` for it; then the call is
// cancelled and left to finish alone. Cancelling is not enough by itself: connecting to the bus
// ignores it, so a bus that never answers would otherwise hold the caller for D-Bus's 25 seconds.
template <class R, class Call>
std::optional<R> with_deadline(std::chrono::milliseconds deadline, Call call) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable finished;
    std::optional<R> result;
    GCancellable* cancellable = g_cancellable_new();
    ~Shared() { g_object_unref(cancellable); }
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, call = std::move(call)]() mutable {
    base::set_thread_name("secret call");
    R result = call(shared->cancellable);
    std::lock_guard lock(shared->mutex);
    shared->result.emplace(std::move(result));
    shared->finished.notify_all();
  }).detach();
  std::unique_lock lock(shared->mutex);
  if (!shared->finished.wait_for(lock, deadline, [&] { return shared->result.has_value(); })) {
    g_cancellable_cancel(shared->cancellable);
    return std::nullopt;
  }
  return std::move(shared->result);
}

base::Error secret_error(GError* error, const std::string& what) {
  base::Error result(error != nullptr ? error->message : "no answer");
  if (error != nullptr) g_error_free(error);
  return std::move(result).context(what);
}

}  // namespace

base::Result<std::optional<ProtectionKey>> SecretServiceKeyStore::load() {
  using Loaded = base::Result<std::optional<ProtectionKey>>;
  auto loaded = with_deadline<Loaded>(deadline_, [](GCancellable* cancellable) -> Loaded {
    GError* error = nullptr;
    gchar* text = secret_password_lookup_sync(key_schema(), cancellable, &error, k_attribute,
                                              k_purpose, nullptr);
    if (error != nullptr)
      return base::fail(secret_error(error, "the Secret Service did not answer"));
    if (text == nullptr) return std::optional<ProtectionKey>();
    std::array<std::uint8_t, ProtectionKey::size + 1> raw{};
    std::size_t size = 0;
    const int rc = sodium_base642bin(raw.data(), raw.size(), text, std::strlen(text), nullptr,
                                     &size, nullptr, sodium_base64_VARIANT_ORIGINAL);
    secret_password_free(text);
    auto key = rc == 0 ? ProtectionKey::from(std::span(raw.data(), size)) : std::nullopt;
    sodium_memzero(raw.data(), raw.size());
    if (!key) return base::fail("the protection key in the Secret Service is damaged");
    return std::optional<ProtectionKey>(std::move(*key));
  });
  if (!loaded)
    return base::fail(
        base::Error("no answer in time").context("the Secret Service did not answer"));
  return std::move(*loaded);
}

base::Status SecretServiceKeyStore::create(const ProtectionKey& key) {
  // Storing replaces an item with the same attributes, so look first.
  MONTARO_TRY(auto existing, load());
  if (existing) {
    return base::fail("the Secret Service already holds a protection key; it is never replaced");
  }
  // The worker may outlive this call, so it gets its own copy of the text and wipes it.
  auto text = std::make_shared<std::string>(
      sodium_base64_ENCODED_LEN(ProtectionKey::size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text->data(), text->size(), key.bytes().data(), key.bytes().size(),
                    sodium_base64_VARIANT_ORIGINAL);
  auto stored =
      with_deadline<base::Status>(deadline_, [text](GCancellable* cancellable) -> base::Status {
        GError* error = nullptr;
        const gboolean ok = secret_password_store_sync(
            key_schema(), SECRET_COLLECTION_DEFAULT, "Montaro protection key", text->c_str(),
            cancellable, &error, k_attribute, k_purpose, nullptr);
        sodium_memzero(text->data(), text->size());
        if (!ok || error != nullptr) {
          return base::fail(
              secret_error(error, "the Secret Service did not keep the protection key"));
        }
        return {};
      });
  if (!stored) {
    return base::fail(base::Error("no answer in time")
                          .context("the Secret Service did not keep the protection key"));
  }
  return std::move(*stored);
}

}  // namespace montaro::core
