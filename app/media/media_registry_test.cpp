/*
 * Checks that spellings of a path share an id, that ids match exactly and that the oldest file is
 * dropped at the limit. The registry outlives each test, so the tests use paths of their own and
 * the limit test fills all the places itself.
 */
#include "app/media/media_registry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace montaro::media {
namespace {

TEST(MediaRegistry, OnePathOneIdWhateverItsSpelling) {
  const std::string id = register_media_url("/clips/day 1/a.mov");
  ASSERT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  for (const char* same : {"/clips/day 1/a.mov", "/clips//day 1/./a.mov", "//clips/day 1/a.mov/"}) {
    EXPECT_EQ(register_media_url(same), id) << same;
  }
  // Linux names: a backslash is part of one, and case counts.
  for (const char* other : {"/clips/day 1/A.mov", "/clips\\day 1/a.mov", "clips/day 1/a.mov"}) {
    EXPECT_NE(register_media_url(other), id) << other;
  }
  // The path comes back as first registered, not in a later spelling.
  EXPECT_EQ(media_path_for(id), std::filesystem::path("/clips/day 1/a.mov"));
}

TEST(MediaRegistry, IdsMatchExactlyAndTheOldestGoesAtTheLimit) {
  const std::string first = register_media_url("/limit/first.wav");
  std::string upper = first;
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
  for (const std::string& wrong : {upper, first + "/", "/" + first, first.substr(1), std::string()}) {
    // An id that happens to have no letters is the same in upper case, and then it is rightly
    // found.
    if (wrong != first) {
      EXPECT_FALSE(media_path_for(wrong)) << wrong;
    }
  }
  // Registering a held path again keeps its place: it still goes first.
  std::vector<std::string> ids;
  // 31 more files join the first one, which fills the 32 places and pushes out whatever earlier
  // tests left.
  for (std::size_t i = 1; i < k_media_registry_size; ++i) {
    ids.push_back(register_media_url("/limit/" + std::to_string(i) + ".wav"));
  }
  EXPECT_EQ(register_media_url("/limit/first.wav"), first);
  EXPECT_TRUE(media_path_for(first));
  // The 33rd file.
  register_media_url("/limit/pushes-out.wav");
  EXPECT_FALSE(media_path_for(first));
  EXPECT_TRUE(media_path_for(ids.front()));
}

TEST(MediaRegistry, TheUrlIsTheShellsBaseAndTheId) {
  set_media_url_base("http://127.0.0.1:4100/s3cr3t/media/");
  EXPECT_EQ(media_url("0123"), "http://127.0.0.1:4100/s3cr3t/media/0123");
  set_media_url_base("");
}

}  // namespace
}  // namespace montaro::media
