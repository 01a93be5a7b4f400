/*
 * Pins the shell's window records, its content security policy strings and its access decisions to
 * literal expected values, so changing a pinned value fails a test here. The policy is compared as
 * one whole string, which makes the order of directives and the spacing part of what is checked.
 * Access is tested twice: by a table of hand-written cases that includes refusals, and by a loop
 * over the lists the code itself publishes. The tests share no mutable state and can run in any
 * order.
 */
#include "shell/window_config.hpp"

#include <gtest/gtest.h>

namespace montaro::shell {
namespace {

TEST(WindowConfig, IdentityAndMainRecord) {
  EXPECT_EQ(k_product_name, "Montaro");
  EXPECT_EQ(k_version, "0.4.8");
  EXPECT_EQ(k_identifier, "app.montaro.desktop");
  const auto& main = main_window_record();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.title, "Montaro");
  EXPECT_EQ(main.width, 1200u);
  EXPECT_EQ(main.height, 760u);
  EXPECT_EQ(main.min_width, 900u);
  EXPECT_EQ(main.min_height, 600u);
  EXPECT_FALSE(main.decorated);
  EXPECT_TRUE(main.transparent);
  EXPECT_FALSE(main.visible);
  EXPECT_FALSE(main.focus);
  EXPECT_TRUE(main.shadow);
  // The four flags are joined in one expectation, so a failure here doesn't tell which of them is
  // off.
  EXPECT_TRUE(main.resizable && main.maximisable && main.minimisable && main.closable);
  EXPECT_FALSE(main.always_on_top);
  EXPECT_FALSE(main.zoom_keys);
  const auto& review = review_window_record();
  EXPECT_EQ(review.label, "review");
  EXPECT_EQ(review.page, "index.html#review");
  // The two escapes are the UTF-8 bytes of the middle dot. A hex escape takes in every hex digit
  // that follows it, so the space after B7 is also what ends the escape.
  EXPECT_EQ(review.title, "Review \xC2\xB7 Montaro");
  EXPECT_EQ(review.width, 1440u);
  EXPECT_EQ(review.height, 900u);
  EXPECT_EQ(review.min_width, 900u);
  EXPECT_EQ(review.min_height, 600u);
  EXPECT_TRUE(review.decorated);
  EXPECT_FALSE(review.transparent);
  EXPECT_FALSE(review.visible);
  EXPECT_TRUE(review.resizable && review.maximisable && review.minimisable && review.closable);
}

TEST(WindowConfig, BasePolicyIsTheConfiguredLine) {
  // The length counts the directives with their "; " separators: 20 + 19 + 34 + 68 + 34 + 37 =
  // 212. Any edit to the line below has to update it.
  EXPECT_EQ(base_content_security_policy().size(), 212u);
  EXPECT_EQ(base_content_security_policy(),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src "
            "'self' data: http://thumb.localhost http://media.localhost; media-src "
            "http://media.localhost; connect-src ipc: http://ipc.localhost");
}

TEST(WindowConfig, PolicyPerHost) {
  // Built in the form of a CSP hash source, where the single quotes belong to the syntax. A
  // SHA-256 digest is 32 bytes, which base64 writes as 44 characters. The policy is expected to
  // carry the text unchanged.
  const std::string hash = "'sha256-" + std::string(44, 'A') + "'";
  // The GTK host's media come from its loopback server: that origin and port, nothing wider.
  EXPECT_EQ(content_security_policy(Host::gtk, hash, "http://127.0.0.1:41234"),
            "default-src 'self'; script-src 'self' " + hash +
                "; style-src 'self' 'unsafe-inline'; img-src 'self' data: thumb://localhost "
                "http://127.0.0.1:41234; media-src http://127.0.0.1:41234; connect-src "
                "ipc://localhost");
  // Without a hash, script-src must end right after 'self' with no stray space. Without a media
  // origin, media-src becomes 'none' and img-src loses that entry as well.
  EXPECT_EQ(content_security_policy(Host::gtk, ""),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src "
            "'self' data: thumb://localhost; media-src 'none'; connect-src ipc://localhost");
  // On this host media and connections are expected as 'self', with no custom scheme in the line,
  // and no media origin is passed.
  EXPECT_EQ(content_security_policy(Host::loopback, hash),
            "default-src 'self'; script-src 'self' " + hash +
                "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; media-src 'self'; "
                "connect-src 'self'");
  EXPECT_EQ(content_security_policy(Host::loopback, ""),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src "
            "'self' data:; media-src 'self'; connect-src 'self'");
}

// One row of the access table. The views point at string literals, which live as long as the
// program, so the rows can be constexpr.
struct AccessCase {
  std::string_view label;
  std::string_view operation;
  bool origin_is_app;
  bool allowed;
};

class AccessTable : public ::testing::TestWithParam<AccessCase> {};

TEST_P(AccessTable, DecidesAsTheGrantSays) {
  const auto& c = GetParam();
  EXPECT_EQ(access_allowed(c.label, c.operation, c.origin_is_app), c.allowed)
      << c.label << " " << c.operation << " app origin " << c.origin_is_app;
}

// A row's position becomes its test name: the first is case_0 and "window.set_title" is case_19.
// Inserting a row renumbers those after it. The near misses, such as a capital letter, a trailing
// space or "review2", require labels and operations to match exactly.
constexpr AccessCase k_access_cases[] = {
    // The six window operations, from either window.
    {"main", "window.minimise", true, true},
    {"main", "window.toggle_maximise", true, true},
    {"main", "window.close", true, true},
    {"main", "window.hide", true, true},
    {"main", "window.start_dragging", true, true},
    {"main", "window.set_always_on_top", true, true},
    {"review", "window.minimise", true, true},
    {"review", "window.toggle_maximise", true, true},
    {"review", "window.close", true, true},
    {"review", "window.hide", true, true},
    {"review", "window.start_dragging", true, true},
    {"review", "window.set_always_on_top", true, true},
    // Read-only queries and events.
    {"main", "window.title", true, true},
    {"main", "window.is_maximised", true, true},
    {"review", "window.inner_size", true, true},
    {"review", "window.outer_position", true, true},
    {"main", "window.monitors", true, true},
    {"main", "event.listen", true, true},
    {"review", "event.unlisten", true, true},
    // Not in the list.
    {"main", "window.set_title", true, false},
    {"main", "window.maximise", true, false},
    {"review", "window.set_size", true, false},
    {"main", "window.set_position", true, false},
    {"main", "dialog.open", true, false},
    {"main", "dialog.save", true, false},
    {"review", "dialog.message", true, false},
    {"main", "updater.check", true, false},
    {"main", "updater.install", true, false},
    {"main", "autostart.enable", true, false},
    {"review", "autostart.disable", true, false},
    {"main", "autostart.is_enabled", true, false},
    {"main", "", true, false},
    {"main", "Window.minimise", true, false},
    {"main", "window.minimise ", true, false},
    // Other labels can call nothing of the shell.
    {"settings", "window.minimise", true, false},
    {"Main", "window.close", true, false},
    {"", "window.title", true, false},
    {"review2", "event.listen", true, false},
    // A document from any other origin can call nothing.
    {"main", "window.minimise", false, false},
    {"review", "event.listen", false, false},
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// AccessCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const AccessCase& c, std::ostream* out) {
  *out << "'" << c.label << "' " << c.operation << (c.origin_is_app ? "" : " (other origin)");
}

INSTANTIATE_TEST_SUITE_P(Grant, AccessTable, ::testing::ValuesIn(k_access_cases),
                         [](const ::testing::TestParamInfo<AccessCase>& param) {
                           // Test names may hold only letters, digits and underscores, and must be
                           // unique. Operations contain dots and some rows repeat them, so the
                           // index is used instead.
                           return "case_" + std::to_string(param.index);
                         });

TEST(WindowConfig, EveryListedOperationIsAllowedToBothWindows) {
  // An assertion that stops the test, since with an empty window list the loops below would pass
  // without checking anything.
  ASSERT_EQ(granted_windows().size(), 2u);
  for (auto operation : allowed_operations()) {
    for (auto label : granted_windows()) EXPECT_TRUE(access_allowed(label, operation, true));
  }
}

TEST(WindowConfig, LabelFromFragment) {
  struct Case {
    std::string_view fragment;
    std::string_view label;
  };
  // An empty fragment and a lone "#" both mean the main window, and the "#" is optional. An
  // unknown name such as "other" comes back as it is; refusing it is left to the access check.
  for (auto c : {Case{"", "main"}, Case{"#", "main"}, Case{"#review", "review"},
                 Case{"review", "review"}, Case{"#other", "other"}}) {
    EXPECT_EQ(label_from_fragment(c.fragment), c.label) << c.fragment;
  }
}

}  // namespace
}  // namespace montaro::shell
