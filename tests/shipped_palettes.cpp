/*
 * Lists and loads the palette files in the folder that RUVO_PALETTE_DIR names at build time.
 * shipped() keeps regular files whose names have no dot and sorts them, so the tests meet them in
 * a fixed order. load() reads one through path_of() and parse_colours() and records a test
 * failure, not an exception, when it does not parse fully.
 */
#include "shipped_palettes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "scratch_files.hpp"

#ifndef RUVO_PALETTE_DIR
#error "RUVO_PALETTE_DIR must name the palettes folder"
#endif

namespace ruvo::test::shipped_palettes {

std::vector<std::string> shipped()
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(RUVO_PALETTE_DIR)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name.find('.') == std::string::npos)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string path_of(const std::string& name)
{
    return std::string(RUVO_PALETTE_DIR) + "/" + name;
}

colour_table load(const std::string& name)
{
    std::string text = read_file(path_of(name));
    // Zeroed, so a palette that fails to parse still returns a defined table.
    colour_table table{};
    const colours_result r = parse_colours(text.data(), table);
    EXPECT_EQ(r.status, colours_status::ok) << name;
    EXPECT_FALSE(r.excess) << name;
    return table;
}

} // namespace ruvo::test::shipped_palettes
