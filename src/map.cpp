/*
 * Holds the map's arithmetic. lay_out_map picks the cell width and the block size, and
 * plan_samples picks which bytes of a block are read. most_frequent or entropy_level turns a
 * block's counts into a colour index, and entropy_ramp, built at compile time from nine anchors,
 * gives that index its colour.
 */
#include "map.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace ruvo {

namespace {

// ceil(a / b) for b >= 1, without overflow.
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b)
{
    // Example: ceil_div(10, 4) = 2 + 1 = 3, with no a + b - 1 that could overflow.
    return a / b + (a % b != 0 ? 1 : 0);
}

// The ramp's anchors, every 32nd level and the last; the levels between
// are interpolated.
constexpr colour ramp_anchor[9] = {0x470155, 0x472d7b, 0x3d528c, 0x2b738e, 0x1f918b,
                                   0x2bae80, 0x5bc960, 0xaedc2e, 0xfce721};

constexpr colour_table make_ramp()
{
    colour_table t{};
    for (unsigned i = 0; i < 256; ++i) {
        // k is the anchor at or below level i, and levels 224 to 255 all use the last pair.
        const unsigned k = std::min(i / 32, 7U);
        const unsigned at = i - k * 32;
        // A span of 31 makes at = 31, that is level 255, land exactly on the final anchor.
        const unsigned span = k == 7 ? 31 : 32; // the last anchor is level 255
        const colour a = ramp_anchor[k];
        const colour b = ramp_anchor[k + 1];
        colour c = 0;
        for (unsigned shift = 0; shift <= 16; shift += 8) {
            const unsigned x = (a >> shift) & 0xff;
            const unsigned y = (b >> shift) & 0xff;
            // Rounded linear mix per channel: at 16 of span 32 this is (16x + 16y + 16) / 32, the
            // rounded mean of the two anchors.
            const unsigned v =
                (x * (span - std::min(at, span)) + y * std::min(at, span) + span / 2) / span;
            c |= static_cast<colour>(v) << shift;
        }
        t[i] = c;
    }
    return t;
}

} // namespace

const colour_table entropy_ramp = make_ramp();

map_layout lay_out_map(std::uint64_t size, std::uint64_t columns, std::uint64_t rows)
{
    map_layout m;
    if (columns < label_columns + 1 || rows < 2)
        return m;
    m.width = max_map_width;
    // Halves from 512: 100 columns gives 64, since 128 + 9 > 100 but 64 + 9 <= 100.
    while (m.width + label_columns > columns)
        m.width /= 2;
    // Pixels that the picture lines hold: no overflow, as rows and
    // columns are below 2^32 in any pane.
    const std::uint64_t room = std::min<std::uint64_t>(rows - 1, UINT32_MAX) * 2 * m.width;
    // Ends because room is at least 2. Example: 24 rows and width 64 give room 2944, and size
    // 10000 takes block 4, so 2500 pixels on 20 lines.
    while (ceil_div(size, m.block) > room)
        m.block *= 2;
    m.pixels = ceil_div(size, m.block);
    m.lines = ceil_div(m.pixels, 2 * m.width);
    m.line_bytes = 2 * m.width * m.block;
    return m;
}

sample_plan plan_samples(std::uint64_t length, std::uint64_t budget)
{
    // The whole block is one read, so a length of 0 gives a count of 0.
    if (length <= budget)
        return {length, length != 0 ? 1U : 0U, 0};
    sample_plan p;
    p.piece = std::min<std::uint64_t>(budget, 4096);
    p.count = budget / p.piece;
    // Example: length 100000 and budget 10000 give piece 4096, count 2 and step 50000.
    p.step = length / p.count; // >= piece, since length > count * piece
    return p;
}

unsigned most_frequent(const byte_counts& counts)
{
    unsigned best = 0;
    // Strict > keeps the lowest value on a tie, and all-zero counts leave 0.
    for (unsigned v = 1; v < 256; ++v) {
        if (counts[v] > counts[best])
            best = v;
    }
    return best;
}

unsigned entropy_level(const byte_counts& counts)
{
    const std::uint64_t total = std::accumulate(counts.begin(), counts.end(), std::uint64_t{0});
    if (total == 0)
        return 0;
    double bits = 0;
    const auto all = static_cast<double>(total);
    for (const std::uint64_t c : counts) {
        if (c != 0) {
            const auto part = static_cast<double>(c);
            // Adds p * log2(1/p) for each value present.
            bits += part / all * std::log2(all / part);
        }
    }
    // Scales 8 bits to 255: two equally frequent values give 1 bit, which is round(31.875) = 32.
    const double level = std::round(bits / 8 * 255);
    return static_cast<unsigned>(std::clamp(level, 0.0, 255.0));
}

} // namespace ruvo
