#include <nlohmann/json.hpp>

#include "app/json/writer.hpp"
#include "shell/detail/host_window.hpp"

namespace montaro::shell::detail {

namespace {

template <class T, class Write>
base::Result<std::string> query(base::Result<T> result, Write write) {
  if (!result) return base::fail(std::move(result).error());
  json::Writer out;
  write(out, *result);
  return out.take();
}

base::Result<std::string> done(base::Status status) {
  if (!status) return base::fail(std::move(status).error());
  return std::string("null");
}

}  // namespace

std::string resized_notice(std::string_view label, core::PhysicalSize size, bool maximised) {
  json::Writer out;
  out.begin_object();
  out.key("window");
  out.string(label);
  out.key("width");
  out.unsigned_integer(size.w);
  out.key("height");
  out.unsigned_integer(size.h);
  out.key("maximised");
  out.boolean(maximised);
  out.end_object();
  return out.take();
}

base::Result<std::string> run_shell_operation(HostWindow& window, std::string_view operation,
                                              std::string_view args_json) {
  auto boolean = [](json::Writer& out, bool value) { out.boolean(value); };
  if (operation == "window.close") return done(window.request_close());
  if (operation == "window.hide") return done(window.hide());
  if (operation == "window.minimise") return done(window.minimise());
  if (operation == "window.toggle_maximise") return done(window.toggle_maximise());
  if (operation == "window.start_dragging") return done(window.start_dragging());
  if (operation == "window.set_always_on_top") {
    auto args = nlohmann::json::parse(args_json.empty() ? "{}" : args_json, nullptr, false);
    if (!args.is_object() || !args.contains("value") || !args["value"].is_boolean()) {
      return base::fail("window.set_always_on_top needs a boolean `value`");
    }
    return done(window.set_always_on_top(args["value"].get<bool>()));
  }
  if (operation == "window.title") {
    json::Writer out;
    out.string(window.title());
    return out.take();
  }
  if (operation == "window.frame") {
    const WindowFrame frame = window.frame();
    json::Writer out;
    out.begin_object();
    out.key("buttons");
    out.boolean(frame.buttons);
    out.key("tray");
    out.boolean(frame.tray);
    out.end_object();
    return out.take();
  }
  if (operation == "window.is_maximised") return query(window.is_maximised(), boolean);
  if (operation == "window.is_minimised") return query(window.is_minimised(), boolean);
  if (operation == "window.is_visible") return query(window.is_visible(), boolean);
  if (operation == "window.inner_size") {
    return query(window.inner_size(), [](json::Writer& out, core::PhysicalSize size) {
      out.begin_object();
      out.key("width");
      out.unsigned_integer(size.w);
      out.key("height");
      out.unsigned_integer(size.h);
      out.end_object();
    });
  }
  if (operation == "window.outer_position") {
    return query(window.outer_position(), [](json::Writer& out, core::PhysicalPosition at) {
      out.begin_object();
      out.key("x");
      out.integer(at.x);
      out.key("y");
      out.integer(at.y);
      out.end_object();
    });
  }
  if (operation == "window.monitors") {
    return query(window.monitors(), [](json::Writer& out, const std::vector<core::Monitor>& list) {
      out.begin_array();
      for (const auto& monitor : list) {
        out.begin_object();
        out.key("x");
        out.integer(monitor.origin.x);
        out.key("y");
        out.integer(monitor.origin.y);
        out.key("width");
        out.unsigned_integer(monitor.size.w);
        out.key("height");
        out.unsigned_integer(monitor.size.h);
        out.end_object();
      }
      out.end_array();
    });
  }
  // Events go to every window; listening is the page's own bookkeeping once access allows it.
  if (operation == "event.listen" || operation == "event.unlisten") return std::string("null");
  return base::fail("unknown shell operation " + std::string(operation));
}

}  // namespace montaro::shell::detail
