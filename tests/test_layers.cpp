// SPDX-License-Identifier: Apache-2.0
// The sources include downward only, along the road of a call: the shared
// base under the codecs, the codecs under the reader, the reader under the
// layout, the layout under the writer, and the pipeline and the exported
// functions at the top. The public header is read by the stages that take
// the caller's record alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

namespace
{

namespace fs = std::filesystem;

const fs::path source_dir = fs::path(BRISEL_SOURCE_DIR) / "src";

// A source's layer, from its place under src/.
int layer_of(const fs::path &relative)
{
    static const std::map<std::string, int> folders = {
        {"codec", 1}, {"read", 2}, {"layout", 3}, {"write", 4}};
    std::string first = relative.begin()->string();
    if (auto it = folders.find(first); it != folders.end())
        return it->second;
    std::string stem = relative.stem().string();
    return stem == "nup" || stem == "api" ? 5 : 0;
}

// Includes that point up today, each with the reason it stays: none.
const std::set<std::pair<std::string, std::string>> known_upward = {};

} // namespace

TEST(Layers, IncludesPointDownOnly)
{
    const std::regex quoted(R"re(^\s*#\s*include\s+"([^"]+)")re");
    const std::set<std::string> public_readers = {"api.cpp", "layout/settings.h",
                                                  "layout/settings.cpp"};
    int sources = 0;
    for (const auto &entry : fs::recursive_directory_iterator(source_dir)) {
        std::string ext = entry.path().extension().string();
        if (ext != ".cpp" && ext != ".h")
            continue;
        sources++;
        fs::path file = fs::relative(entry.path(), source_dir);
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            std::smatch m;
            if (!std::regex_search(line, m, quoted))
                continue;
            std::string name = m[1];
            if (name == "brisel.h") {
                EXPECT_TRUE(public_readers.count(file.string()))
                    << file << " reads the public header";
                continue;
            }
            // Beside the file first, then from src/.
            fs::path beside = file.parent_path() / name;
            fs::path target = fs::exists(source_dir / beside) ? beside : fs::path(name);
            ASSERT_TRUE(fs::exists(source_dir / target)) << file << " includes " << name;
            if (known_upward.count({file.string(), target.string()}))
                continue;
            EXPECT_LE(layer_of(target), layer_of(file))
                << file << " includes " << target << ", which lies above it";
        }
    }
    EXPECT_GT(sources, 0) << "no sources under " << source_dir;
}
