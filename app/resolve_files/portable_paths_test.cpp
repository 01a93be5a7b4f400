#include "app/resolve_files/portable_paths.hpp"

#include <gtest/gtest.h>

namespace montaro::resolve_files {
namespace {

TEST(PortableMediaPath, TheFirstPairHoldingThePathWritesIt) {
  // A teammate's shared folder downloaded into this PC's project folder comes first, so its
  // files travel as that teammate's paths; the project folder's own files as its portable form.
  const std::vector<PlacePair> pairs = {
      {"/media/Edits/Ep12/Dana's cards", "D:\\Cards"},
      {"/media/Edits/Ep12", "C:\\Montaro project files\\share-7-42"},
      {"/media/Edits/Ep12/Footage/a.mov", "C:\\Montaro project files\\share-7-42\\Footage\\a.mov"},
      {"E:\\Old", "C:\\Montaro project files\\share-7-9"},
  };
  struct Case {
    std::string path;
    std::optional<std::string> written;
  };
  for (const Case& c : std::vector<Case>{
           {"/media/Edits/Ep12/Dana's cards/A001.mov", "D:\\Cards\\A001.mov"},
           {"/media/Edits/Ep12/Footage/a.mov",
            "C:\\Montaro project files\\share-7-42\\Footage\\a.mov"},
           {"/media/Edits/Ep12", "C:\\Montaro project files\\share-7-42"},
           {"/media/Edits/Ep12/", "C:\\Montaro project files\\share-7-42"},
           {"/media/Edits/Ep12/./Sound//b.wav", "C:\\Montaro project files\\share-7-42\\Sound\\b.wav"},
           {"/media/Edits/Ep123/c.mov", std::nullopt},  // a name that only starts the same
           {"/media/edits/Ep12/c.mov", std::nullopt},   // this PC's paths keep their case
           {"e:\\old\\Clip.mov", "C:\\Montaro project files\\share-7-9\\Clip.mov"},
           {"/elsewhere/d.mov", std::nullopt},
       }) {
    EXPECT_EQ(portable_media_path(pairs, c.path), c.written) << c.path;
  }
  EXPECT_EQ(portable_media_path({}, "/media/a.mov"), std::nullopt);
}

}  // namespace
}  // namespace montaro::resolve_files
