// The tag commands of the page: one tag put on or taken off one file (set_tag) or many at once
// (set_tags), answering the files' current tags.

#include "app/assets/tag_changes.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "base/try.hpp"

namespace montaro::commands::detail {
namespace {

namespace asio = boost::asio;

// Arguments for one file. The file is the pair of asset and name, which set_tag turns into the
// same TagTarget that SetTagsArgs carries in a list.
struct SetTagArgs {
  std::int64_t workspace = 0;
  std::optional<std::string> project;  // none: the asset library
  std::string asset;
  // Gives the automatic tag: A001.MOV answers with "mov" first, while an empty name or one without
  // an extension adds none.
  std::string name;
  std::string tag;
  // True puts the tag on. False takes it off, which is written as an off entry in the log rather
  // than by erasing the earlier one.
  bool on = false;
};
constexpr auto json_record(const SetTagArgs*) {
  using A = SetTagArgs;
  return json::record<A>("SetTagArgs", json::field("workspace", &A::workspace),
                         json::field("project", &A::project), json::field("asset", &A::asset),
                         json::field("name", &A::name), json::field("tag", &A::tag),
                         json::field("on", &A::on));
}

struct SetTagsArgs {
  std::int64_t workspace = 0;
  // None when the page leaves the field out, which means the library, as in SetTagArgs.
  std::optional<std::string> project;
  std::vector<assets::TagTarget> assets;
  std::string tag;
  bool on = false;
};
constexpr auto json_record(const SetTagsArgs*) {
  using A = SetTagsArgs;
  return json::record<A>("SetTagsArgs", json::field("workspace", &A::workspace),
                         json::field("project", &A::project), json::field("assets", &A::assets),
                         json::field("tag", &A::tag), json::field("on", &A::on));
}

asio::awaitable<base::Result<std::vector<std::string>>> set_tag(Call& call,
                                                                const SetTagArgs& args) {
  // One file goes through the same path as many, as a list of one, so both commands share their
  // checks and refusals.
  std::vector<assets::TagTarget> targets = {assets::TagTarget{args.asset, args.name}};
  MONTARO_CO_TRY(auto tags,
                 co_await assets::apply_tag_ops(call.app, *call.state, args.workspace, args.project,
                                                std::move(targets), args.tag, args.on));
  // The result is keyed by asset text, so the one list wanted is found under the text that was
  // sent.
  co_return std::move(tags[args.asset]);
}

// Answers an object from asset to tags. An asset listed twice comes back once, and an empty list
// of assets gives {} once the tag has passed its check.
asio::awaitable<base::Result<assets::TagsByAsset>> set_tags(Call& call, const SetTagsArgs& args) {
  co_return co_await assets::apply_tag_ops(call.app, *call.state, args.workspace, args.project,
                                           args.assets, args.tag, args.on);
}

}  // namespace

void add_tag_commands(Dispatcher& dispatcher) {
  dispatcher.add("set_tag", typed(set_tag));
  dispatcher.add("set_tags", typed(set_tags));
}

}  // namespace montaro::commands::detail
