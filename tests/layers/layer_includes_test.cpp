// The libraries under src/ link one way only: each may include the headers of the libraries
// below it and never those above it (or of a neighbour on its own level).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Each library's level; a library may include its own headers and those of lower levels.
const std::map<std::string, int>& Levels() {
  static const std::map<std::string, int> levels = {
      {"platform", 0}, {"core", 1},    {"audiofile", 2}, {"voice", 3}, {"modem", 4},
      {"devices", 5},  {"behaviour", 6}, {"records", 6},  {"notifications", 7}, {"screening", 7},
      {"web", 8},      {"app", 9},       {"crash", 10},   {"ui", 10},
  };
  return levels;
}

// The folder of a quoted include ("x" of #include "x/y.h"), or empty for any other line.
std::string IncludedLibrary(const std::string& line) {
  size_t i = line.find_first_not_of(" \t");
  if (i == std::string::npos || line[i] != '#') return "";
  i = line.find_first_not_of(" \t", i + 1);
  if (i == std::string::npos || line.compare(i, 7, "include") != 0) return "";
  i = line.find_first_not_of(" \t", i + 7);
  if (i == std::string::npos || line[i] != '"') return "";
  const size_t slash = line.find('/', i + 1);
  const size_t quote = line.find('"', i + 1);
  if (slash == std::string::npos || quote == std::string::npos || slash > quote) return "";
  return line.substr(i + 1, slash - i - 1);
}

// "file: includes x/y.h" for every include of a library that the file's library may not use.
std::vector<std::string> UpwardIncludes(const fs::path& sourceRoot) {
  std::vector<std::string> found;
  for (const auto& [library, level] : Levels()) {
    const fs::path dir = sourceRoot / library;
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
      std::ifstream in(entry.path());
      std::string line;
      while (std::getline(in, line)) {
        const std::string used = IncludedLibrary(line);
        if (used.empty()) continue;
        auto it = Levels().find(used);
        if (it == Levels().end() || used == library) continue;
        if (it->second >= level)
          found.push_back(fs::relative(entry.path(), sourceRoot).string() + ": includes " + used + "/");
      }
    }
  }
  return found;
}

TEST(LayerIncludes, NoLibraryIncludesAHeaderOfALibraryAboveIt) {
  const std::vector<std::string> found = UpwardIncludes(fs::path(TARVOLIN_SOURCE_DIR) / "src");
  std::string all;
  for (const std::string& f : found) all += f + "\n";
  EXPECT_TRUE(found.empty()) << all;
}

TEST(LayerIncludes, APlantedUpwardIncludeIsFound) {
  const fs::path root = fs::temp_directory_path() / ("tarvolin-layers-" + std::to_string(::getpid()));
  fs::remove_all(root);
  struct Case {
    const char* file;
    const char* text;
    bool bad;
  } cases[] = {
      {"core/a.cpp", "#include \"devices/device.h\"\n", true},
      {"voice/b.h", "  #  include \"modem/modem_port.h\"\n", true},
      {"behaviour/c.cpp", "#include \"records/caller_log.h\"\n", true},  // a neighbour
      {"modem/d.cpp", "#include \"voice/codec_registry.h\"\n#include \"core/text.h\"\n", false},
      {"app/e.cpp", "#include \"behaviour/x.h\"\n#include <devices/not_ours.h>\n", false},
      {"devices/f.cpp", "// #include is mentioned in a comment: \"app/startup.h\"\n", false},
  };
  for (const Case& c : cases) {
    fs::remove_all(root);
    fs::create_directories((root / c.file).parent_path());
    std::ofstream(root / c.file) << c.text;
    EXPECT_EQ(UpwardIncludes(root).size(), c.bad ? 1u : 0u) << c.file;
  }
  fs::remove_all(root);
}

}  // namespace
