/*
 * Puts changes to roles and overrides into words by comparing the state before and after, one
 * permission at a time. Both kinds of change walk the same table of names and join their findings
 * with commas, and an empty text tells the caller that nothing changed.
 */
#include "app/access/access_words.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "app/access/perm_model.hpp"

namespace montaro::access {
namespace {

// The order here is the order of names in every text; a bit without a row is never mentioned.
constexpr std::array<std::pair<std::uint32_t, std::string_view>, 5> k_names{{
    {k_perm_view, "View"},
    {k_perm_download, "Download"},
    {k_perm_upload, "Upload"},
    {k_perm_notes, "Notes"},
    {k_perm_check_out, "Check out"},
}};

void append_item(std::string& list, std::string_view item) {
  if (!list.empty()) list += ", ";
  list += item;
}

// An override's say on one bit, as its cell in the rules table shows it: allow beats deny.
std::string_view rule_state(std::uint32_t allow, std::uint32_t deny, std::uint32_t bit) {
  if ((allow & bit) != 0) return "allowed";
  if ((deny & bit) != 0) return "not allowed";
  return "inherited";
}

}  // namespace

std::string perm_names(std::uint32_t bits) {
  std::string list;
  for (const auto& [bit, name] : k_names)
    if ((bits & bit) != 0) append_item(list, name);
  return list.empty() ? "nothing" : list;
}

std::string role_change_text(const std::optional<server::PermRole>& before,
                             const server::PermRole& after) {
  if (!before) return "Added the role " + after.name + " with " + perm_names(after.perms);
  std::string bits;
  for (const auto& [bit, name] : k_names) {
    // XOR leaves the bits that differ: binary 011 against 101 gives 110, so the lowest bit, set in
    // both, is skipped.
    if (((before->perms ^ after.perms) & bit) == 0) continue;
    append_item(bits, std::string(name) + ((after.perms & bit) != 0 ? " allowed" : " not allowed"));
  }
  const bool renamed = before->name != after.name;
  if (!renamed && bits.empty()) return {};
  std::string text = renamed ? "Renamed the role " + before->name + " to " + after.name
                             : "Changed the role " + after.name;
  // A rename with a new bit reads "Renamed the role A to B; Upload allowed"; without the rename a
  // colon leads to the bits.
  if (!bits.empty()) text += (renamed ? "; " : ": ") + bits;
  return text;
}

std::string override_change_words(const std::optional<server::Override>& before,
                                  std::uint32_t allow, std::uint32_t deny) {
  // A missing override counts as one that neither allows nor denies, so each permission starts out
  // as "inherited".
  const std::uint32_t old_allow = before ? before->allow : 0;
  const std::uint32_t old_deny = before ? before->deny : 0;
  std::string words;
  for (const auto& [bit, name] : k_names) {
    const std::string_view now = rule_state(allow, deny, bit);
    // States are compared, not raw bits: adding a deny to a bit that stays allowed changes nothing
    // and is left out.
    if (now == rule_state(old_allow, old_deny, bit)) continue;
    append_item(words, std::string(name) + " " + std::string(now));
  }
  return words;
}

}  // namespace montaro::access
