// Where the worker programs are looked for: the folder the environment names, then beside the
// running program (its "transcribe" folder, where the build puts them, then its own folder).
#include <cstdlib>
#include <system_error>
#include <vector>

#include "app/transcripts/queue_hooks.hpp"
#include "app/transcripts/transcript_queue.hpp"
#include "platform/platform.hpp"

namespace montaro::transcripts {
namespace {

namespace fs = std::filesystem;

constexpr const char* k_worker_gpu_name = "montaro-transcribe";
constexpr const char* k_worker_cpu_name = "montaro-transcribe-cpu";

std::vector<fs::path> worker_folders() {
  std::vector<fs::path> folders;
  if (const char* named = std::getenv("MONTARO_TRANSCRIBE_DIR")) folders.emplace_back(named);
  if (!queue_hooks().beside_program) return folders;
  if (std::optional<fs::path> program = platform::running_program()) {
    if (program->has_parent_path()) {
      folders.push_back(program->parent_path() / "transcribe");
      folders.push_back(program->parent_path());
    }
  }
  return folders;
}

// A regular file itself: neither a folder nor a link to something.
bool worker_file_there(const fs::path& path) {
  std::error_code failed;
  return fs::symlink_status(path, failed).type() == fs::file_type::regular;
}

}  // namespace

std::optional<fs::path> find_worker_exe(core::App&, bool cpu) {
  const char* name = cpu ? k_worker_cpu_name : k_worker_gpu_name;
  for (const fs::path& folder : worker_folders()) {
    fs::path candidate = folder / name;
    if (worker_file_there(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace montaro::transcripts
