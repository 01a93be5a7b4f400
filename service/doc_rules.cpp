/*
 * Decides from a document's id, and for notes also from its scope, whether a caller may write or
 * delete it. Each check passes ids outside its own kind at once, so the put and delete handlers
 * can run them in turn and stop at the first refusal. An id starting with "review:" must pass two
 * of them, the writer check and the Notes permission.
 */
#include "service/detail/doc_rules.hpp"

#include <array>
#include <string_view>

#include "app/access/perm_model.hpp"
#include "service/detail/access_rows.hpp"

namespace montaro::service::detail {

namespace {

constexpr std::string_view k_review_prefix = "review:";
constexpr std::string_view k_review_log_prefix = "review:k";
constexpr std::size_t k_blind_digits = 64;

// True for empty text, so the caller has to check the length itself.
bool lower_hex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The user id a review notes log's name ends with, when the name has that form.
std::optional<std::int64_t> review_log_writer(std::string_view id) {
  if (!id.starts_with(k_review_log_prefix)) return std::nullopt;
  id.remove_prefix(k_review_log_prefix.size());
  // At least 66 characters: 64 digits, the ":" and one character of user id. The size is tested
  // first because it keeps the index that follows in range.
  if (id.size() < k_blind_digits + 2 || id[k_blind_digits] != ':' ||
      !lower_hex(id.substr(0, k_blind_digits))) {
    return std::nullopt;
  }
  return parse_id(std::string(id.substr(k_blind_digits + 1)));
}

bool needs_notes_bit(std::string_view id) {
  constexpr std::array<std::string_view, 3> k_prefixes = {"note:", "task:", k_review_prefix};
  for (std::string_view prefix : k_prefixes) {
    if (id.starts_with(prefix)) return true;
  }
  return false;
}

constexpr std::string_view k_answer_prefix = "offload-ok:";
// The ":" belongs to each prefix, so "sharepoint" is not taken for a document of a PC.
constexpr std::array<std::string_view, 5> k_device_doc_prefixes = {
    "share:", "holdings:", "activity:", "offload-ask:", k_answer_prefix};

// The device part of a document named for a PC: the text after the kind up to the next ":".
std::optional<std::string_view> named_device(std::string_view id) {
  for (std::string_view prefix : k_device_doc_prefixes) {
    if (!id.starts_with(prefix)) continue;
    id.remove_prefix(prefix.size());
    // Without a second ":" the rest is taken whole, so "activity:12" and "activity:12:library"
    // both give "12". "share::1" gives an empty part rather than none, and so still falls under
    // the rule. The result points into the caller's id.
    return id.substr(0, id.find(':'));
  }
  return std::nullopt;
}

// A malformed device part names no PC, so no caller is it.
bool is_named_device(std::string_view id, const Caller& caller) {
  // Compared as text, so "share:07:1" does not belong to PC 7.
  return named_device(id) == std::to_string(caller.device.value);
}

}  // namespace

Check may_change_device_doc(const Context& context, const WorkspaceView& workspace,
                            const std::string& id, const Caller& caller, DocChange change) {
  if (!context.device_doc_rule || !named_device(id) || workspace.role == "owner" ||
      is_named_device(id, caller))
    return {};
  // Only deleting is let through; overwriting another PC's answer is still refused.
  if (change == DocChange::remove && id.starts_with(k_answer_prefix)) return {};
  return refuse(403, "forbidden",
                "Only the PC this document belongs to, or the workspace's owner, can change it.");
}

// The workspace's owner gets no exception here, unlike with device documents.
Check may_change_review_log(const std::string& id, const Caller& caller) {
  if (!id.starts_with(k_review_prefix)) return {};
  const std::optional<std::int64_t> writer = review_log_writer(id);
  if (!writer) {
    return refuse(400, "bad_request", "That is not the name of a review notes document.");
  }
  if (*writer != caller.user.value) {
    return refuse(403, "forbidden", "Only their writer can change a person's review notes.");
  }
  return {};
}

Check may_change_notes(Context& context, const WorkspaceView& workspace, const std::string& id,
                       const std::optional<std::string>& scope, const Caller& caller) {
  if (!needs_notes_bit(id)) return {};
  // A document without a scope is judged by the permissions for "ws".
  const std::uint32_t bits =
      stored_perms(context.store.db(), workspace.id, caller.user, scope.value_or("ws"));
  if ((bits & access::k_perm_notes) != 0) return {};
  return refuse(403, "forbidden", "You don't have the Notes permission here.");
}

}  // namespace montaro::service::detail
