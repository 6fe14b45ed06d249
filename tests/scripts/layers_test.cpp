// scripts/layers.sh on small planted trees: a clean one passes, and an include up a subsystem, an
// include circle, an include up a subsystem's unit order and layers that do not fit the tree each
// fail with the lines that name them.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/casename.h"
#include "support/tempdir.h"

namespace {

using Files = std::map<std::string, std::string>;

// The map's statement of layers stands on its line 3.
const char* const PLANTED_MAP = "# Map\n"
                                "\n"
                                "Layers of `src/`: `low` < `high`.\n";

// Two subsystems: low/a below high/b, which includes it; a.cpp also holds an include inside a text
// (as a generator writes one), which is no include of its own.
Files cleanTree() {
    return {
        {"docs/HACKING.md", PLANTED_MAP},
        {"src/low/a.h", "// a\n#pragma once\n"},
        {"src/low/a.cpp", "#include \"low/a.h\"\n"
                          "const char* text =\n"
                          "    \"#include \\\"high/b.h\\\"\\n\";\n"},
        {"src/high/b.h", "// b\n#pragma once\n#include \"low/a.h\"\n"},
        {"src/high/b.cpp", "#include \"high/b.h\"\n"},
    };
}

struct CheckRun {
    int status = -1;
    std::vector<std::string> lines;
};

// Runs the check on the tree at root and collects its output by lines.
CheckRun runCheck(const std::string& root) {
    CheckRun run;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        ADD_FAILURE() << "pipe";
        return run;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        dup2(pipeEnds[1], STDERR_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        execl("/bin/bash", "bash", VARNOBEAM_LAYERS_SCRIPT, root.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeEnds[1]);
    std::string output;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeEnds[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<size_t>(n));
    close(pipeEnds[0]);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    size_t start = 0;
    for (size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
        run.lines.push_back(output.substr(start, end - start));
    if (start < output.size())
        run.lines.push_back(output.substr(start));
    return run;
}

void writeTree(const std::string& root, const Files& files) {
    for (const auto& [path, text] : files) {
        const std::filesystem::path file = root + "/" + path;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
}

struct PlantedCase {
    const char* name;
    Files changes; // files added to the clean tree or put in place of its own
    int status;
    std::vector<std::string> lines;
};

class LayersCheck : public testing::TestWithParam<PlantedCase> {};

TEST_P(LayersCheck, PrintsWhatBreaksARule) {
    const PlantedCase& planted = GetParam();
    testsupport::TempDir tree("layers");
    Files files = cleanTree();
    for (const auto& [path, text] : planted.changes)
        files[path] = text;
    writeTree(tree.path(), files);
    const CheckRun run = runCheck(tree.path());
    EXPECT_EQ(run.status, planted.status);
    EXPECT_EQ(run.lines, planted.lines);
}

const PlantedCase PLANTED_CASES[] = {
    {"Clean", {}, 0, {"layers: 3 includes of 2 units run down the layers, no include circle"}},
    {"IncludeUpASubsystem",
     {{"src/high/c.h", "#pragma once\n"},
      {"src/low/a.cpp", "#include \"low/a.h\"\n#include \"high/c.h\"\n"}},
     1,
     {"src/low/a.cpp:2: includes \"high/c.h\", a header of src/high, which stands above src/low "
      "in the layers of src/ (docs/HACKING.md:3)",
      "layers: 1 problems in the includes of 3 units; include circles: 0"}},
    // d.h names e.h beside itself, as the compiler finds it.
    {"IncludeCircle",
     {{"src/low/d.h", "#pragma once\n#include \"e.h\"\n"},
      {"src/low/e.h", "#pragma once\n"},
      {"src/low/e.cpp", "#include \"low/e.h\"\n\n#include \"low/d.h\"\n"}},
     1,
     {"src/low/d.h:2: includes \"e.h\": closes an include circle of the units low/d, low/e",
      "src/low/e.cpp:3: includes \"low/d.h\": closes an include circle of the units low/d, low/e",
      "layers: 2 problems in the includes of 4 units; include circles: 1"}},
    // The order of low's units, written over two lines; a and f share the bottom layer.
    {"IncludeUpAUnitOrder",
     {{"docs/HACKING.md", std::string(PLANTED_MAP) + "\nLayers of `src/low`: `a`, `f` <\n  `g`.\n"},
      {"src/low/f.h", "#pragma once\n#include \"low/a.h\"\n#include \"low/g.h\"\n"},
      {"src/low/g.h", "#pragma once\n#include \"low/f.h\"\n"}},
     1,
     {"src/low/f.h:3: includes \"low/g.h\": unit g stands above unit f in the layers of src/low "
      "(docs/HACKING.md:5)",
      "src/low/f.h:3: includes \"low/g.h\": closes an include circle of the units low/f, low/g",
      "src/low/g.h:2: includes \"low/f.h\": closes an include circle of the units low/f, low/g",
      "layers: 3 problems in the includes of 4 units; include circles: 1"}},
    {"LayersThatDoNotFitTheTree",
     {{"docs/HACKING.md", "Layers of `src/`: `low` < `gone` < `high`.\n\n"
                          "Layers of `src/high`: `b` < `old`.\n"},
      {"src/other/x.cpp", "#include \"high/b.h\"\n"},
      {"src/high/c.h", "#pragma once\n"}},
     1,
     {"docs/HACKING.md:1: the layers of src/ name gone, which is no folder with sources there",
      "docs/HACKING.md:3: the layers of src/high name old, which is no unit there",
      "src/high/c.h: unit c stands in no layer of src/high (docs/HACKING.md:3)",
      "src/other/x.cpp: stands in no subsystem of the layers of src/ (docs/HACKING.md:1)",
      "layers: 4 problems in the includes of 4 units; include circles: 0"}},
    {"NoLayers",
     {{"docs/HACKING.md", "# Map\n"}},
     1,
     {"docs/HACKING.md: states no layers of src/ (a paragraph \"Layers of `src/`: `a` < `b` "
      "...\")"}},
    {"LayersMisspelt",
     {{"docs/HACKING.md", "Layers of `src/`: `low` then `high`.\n"}},
     1,
     {"docs/HACKING.md:1: the layers of src/ hold \"then `high`.\" where a ` < or , should "
      "stand"}},
};

INSTANTIATE_TEST_SUITE_P(Planted, LayersCheck, testing::ValuesIn(PLANTED_CASES),
                         testsupport::caseNames(PLANTED_CASES,
                                                [](const PlantedCase& c) { return c.name; }));

} // namespace
