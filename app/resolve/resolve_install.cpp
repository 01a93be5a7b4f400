/*
 * Answers where Resolve and its support folders are and which version it has, and starts it or
 * hands it a file. Each path lookup asks an environment variable first and falls back on a
 * built-in place when that isn't set. Starting and opening both ask resolve_stand_in before
 * anything else, so demo mode ends them before a process is looked for or started. Nothing is
 * cached, so two calls can differ when the environment or the disk changes in between.
 */
#include "app/resolve/resolve_install.hpp"
#include "app/places/path_match.hpp"

#include <chrono>
#include <cstdlib>
#include <system_error>

#include "app/core/adapted_texts.hpp"
#include "app/resolve/pe_version.hpp"
#include "app/resolve/resolve_env.hpp"
#include "app/resolve/resolve_process.hpp"
#include "base/fill.hpp"
#include "base/utf8.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"

namespace montaro::resolve {
namespace {

namespace fs = std::filesystem;

// Long enough for the desktop's opener to find no program for the file and say so; an opener
// still busy after that has started one.
constexpr std::chrono::seconds k_opener_verdict{5};

std::optional<fs::path> support_folder() {
  if (auto set = env_value("MONTARO_RESOLVE_SUPPORT")) return fs::path(*set);
  auto data = platform::app_data_folder();
  if (!data) return std::nullopt;
  return *data / k_support_in_data_folder;
}

fs::path lut_folder() {
  if (auto set = env_value("MONTARO_RESOLVE_LUT")) return fs::path(*set);
  return fs::path(k_default_lut_folder);
}

}  // namespace

std::string_view launch_word(ResolveLaunch launch) {
  switch (launch) {
    case ResolveLaunch::started:
      return "started";
    case ResolveLaunch::already_running:
      return "alreadyRunning";
    case ResolveLaunch::demo:
      return "demo";
    case ResolveLaunch::not_found:
      // The switch has no default label, so a compiler can warn about an enumerator without a
      // case; this one leaves it for the return at the end.
      break;
  }
  return "notFound";
}

bool resolve_stand_in() {
  return env_value("MONTARO_RESOLVE_SUPPORT") || env_value("MONTARO_RESOLVE_LUT") ||
         env_value("MONTARO_RESOLVE_PREFS");
}

std::optional<fs::path> resolve_exe_path() {
  if (auto set = env_value("MONTARO_RESOLVE_EXE")) return fs::path(*set);
  const fs::path program(k_default_program);
  std::error_code ec;
  if (fs::is_regular_file(program, ec)) return program;
  return std::nullopt;
}

std::optional<std::string> resolve_version() {
  // Asked before the demo check, so that a version can be shown in demo mode too; a value that
  // isn't UTF-8 counts as unset and the lookup goes on.
  if (auto set = env_text("MONTARO_RESOLVE_VERSION")) return set;
  if (resolve_stand_in()) return std::nullopt;
  const auto program = resolve_exe_path();
  if (!program) return std::nullopt;
  return pe_file_version(*program);
}

ResolveLaunch start_resolve() {
  if (resolve_stand_in()) return ResolveLaunch::demo;
  // Asked before the program lookup, so a running Resolve is reported even when its program path
  // isn't known.
  if (resolve_running()) return ResolveLaunch::already_running;
  const auto program = resolve_exe_path();
  if (!program) return ResolveLaunch::not_found;
  // The program is a path: a bare file name means the one in the working folder, not a command
  // looked up on PATH.
  const fs::path path = program->has_parent_path() ? *program : fs::path(".") / *program;
  auto child = platform::start_process({.program = path.string(), .kill_with_parent = false});
  if (!child) return ResolveLaunch::not_found;
  child->release();
  return ResolveLaunch::started;
}

base::Result<bool> open_with_resolve(const fs::path& file) {
  if (resolve_stand_in()) return false;
  auto opened = platform::shell_open_and_wait(file, k_opener_verdict);
  // An opener still running when the wait ends counts as success, so this is a failed start or an
  // early failing exit.
  if (!opened) {
    return base::fail(base::fill(core::k_not_opened_with_resolve, {opened.error().full_text()}));
  }
  return true;
}

std::optional<fs::path> resolve_support_folder(SupportFolder kind) {
  if (kind == SupportFolder::luts) {
    const fs::path luts = lut_folder();
    if (!places::is_folder(luts)) return std::nullopt;
    return luts / "Montaro";
  }
  const auto support = support_folder();
  if (!support || !places::is_folder(*support / "Fusion")) return std::nullopt;
  return *support / "Fusion" / (kind == SupportFolder::fusion_templates ? "Templates" : "Macros");
}

}  // namespace montaro::resolve
