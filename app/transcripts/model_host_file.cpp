/*
 * Turns a small JSON text into a ModelHost, or into an error that says what is wrong. The text is
 * first read into HostFile, whose optional time-outs keep "left out" apart from a given value;
 * then digests and time-outs are checked and copied over the ModelHost defaults. The file variant
 * adds only a size limit before the same steps.
 */
#include "app/transcripts/model_host_file.hpp"

#include <cstdint>
#include <optional>
#include <utility>

#include "base/small_file.hpp"
#include "json/records.hpp"

namespace montaro::transcripts {
namespace {

struct HostFile {
  ModelSource speech;
  ModelSource vad;
  bool allow_plain_http = false;
  std::optional<std::int64_t> connect_timeout_ms;
  std::optional<std::int64_t> read_timeout_ms;
};

}  // namespace

// Stands outside the unnamed namespace because argument-dependent lookup on a ModelSource pointer
// searches ModelSource's own namespace and would not look inside the unnamed one.
constexpr auto json_record(const ModelSource*) {
  return json::record<ModelSource>("ModelSource", json::field("url", &ModelSource::url),
                                   json::field("sha256", &ModelSource::sha256),
                                   json::field("size", &ModelSource::size))
      .objects_only();
}

namespace {

constexpr auto json_record(const HostFile*) {
  return json::record<HostFile>(
             "ModelHostFile", json::field("speech", &HostFile::speech),
             json::field("vad", &HostFile::vad),
             json::field("allowPlainHttp", &HostFile::allow_plain_http).defaulted(),
             json::field("connectTimeoutMs", &HostFile::connect_timeout_ms),
             json::field("readTimeoutMs", &HostFile::read_timeout_ms))
      .objects_only();
}

// Upper-case digits are refused too, because digests are kept in lower case throughout.
bool digest_ok(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

base::Result<ModelHost> model_host_from_json(std::string_view text) {
  auto read = json::read_text<HostFile>(text);
  if (!read) return base::fail("the model host file doesn't read: " + read.error().text());
  const HostFile& file = *read;
  for (const ModelSource* source : {&file.speech, &file.vad}) {
    if (!digest_ok(source->sha256)) {
      return base::fail("the model host file's sha256 must be 64 lower-case hexadecimal digits");
    }
  }
  ModelHost host;
  host.speech = file.speech;
  host.vad = file.vad;
  host.allow_plain_http = file.allow_plain_http;
  // Each given value is paired with a pointer to the field it replaces. A missing one is skipped
  // and leaves the default, 20,000 ms to connect or 30,000 ms to read; 0 and negative values fail
  // the whole file.
  for (auto [ms, out] : {std::pair{file.connect_timeout_ms, &host.connect_timeout},
                         std::pair{file.read_timeout_ms, &host.read_timeout}}) {
    if (!ms) continue;
    if (*ms <= 0) return base::fail("the model host file's time-outs must be above 0");
    *out = std::chrono::milliseconds(*ms);
  }
  return host;
}

base::Result<ModelHost> read_model_host_file(const std::filesystem::path& file) {
  constexpr std::size_t k_most = 64 * 1024;  // a few lines; anything bigger is not such a file
  auto text = base::read_small_file(file, k_most);
  if (!text) return base::fail(std::move(text).error());
  return model_host_from_json(*text);
}

}  // namespace montaro::transcripts
