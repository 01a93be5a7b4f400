/*
 * Fetches the archive of a found update into memory and hands it out only after its signature has
 * been checked against the configured key. download_release gets the bytes through
 * ask_update_host, turns a bad status or a broken body into an error, and passes the rest to
 * verified_version, which has to read the key, the signature and the running version before it can
 * verify. Nothing is kept between calls, and the first failure ends the work.
 */
#include "app/updater/release_download.hpp"

#include <string>
#include <string_view>

#include "app/server/api.hpp"
#include "app/updater/update_check.hpp"
#include "base/base64.hpp"
#include "base/try.hpp"
#include "platform/updater/release_signature.hpp"
#include "platform/updater/release_version.hpp"
#include "platform/updater/signature_files.hpp"

namespace montaro::updater {

namespace pu = platform::updater;

base::Result<std::string> verified_version(const UpdaterSettings& settings,
                                           const base::Bytes& archive,
                                           std::string_view signature_base64,
                                           std::string_view file_name) {
  auto key = pu::read_configured_key(settings.public_key);
  if (!key) return base::fail("The configured public key doesn't read: " + key.error().full_text());
  auto signature_file = base::base64_decode(signature_base64);
  if (!signature_file) return base::fail("The signature isn't base64.");
  // The decoded bytes are viewed as text without a copy, so signature_file has to stay alive while
  // they are parsed.
  auto signature = pu::read_signature(std::string_view(
      reinterpret_cast<const char*>(signature_file->data()), signature_file->size()));
  if (!signature) return base::fail(one_line(signature.error().full_text()));
  auto running = pu::parse_release_version(settings.current_version);
  if (!running)
    return base::fail("The running version isn't a version: " + settings.current_version);
  auto release = pu::verify_release(archive, *signature, *key, *running, file_name);
  if (!release) return base::fail(one_line(release.error().full_text()));
  return release->version.text();
}

base::Result<DownloadedRelease> download_release(const UpdaterSettings& settings,
                                                 const FoundUpdate& update) {
  // Taken before the request, so an address without a file name costs no download.
  const std::optional<std::string> file_name = address_file_name(update.url);
  if (!file_name) return base::fail("The update's address names no file: " + one_line(update.url));
  MONTARO_TRY(auto reply, ask_update_host(settings, update.url, k_max_release_bytes));
  // A 204 passes here, unlike in check_for_update; its body goes to the signature check like that
  // of another success.
  if (reply.status < 200 || reply.status > 299) {
    return base::fail("The update host answered " + std::to_string(reply.status) + ".");
  }
  if (reply.body_error) {
    return base::fail("The download was cut short: " + one_line(reply.body_error->full_text()));
  }
  DownloadedRelease out;
  out.archive.assign(reply.body.begin(), reply.body.end());
  reply.body.clear();
  auto version = verified_version(settings, out.archive, update.signature, *file_name);
  if (!version) return base::fail(std::move(version).error());
  out.version = std::move(*version);
  return out;
}

}  // namespace montaro::updater
