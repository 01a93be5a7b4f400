/*
 * Supplies the addresses, digests and sizes of both models, and the paths where they are kept.
 * model_host() hands out a copy of the built-in host unless a test has stored a replacement, which
 * one mutex guards. A caller that already holds its copy is therefore not affected by a later swap
 * or reset.
 */
#include "app/transcripts/model_files.hpp"

#include <mutex>
#include <optional>

namespace montaro::transcripts {
namespace {

// Revisions and digests still to be confirmed against the host before a release: a wrong one
// only makes every download end in the digest failure, never lets other bytes in.
constexpr std::string_view k_model_repo_revision =
    "https://huggingface.co/ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/";
constexpr std::string_view k_vad_repo_revision =
    "https://huggingface.co/ggml-org/whisper-vad/resolve/3e2a2e7d6bb1e5ddbb1de6b4c0d2e3d1a1b79a2c/";

ModelHost built_in_host() {
  ModelHost host;
  host.speech = {std::string(k_model_repo_revision) + std::string(k_speech_model_name),
                 "394221709cd5ad1f40c46e6031ca61bce88931e6e088c188294c6d5a55ffa7e2",
                 k_speech_model_size};
  host.vad = {std::string(k_vad_repo_revision) + std::string(k_vad_model_name),
              "29940d98d42b91fbd05ce489f3ecf7c72f0a42f027e4875919a28fb4c04ea2cf",
              k_vad_model_size};
  return host;
}

// Built on first use, so the lock and the value below it work even when called during static
// initialization.
std::mutex& swapped_lock() {
  static std::mutex lock;
  return lock;
}
// Returns a bare reference: hold swapped_lock() for as long as it is used.
std::optional<ModelHost>& swapped() {
  static std::optional<ModelHost> host;
  return host;
}

}  // namespace

ModelHost model_host() {
  std::lock_guard hold(swapped_lock());
  // The copy is made while the lock is held, so a swap can't change it halfway.
  return swapped() ? *swapped() : built_in_host();
}

void set_model_host_for_tests(ModelHost host) {
  std::lock_guard hold(swapped_lock());
  swapped() = std::move(host);
}

void reset_model_host_for_tests() {
  std::lock_guard hold(swapped_lock());
  swapped().reset();
}

std::filesystem::path speech_model_path(const std::filesystem::path& data_folder) {
  return data_folder / "models" / std::string(k_speech_model_name);
}

std::filesystem::path vad_model_path_beside(const std::filesystem::path& speech_model) {
  return speech_model.parent_path() / std::string(k_vad_model_name);
}

}  // namespace montaro::transcripts
