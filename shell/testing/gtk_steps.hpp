#pragma once
// Steps of the GTK host's tests on its own loop: waiting for a condition, steps a turn of the loop
// apart, and the tests' own look into a page.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace montaro::shell::testing {

// Polls on the GTK loop until the check answers true, then runs the next step.
inline void when(std::function<bool()> check, std::function<void()> next, int tries = 2400) {
  struct Poll {
    std::function<bool()> check;
    std::function<void()> next;
    int tries;
  };
  g_timeout_add(
      25,
      [](gpointer data) -> gboolean {
        auto* poll = static_cast<Poll*>(data);
        if (poll->check() || --poll->tries <= 0) {
          auto then = std::move(poll->next);
          delete poll;
          then();
          return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
      },
      new Poll{std::move(check), std::move(next), tries});
}

// Runs the steps one after the other, a short turn of the loop apart, then the last one.
inline void in_turns(std::vector<std::function<void()>> steps, std::function<void()> then) {
  if (steps.empty()) return then();
  auto first = std::move(steps.front());
  steps.erase(steps.begin());
  first();
  when([] { return true; },
       [steps = std::move(steps), then = std::move(then)]() mutable {
         in_turns(std::move(steps), std::move(then));
       },
       4);
}

using Done = std::function<void(std::string)>;

// A script's value as text, or "error: " and the message; the callback is owned and freed here.
inline void answer_with(JSCValue* value, GError* error, gpointer data) {
  std::unique_ptr<Done> callback(static_cast<Done*>(data));
  std::string text;
  if (value) {
    char* chars = jsc_value_to_string(value);
    text = chars ? chars : "";
    g_free(chars);
    g_object_unref(value);
  } else {
    text = std::string("error: ") + (error ? error->message : "");
    if (error) g_error_free(error);
  }
  (*callback)(std::move(text));
}

// The test's own look into the page (the shell itself runs no script but its dispatch call).
inline void evaluate(WebKitWebView* view, const char* script, Done done) {
  webkit_web_view_evaluate_javascript(
      view, script, -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        answer_with(value, error, data);
      },
      new Done(std::move(done)));
}

// Like `evaluate`, for a function body whose promise is awaited.
inline void call_async(WebKitWebView* view, const char* body, Done done) {
  webkit_web_view_call_async_javascript_function(
      view, body, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        answer_with(value, error, data);
      },
      new Done(std::move(done)));
}

}  // namespace montaro::shell::testing
