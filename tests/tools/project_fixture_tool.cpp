// Writes Resolve project files for the page's end-to-end runs, made by the tests' own fixture code:
//   project_fixture_tool db FILE NAME [CLIP…]   a project database with the clips on its timeline
//   project_fixture_tool drp FILE [CLIP…]       an exported project file naming the clips
// A run then plays Resolve's part with these, as the C++ tests do.

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/resolve/testing/drp_fixture.hpp"
#include "app/resolve/testing/project_fixture.hpp"

namespace {

namespace fixtures = montaro::resolve::testing;

int usage() {
  std::fputs("usage: project_fixture_tool db FILE NAME [CLIP...] | drp FILE [CLIP...]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 3 && args[0] == "db") {
    fixtures::ProjectFixture project;
    project.name = args[2];
    project.timeline_paths.assign(args.begin() + 3, args.end());
    const auto written = fixtures::write_project_db(args[1], project);
    if (!written) {
      std::fprintf(stderr, "%s\n", written.error().full_text().c_str());
      return 1;
    }
    return 0;
  }
  if (args.size() >= 2 && args[0] == "drp") {
    const std::vector<std::string> paths(args.begin() + 2, args.end());
    std::vector<std::string> clips;
    for (const std::string& path : paths) {
      const auto slash = path.find_last_of("/\\");
      fixtures::FixtureClip clip;
      clip.folder = slash == std::string::npos ? "" : path.substr(0, slash);
      clip.file_name = slash == std::string::npos ? path : path.substr(slash + 1);
      clips.push_back(fixtures::drp_clip_hex(clip));
    }
    std::ofstream out(args[1], std::ios::binary | std::ios::trunc);
    out << fixtures::drp_fixture_bytes(
        {fixtures::drp_part("project.xml", fixtures::drp_project_xml(paths, clips))});
    return out.good() ? 0 : 1;
  }
  return usage();
}
