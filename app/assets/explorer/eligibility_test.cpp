// Which folders may carry the look: keys with "/" boundaries, the system's folders and the home
// refused with what holds them, the downloads root refused with what holds it.

#include <gtest/gtest.h>

#include <map>

#include "app/assets/explorer/eligibility.hpp"
#include "app/assets/explorer/folder_keys.hpp"

namespace montaro::assets::explorer {
namespace {

EnvRead env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    const auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

TEST(FolderKeys, AreLexicallyNormalWithoutTrailingSlashes) {
  EXPECT_EQ(folder_key("/home/ann/Shows/"), "/home/ann/Shows");
  EXPECT_EQ(folder_key("/home/ann//Shows/./Ep1/../Ep2"), "/home/ann/Shows/Ep2");
  EXPECT_EQ(folder_key("/"), "/");
  EXPECT_EQ(folder_key("/Home/Ann"), "/Home/Ann");  // case counts here
}

TEST(FolderKeys, InsideNeedsASlashBoundary) {
  struct Case {
    const char* inner;
    const char* outer;
    bool inside;
  };
  for (const Case& c : {Case{"/a/b", "/a/b", true}, Case{"/a/b/c", "/a/b", true},
                        Case{"/a/bc", "/a/b", false}, Case{"/a", "/a/b", false},
                        Case{"/A/b", "/a", false}, Case{"/x", "/", true}, Case{"/", "/", true}}) {
    EXPECT_EQ(at_or_inside(c.inner, c.outer), c.inside) << c.inner << " in " << c.outer;
  }
}

TEST(Eligibility, SystemFoldersComeFromTheEnvironment) {
  const auto folders = system_folders(env_of({{"HOME", "/home/ann/"},
                                              {"XDG_CONFIG_HOME", "/cfg"},
                                              {"XDG_DATA_HOME", "relative/ignored"}}));
  std::map<std::string, bool> keys;
  for (const SystemFolder& f : folders) keys[f.key] = f.below_allowed;
  const std::map<std::string, bool> expected = {{"/", true},
                                                {"/usr", false},
                                                {"/etc", false},
                                                {"/var", false},
                                                {"/opt", false},
                                                {"/boot", false},
                                                {"/home/ann", true},
                                                {"/cfg", false},
                                                {"/home/ann/.local/share", false},
                                                {"/home/ann/.cache", false}};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(system_folders(env_of({})).size(), 6u);  // no home: only the fixed ones
}

TEST(Eligibility, Table) {
  const auto system = system_folders(env_of({{"HOME", "/home/ann"}}));
  const std::optional<std::string> root = "/home/ann/Shows";
  struct Case {
    const char* folder;
    bool may;
  };
  for (const Case& c : {
           Case{"/", false},             // the root
           Case{"", false},              // no path
           Case{"Shows/Acme", false},    // not absolute
           Case{"/usr", false},          // a system folder
           Case{"/usr/share/x", false},  // inside one
           Case{"/usrx", true},          // beside one
           Case{"/etc/", false},         // with a trailing slash
           Case{"/var/tmp/x", false},
           Case{"/opt", false},
           Case{"/boot/efi", false},
           Case{"/home", false},      // holds the home
           Case{"/home/ann", false},  // the home itself
           Case{"/home/ann/", false},
           Case{"/home/ann/Footage", true},           // below the home
           Case{"/home/ann/.config", false},          // the config home
           Case{"/home/ann/.config/montaro", false},  // inside it
           Case{"/home/ann/.local", false},           // holds the data home
           Case{"/home/ann/.local/share/x", false},
           Case{"/home/ann/.cache/y", false},
           Case{"/home/ann/Shows", false},      // the downloads root
           Case{"/home/ann/Shows/Acme", true},  // inside it
           Case{"/home/ann/Showsx", true},      // beside it
           Case{"/tmp/shared", true},
       }) {
    EXPECT_EQ(path_is_under(root, system, c.folder), c.may) << c.folder;
  }
  EXPECT_TRUE(path_is_under(std::nullopt, system, "/home/ann/Shows"));  // without a downloads root
}

}  // namespace
}  // namespace montaro::assets::explorer
