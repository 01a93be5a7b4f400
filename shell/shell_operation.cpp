/*
 * Runs a named window operation with JSON arguments and answers with JSON text or an error.
 * run_shell_operation tries the names one after another and calls the matching HostWindow method.
 * Actions pass their status through done, while queries that can fail go through query, which
 * turns the value into a view type and serialises it. The json_record overloads give those view
 * types their field names, so the page's JSON is set here rather than by the core types.
 * resized_notice uses the same means for a notice of a new size.
 */
#include "json/parse.hpp"
#include "json/records.hpp"
#include "shell/detail/host_window.hpp"

namespace montaro::shell::detail {

namespace {

// The page's shapes of a window's measures.
struct SizeView {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// The pointer is unnamed and never read; its type alone tells this overload from those of the
// other views.
constexpr auto json_record(const SizeView*) {
  return json::record<SizeView>("SizeView", json::field("width", &SizeView::width),
                                json::field("height", &SizeView::height));
}

struct PositionView {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
constexpr auto json_record(const PositionView*) {
  return json::record<PositionView>("PositionView", json::field("x", &PositionView::x),
                                    json::field("y", &PositionView::y));
}

struct MonitorView {
  // Signed, unlike the size, so an origin left of or above zero, such as -1920, keeps its value.
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
constexpr auto json_record(const MonitorView*) {
  return json::record<MonitorView>("MonitorView", json::field("x", &MonitorView::x),
                                   json::field("y", &MonitorView::y),
                                   json::field("width", &MonitorView::width),
                                   json::field("height", &MonitorView::height));
}

struct FrameView {
  bool buttons = false;
  bool tray = false;
};
constexpr auto json_record(const FrameView*) {
  return json::record<FrameView>("FrameView", json::field("buttons", &FrameView::buttons),
                                 json::field("tray", &FrameView::tray));
}

struct ResizedNotice {
  std::string window;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool maximised = false;
};
constexpr auto json_record(const ResizedNotice*) {
  return json::record<ResizedNotice>("ResizedNotice",
                                     json::field("window", &ResizedNotice::window),
                                     json::field("width", &ResizedNotice::width),
                                     json::field("height", &ResizedNotice::height),
                                     json::field("maximised", &ResizedNotice::maximised));
}

// The reply of a query: its value as `view` makes it.
template <class T, class View>
base::Result<std::string> query(base::Result<T> result, View view) {
  // A failed result is returned before the view is called, so a view can count on having a value.
  if (!result) return base::fail(std::move(result).error());
  return json::to_json(view(*result));
}

base::Result<std::string> done(base::Status status) {
  if (!status) return base::fail(std::move(status).error());
  // The JSON literal, not an empty string, so an action's reply still parses.
  return std::string("null");
}

}  // namespace

std::string resized_notice(std::string_view label, core::PhysicalSize size, bool maximised) {
  return json::to_json(ResizedNotice{std::string(label), size.w, size.h, maximised});
}

base::Result<std::string> run_shell_operation(HostWindow& window, std::string_view operation,
                                              std::string_view args_json) {
  // query needs a view for each type; a boolean is already what the page gets, so it passes
  // unchanged.
  auto boolean = [](bool value) { return value; };
  if (operation == "window.close") return done(window.request_close());
  if (operation == "window.hide") return done(window.hide());
  if (operation == "window.minimise") return done(window.minimise());
  if (operation == "window.toggle_maximise") return done(window.toggle_maximise());
  if (operation == "window.start_dragging") return done(window.start_dragging());
  if (operation == "window.set_always_on_top") {
    // Empty arguments are read as an empty object, so they end in the message about `value` below.
    auto args = json::parse(args_json.empty() ? "{}" : args_json);
    const json::Value* value = args && args->is_object() ? args->find("value") : nullptr;
    // The null test must come first. Text that does not parse, an array, a missing `value` and a
    // number such as 1 all stop here.
    if (value == nullptr || value->kind() != json::Value::Kind::boolean) {
      return base::fail("window.set_always_on_top needs a boolean `value`");
    }
    return done(window.set_always_on_top(value->as_bool()));
  }
  if (operation == "window.title") return json::to_json(window.title());
  if (operation == "window.frame") {
    const WindowFrame frame = window.frame();
    return json::to_json(FrameView{frame.buttons, frame.tray});
  }
  if (operation == "window.is_maximised") return query(window.is_maximised(), boolean);
  if (operation == "window.is_minimised") return query(window.is_minimised(), boolean);
  if (operation == "window.is_visible") return query(window.is_visible(), boolean);
  if (operation == "window.inner_size") {
    return query(window.inner_size(),
                 [](core::PhysicalSize size) { return SizeView{size.w, size.h}; });
  }
  if (operation == "window.outer_position") {
    return query(window.outer_position(),
                 [](core::PhysicalPosition at) { return PositionView{at.x, at.y}; });
  }
  if (operation == "window.monitors") {
    return query(window.monitors(), [](const std::vector<core::Monitor>& list) {
      std::vector<MonitorView> views;
      views.reserve(list.size());
      for (const auto& monitor : list) {
        // The values follow the declaration order of MonitorView: x, y, width, height. Reordering
        // its fields would mix them up here.
        views.push_back(
            {monitor.origin.x, monitor.origin.y, monitor.size.w, monitor.size.h});
      }
      return views;
    });
  }
  // Events go to every window; listening is the page's own bookkeeping once access allows it.
  if (operation == "event.listen" || operation == "event.unlisten") return std::string("null");
  // Names match exactly, so "window.Close" ends here too.
  return base::fail("unknown shell operation " + std::string(operation));
}

}  // namespace montaro::shell::detail
