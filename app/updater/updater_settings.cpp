/*
 * Builds the updater's settings in layers: the build's values first, then the environment's
 * address over the endpoint, then the test host's CA file and key. updater_from does this from its
 * arguments alone, while updater_for collects the real inputs and calls it. The test host is
 * process-wide state behind one mutex, which the setter, the reset and the reader all take.
 */
#include "app/updater/updater_settings.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/utf8.hpp"

#ifndef MONTARO_UPDATE_URL_BUILT
#define MONTARO_UPDATE_URL_BUILT ""
#endif
#ifndef MONTARO_UPDATE_PUBLIC_KEY_BUILT
#define MONTARO_UPDATE_PUBLIC_KEY_BUILT ""
#endif

namespace montaro::updater {
namespace {

constexpr std::string_view k_manifest_path = "/latest.json";

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Only parses the text and makes no request; on failure the error is libcurl's own message for the
// code.
base::Status parses_as_url(const std::string& text) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return base::fail("out of memory");
  const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0);
  if (rc != CURLUE_OK) return base::fail(curl_url_strerror(rc));
  return {};
}

// Guards test_host(), which must be touched only while this is held.
std::mutex& test_host_lock() {
  static std::mutex lock;
  return lock;
}
std::optional<UpdateHostForTests>& test_host() {
  static std::optional<UpdateHostForTests> host;
  return host;
}

}  // namespace

const std::string_view k_no_update_host = "This copy of Montaro has no update host.";

BuiltUpdater built_updater() { return {MONTARO_UPDATE_URL_BUILT, MONTARO_UPDATE_PUBLIC_KEY_BUILT}; }

base::Result<UpdaterSettings> updater_from(const BuiltUpdater& built,
                                           std::optional<std::string_view> env_url,
                                           const std::optional<UpdateHostForTests>& host) {
  UpdaterSettings settings;
  settings.current_version = MONTARO_VERSION;
  settings.public_key = built.public_key;
  if (!built.host_url.empty()) {
    std::string_view base = built.host_url;
    while (base.ends_with('/')) base.remove_suffix(1);
    settings.endpoint = std::string(base) + std::string(k_manifest_path);
  }
  // Only an https:// address counts, compared byte for byte; anything else is ignored silently.
  if (env_url && env_url->starts_with("https://") && base::valid_utf8(*env_url)) {
    // The view need not end in a null byte, which libcurl's C string needs, hence the copy. It
    // replaces the whole endpoint, and no manifest path is added to it.
    std::string replaced(*env_url);
    if (auto parsed = parses_as_url(replaced); !parsed)
      return base::fail(std::move(parsed).error());
    settings.endpoint = std::move(replaced);
  }
  // Checked after the environment, so an address given there is enough for a copy built without a
  // host.
  if (settings.endpoint.empty()) return base::fail(std::string(k_no_update_host));
  if (host) {
    settings.ca_file = host->ca_file;
    // Without a key of its own the test host keeps the built one.
    if (host->public_key) settings.public_key = *host->public_key;
  }
  return settings;
}

base::Result<UpdaterSettings> updater_for() {
  std::optional<std::string_view> env_url;
  if (const char* set = std::getenv("MONTARO_UPDATE_URL")) env_url = set;
  std::optional<UpdateHostForTests> host;
  {
    std::lock_guard hold(test_host_lock());
    // Copied out so that the settings are put together without holding the lock.
    host = test_host();
  }
  return updater_from(built_updater(), env_url, host);
}

void set_update_host_for_tests(UpdateHostForTests host) {
  std::lock_guard hold(test_host_lock());
  test_host() = std::move(host);
}

void reset_update_host_for_tests() {
  std::lock_guard hold(test_host_lock());
  test_host().reset();
}

}  // namespace montaro::updater
