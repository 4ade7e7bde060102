// ruvo-256's filter and its colours: which bytes change and which pass,
// whatever pieces the input comes in, and how close the 240 colours it
// picks are, against tmux 3.3's own conversion, over every shipped
// palette.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "colour256.hpp"
#include "palette.hpp"
#include "sgr_filter.hpp"
#include "shipped_palettes.hpp"

namespace ruvo::test {
namespace {

// The filter's output for the input in pieces of the given sizes (the
// last one takes the rest).
std::string filtered(const std::string& in, const std::vector<std::size_t>& pieces = {})
{
    sgr_filter f;
    std::string out;
    // One buffer serves every call: it holds the whole input plus the max_held bytes the filter
    // may be holding back, since feed and finish write into it and their output is appended at
    // once.
    std::vector<char> room(in.size() + sgr_filter::max_held + 1);
    std::size_t at = 0;
    for (std::size_t k = 0; at < in.size(); ++k) {
        // The k-th piece takes pieces[k] bytes, cut to what is left, and once the sizes run out
        // the rest goes in one feed: 10 bytes with pieces {3} are fed as 3 then 7; with {20}, as
        // one feed of 10.
        const std::size_t n =
            k < pieces.size() ? std::min(pieces[k], in.size() - at) : in.size() - at;
        out.append(room.data(), f.feed(in.data() + at, n, room.data()));
        at += n;
    }
    // finish writes out what is still held, so a sequence cut off at the end, like
    // "ab\033[38;2;1", comes out as it went in.
    out.append(room.data(), f.finish(room.data()));
    return out;
}

std::string index_of(colour c)
{
    // The expected "38;5;N" text is built from nearest_index itself, so these cases check which
    // bytes change, not which index is picked.
    return std::to_string(nearest_index(c));
}

TEST(Filter, ChangesTheColourParametersAndNothingElse)
{
    const std::string red = index_of(0xff0000);
    const std::string blue = index_of(0x0000ff);
    const std::string dark = index_of(0x010203);
    const struct {
        const char* what;
        std::string in;
        std::string out;
    } cases[] = {
        {"text", "plain text\n", "plain text\n"},
        {"a cell of two colours", "    0000 \033[38;2;255;0;0m\033[48;2;1;2;3m\u2580\033[m\n",
         "    0000 \033[38;5;" + red + "m\033[48;5;" + dark + "m\u2580\033[m\n"},
        {"a cell without a lower byte", "\033[0m\033[38;2;0;0;255m\u2580",
         "\033[0m\033[38;5;" + blue + "m\u2580"},
        {"among other parameters", "\033[1;38;2;0;0;255;4m", "\033[1;38;5;" + blue + ";4m"},
        {"both in one", "\033[38;2;255;0;0;48;2;0;0;255m",
         "\033[38;5;" + red + ";48;5;" + blue + "m"},
        {"a header line", "====> \033[1mname\033[m <====\n", "====> \033[1mname\033[m <====\n"},
        {"256 colours already", "\033[38;5;12m", "\033[38;5;12m"},
        {"a channel above 255", "\033[38;2;256;0;0m", "\033[38;2;256;0;0m"},
        {"a channel left out", "\033[38;2;1;2m", "\033[38;2;1;2m"},
        {"an empty channel", "\033[38;2;;2;3m", "\033[38;2;;2;3m"},
        {"colons", "\033[38:2::1:2:3m", "\033[38:2::1:2:3m"},
        {"another sequence", "\033[38;2;1;2;3H", "\033[38;2;1;2;3H"},
        {"broken by a letter", "\033[38;2;1;2x3m", "\033[38;2;1;2x3m"},
        {"an ESC without a bracket", "\033]0;title\007", "\033]0;title\007"},
        {"ESC ESC", "\033\033[38;2;255;0;0m", "\033\033[38;5;" + red + "m"},
        {"cut off at the end", "ab\033[38;2;1", "ab\033[38;2;1"},
        {"a lone ESC at the end", "ab\033", "ab\033"},
        {"too long to be a colour", "\033[" + std::string(70, '1') + "m\033[38;2;255;0;0m",
         "\033[" + std::string(70, '1') + "m\033[38;5;" + red + "m"},
        {"no byte of its own", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        // Each case must come out the same fed whole, cut once at every position, and a byte at a
        // time.
        EXPECT_EQ(filtered(c.in), c.out) << c.what;
        // Cut into pieces anywhere, and a byte at a time: the same.
        for (std::size_t cut = 1; cut < c.in.size(); ++cut)
            EXPECT_EQ(filtered(c.in, {cut}), c.out) << c.what << ", cut after " << cut;
        EXPECT_EQ(filtered(c.in, std::vector<std::size_t>(c.in.size(), 1)), c.out)
            << c.what << ", a byte at a time";
    }
}

TEST(Filter, WritesWhatIsDecidedAtOnceAndHoldsOnlyAnUndecidedSequence)
{
    sgr_filter f;
    char out[256];
    const std::string line = "    0000 \033[38;2;255;0;0m\033[48;2;";
    // The first sequence is complete and goes out converted at once, while the trailing
    // "\033[48;2;" is held because it may still turn out to be a colour.
    const std::size_t n = f.feed(line.data(), line.size(), out);
    EXPECT_EQ(std::string(out, n), "    0000 \033[38;5;" + index_of(0xff0000) + "m");
    const std::string rest = "0;0;255m\u2580";
    const std::size_t m = f.feed(rest.data(), rest.size(), out);
    // The held sequence, now complete, comes out converted ahead of the new bytes.
    EXPECT_EQ(std::string(out, m), "\033[48;5;" + index_of(0x0000ff) + "m\u2580");
    // Nothing is left held, so finish writes nothing.
    EXPECT_EQ(f.finish(out), 0U);
}

// tmux 3.3's colour_find_rgb.
unsigned tmux_index(colour c)
{
    const int r = static_cast<int>((c >> 16) & 0xff);
    const int g = static_cast<int>((c >> 8) & 0xff);
    const int b = static_cast<int>(c & 0xff);
    // Maps a channel to a cube step from 0 to 5: 30 gives 0, 100 gives 1, 200 gives (200 - 35) /
    // 40 = 4, whose level is 0xd7.
    const auto to_cube = [](int v) { return v < 48 ? 0 : v < 114 ? 1 : (v - 35) / 40; };
    static const int level[] = {0, 0x5f, 0x87, 0xaf, 0xd7, 0xff};
    const int qr = to_cube(r), qg = to_cube(g), qb = to_cube(b);
    const int cr = level[qr], cg = level[qg], cb = level[qb];
    // Cube index 16 + 36r + 6g + b: 0xff0000 has steps 5, 0, 0 and gives 196.
    const auto cube = static_cast<unsigned>(16 + 36 * qr + 6 * qg + qb);
    // A colour exactly on the cube is returned without a look at the greys.
    if (cr == r && cg == g && cb == b)
        return cube;
    const int avg = (r + g + b) / 3;
    // Grey ramp step from the channel mean: a mean of 128 gives (128 - 3) / 10 = 12 and grey 128;
    // a mean above 238 takes the last step, 238.
    const int grey_idx = avg > 238 ? 23 : (avg - 3) / 10;
    const int grey = 8 + 10 * grey_idx;
    const auto dist = [&](int x, int y, int z) {
        return (x - r) * (x - r) + (y - g) * (y - g) + (z - b) * (z - b);
    };
    // The grey wins only when strictly closer by squared RGB distance; a tie goes to the cube.
    return dist(grey, grey, grey) < dist(cr, cg, cb) ? static_cast<unsigned>(232 + grey_idx) : cube;
}

TEST(Colour256, TheCubeAndTheGreysAreTheTerminalsOwn)
{
    EXPECT_EQ(colour_of_index(16), 0x000000U);
    EXPECT_EQ(colour_of_index(21), 0x0000ffU);
    EXPECT_EQ(colour_of_index(196), 0xff0000U);
    EXPECT_EQ(colour_of_index(231), 0xffffffU);
    EXPECT_EQ(colour_of_index(232), 0x080808U);
    EXPECT_EQ(colour_of_index(255), 0xeeeeeeU);
    // Each of them maps to itself, and nothing to 0-15.
    for (unsigned n = 16; n < 256; ++n) {
        const colour c = colour_of_index(n);
        // Compares colours, not indices, so the check is whether the colour drawn is the one asked
        // for.
        EXPECT_EQ(colour_of_index(nearest_index(c)), c) << n;
    }
    // The step 0x010305 changes every channel at once and samples about 254 colours across the
    // whole 24-bit range.
    for (colour c = 0; c < 0x1000000; c += 0x010305)
        EXPECT_GE(nearest_index(c), 16U);
}

std::vector<std::pair<std::string, colour_table>> every_palette()
{
    std::vector<std::pair<std::string, colour_table>> all{{"default", default_palette}};
    for (const auto& name : shipped_palettes::shipped())
        all.emplace_back(name, shipped_palettes::load(name));
    return all;
}

TEST(Colour256, CloserThanTmuxOverEveryShippedPalette)
{
    const auto palettes = every_palette();
    // Needs at least one shipped palette besides the default, or only the default would be
    // compared.
    ASSERT_GE(palettes.size(), 2U);
    for (const auto& [name, table] : palettes) {
        double ours = 0;
        double theirs = 0;
        for (const colour c : table) {
            const lab want = to_lab(c);
            const double d_ours = delta_e(want, to_lab(colour_of_index(nearest_index(c))));
            const double d_tmux = delta_e(want, to_lab(colour_of_index(tmux_index(c))));
            // No single colour may be more than 3 delta E worse than tmux's pick, though it may be
            // worse by less.
            EXPECT_LE(d_ours, d_tmux + 3) << name << std::hex << ": colour " << c;
            ours += d_ours;
            theirs += d_tmux;
        }
        // The sums become means over 256 entries, and the mean must be no worse than tmux's.
        ours /= 256;
        theirs /= 256;
        EXPECT_LE(ours, theirs) << name;
        // The means are printed even on success, so a run shows the margin between the two.
        std::printf("mean CIE76 delta E, %s: ruvo-256 %.2f, tmux %.2f\n", name.c_str(), ours,
                    theirs);
    }
}

} // namespace
} // namespace ruvo::test
