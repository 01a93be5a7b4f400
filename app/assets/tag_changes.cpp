/*
 * Adds or removes one tag on a batch of files by appending operations to this device's own log
 * document and storing it back on the server. apply_tag_ops checks all input first, then under one
 * lock fetches the workspace's documents, extends its own log and writes it. The answer is worked
 * out from that new log together with the other logs already fetched, so no second fetch is
 * needed. Server calls run on the blocking pool.
 */
#include "app/assets/tag_changes.hpp"

#include <algorithm>
#include <chrono>

#include "app/assets/tag_logs.hpp"
#include "app/assets/tag_text.hpp"
#include "app/assets/tags_doc.hpp"
#include "app/core/activity.hpp"
#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/core/session.hpp"
#include "app/core/settings.hpp"
#include "app/core/user_error.hpp"
#include "app/documents/documents.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "base/try.hpp"

namespace montaro::assets {

namespace {

namespace asio = boost::asio;

constexpr std::string_view k_bad_tag = "A tag is 1 to 40 characters.";
constexpr std::string_view k_untagged_by_hand =
    "Montaro puts \"untagged\" on files without other tags by itself, so it can't be added by "
    "hand.";
constexpr std::string_view k_too_many = "Tag at most 5,000 files at a time.";
constexpr std::string_view k_not_a_file = "That is not a file.";
constexpr std::string_view k_sign_in = "Sign in first.";
constexpr std::string_view k_own_log_unreadable =
    "This PC can't open its own tags yet. Try again in a minute.";

constexpr std::size_t k_asset_hex_digits = 64;

bool is_ascii_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_asset_text(const std::string& asset) {
  return asset.size() == k_asset_hex_digits &&
         std::all_of(asset.begin(), asset.end(), is_ascii_hex);
}

// "untagged" in any ASCII letter case: the listing shows it on untagged files by itself, and a
// stored "Untagged" would look the same to people.
bool is_untagged(const std::string& tag) {
  constexpr std::string_view word = "untagged";
  // With equal lengths, one index serves both texts in the loop below.
  if (tag.size() != word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = tag[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != word[i]) return false;
  }
  return true;
}

// Reads the clock from the app's services; a time before 1970 would be negative and becomes 0.
std::int64_t now_ms(core::AppState& state) {
  using namespace std::chrono;
  const auto since = state.services().clock.system_now().time_since_epoch();
  return std::max<std::int64_t>(0, duration_cast<milliseconds>(since).count());
}

}  // namespace

// One lock for the process, shared by all workspaces and projects.
base::AsyncMutex& tags_lock() {
  static base::AsyncMutex lock;
  return lock;
}

// Neighbouring targets with the same name count once: a.mov, a.mov, b.mov gives "2 files", and
// a.mov twice gives just "a.mov".
std::string tag_activity_text(const std::vector<TagTarget>& targets, const std::string& tag,
                              bool on) {
  std::vector<const std::string*> names;
  for (const TagTarget& target : targets) {
    if (names.empty() || *names.back() != target.name) names.push_back(&target.name);
  }
  const std::string named =
      names.size() == 1 ? *names.front() : std::to_string(names.size()) + " files";
  return on ? "Tagged " + named + ": " + tag : "Removed the tag " + tag + " from " + named;
}

asio::awaitable<base::Result<TagsByAsset>> apply_tag_ops(core::App& app, core::AppState& state,
                                                         std::int64_t workspace,
                                                         std::optional<std::string> project,
                                                         std::vector<TagTarget> targets,
                                                         std::string tag, bool on) {
  const std::optional<std::string> cleaned = clean_tag(tag);
  if (!cleaned) co_return base::fail(std::string(k_bad_tag));
  // Only adding is refused; a request to remove "untagged" goes on.
  if (on && is_untagged(*cleaned)) co_return base::fail(std::string(k_untagged_by_hand));
  // The tag is checked before this, so a bad tag fails even without files. Otherwise no files
  // means an empty answer with no need to be signed in.
  if (targets.empty()) co_return TagsByAsset{};
  if (targets.size() > k_max_tag_targets) co_return base::fail(std::string(k_too_many));
  for (const TagTarget& target : targets) {
    // One bad id refuses the whole batch before anything is fetched or written.
    if (!is_asset_text(target.asset)) co_return base::fail(std::string(k_not_a_file));
  }
  const std::optional<std::string> device = core::get_setting(state, "server_device_id");
  if (!device) co_return base::fail(std::string(k_sign_in));
  const std::string scope =
      core::scope_key(project ? std::optional<std::string_view>(*project) : std::nullopt);
  // The log's id is made from the device and the scope, so each project has its own log per
  // device, and so does the workspace when no project is given.
  const std::string own_id = tags_doc_id(*device, scope);

  base::AsyncMutex& lock = tags_lock();
  // The lock covers fetch, append and write. Two calls that started from the same stored log would
  // otherwise each write it whole, and the later write would lose the earlier one's operations.
  co_await lock.async_lock(asio::use_awaitable);
  base::AsyncMutex::Guard held(lock);

  const server::ApiClient client = server::session_client(state);
  const server::WorkspaceId ws(workspace);
  auto fetch = [&client, ws] { return documents::workspace_docs(client, ws); };
  auto docs = co_await runtime::spawn_blocking(app.runtime(), fetch);
  if (!docs) co_return base::fail(core::user_error(state, std::move(docs).error()));

  TagsDoc own;
  // No stored log is normal for a first tag in this scope, and the operations then start from an
  // empty one.
  if (const server::Doc* stored = own_tags_doc(*docs, own_id)) {
    auto read = parse_tags_doc(stored->body);
    // Going on with an empty log here would replace the stored one and lose its operations.
    if (!read) co_return base::fail(std::string(k_own_log_unreadable));
    own = std::move(*read);
  }
  // Read once, so all operations of the batch carry the same time.
  const std::int64_t at = now_ms(state);
  for (const TagTarget& target : targets) push_tag_op(own.ops, target.asset, *cleaned, on, at);

  const std::string body = write_tags_doc(own);
  auto write = [&client, ws, &own_id, &scope, &body] {
    return documents::put_workspace_doc(client, ws, own_id, scope, body);
  };
  auto written = co_await runtime::spawn_blocking(app.runtime(), write);
  // A failed write ends here, so neither the activity entry nor the answer reports a change that
  // was not stored.
  if (!written) co_return base::fail(core::user_error(state, std::move(written).error()));
  core::log_activity(state, "tagged", tag_activity_text(targets, *cleaned, on), workspace, project);

  std::vector<TagsDoc> logs = other_tags_docs(*docs, own_id, scope);
  // The fetched documents still hold the old form of this device's log, so the extended one is
  // added in its place.
  logs.push_back(std::move(own));
  const CurrentTags current = current_tags(logs);
  TagsByAsset answer;
  for (const TagTarget& target : targets) {
    std::vector<std::string> tags;
    // A file with no current tags is not an error; its list stays empty before the automatic tag
    // is considered.
    if (const auto found = current.find(target.asset); found != current.end())
      tags.assign(found->second.begin(), found->second.end());
    answer[target.asset] = auto_tag_first(auto_tag(target.name), std::move(tags));
  }
  co_return answer;
}

}  // namespace montaro::assets
