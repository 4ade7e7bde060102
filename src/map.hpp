// The map of a whole byte range in one pane: how many bytes a pixel
// stands for, where each pixel's block lies, which bytes of a block are
// read when not all of them can be, and the colour index that a block's
// byte counts give.  Pure arithmetic, safe for any caller.
#ifndef RUVO_MAP_HPP
#define RUVO_MAP_HPP

#include <array>
#include <cstddef>
#include <cstdint>

#include "palette.hpp"

namespace ruvo {

// A label and at least one cell take this many columns.
inline constexpr std::uint64_t label_columns = 9;
// The widest row of a map, in cells.
inline constexpr std::uint64_t max_map_width = 512;

// How a range of `size` bytes fits a pane.
struct map_layout {
    std::uint64_t width = 0;      // W: cells a line, a power of two up to 512; 0: no picture
    std::uint64_t block = 1;      // B: bytes a pixel, a power of two
    std::uint64_t pixels = 0;     // ceil(size / B)
    std::uint64_t lines = 0;      // picture lines: ceil(pixels / 2W)
    std::uint64_t line_bytes = 0; // 2WB: the bytes one line covers
};

// The layout of `size` bytes in a pane of `columns` by `rows`: the first
// row is the title, the rest hold the picture.  W is the largest power of
// two up to 512 with W + 9 <= columns; B the smallest power of two that
// fits the range into rows - 1 lines.  A pane without room for one cell
// or one picture line has width 0 and no lines.
map_layout lay_out_map(std::uint64_t size, std::uint64_t columns, std::uint64_t rows);

// Where the bytes of one block are read from: `count` pieces of `piece`
// bytes each, the k-th at block start + k * `step`.  All of a block is one
// piece (step 0) where the budget allows.
struct sample_plan {
    std::uint64_t piece = 0;
    std::uint64_t count = 0;
    std::uint64_t step = 0;
};

// The reads for a block of `length` bytes when every block may read
// `budget` bytes at most: the whole block where it fits, else pieces of
// at most 4 KiB spread evenly over it.  budget >= 1.
sample_plan plan_samples(std::uint64_t length, std::uint64_t budget);

// How many bytes of each value a block (or what was read of it) holds.
using byte_counts = std::array<std::uint64_t, 256>;

// The most frequent byte value, the lowest one on a tie; 0 for no bytes.
unsigned most_frequent(const byte_counts& counts);

// The Shannon entropy of the counts, 0 to 8 bits a byte, as a level from
// 0 (none: one value only, or no bytes) to 255 (8 bits: every value
// equally often).
unsigned entropy_level(const byte_counts& counts);

// The dark-to-bright ramp that entropy levels are drawn in: from a dark
// blue-violet through teal and green to yellow, its lightness rising
// steadily, so that it reads the same with colour blindness.
extern const colour_table entropy_ramp;

} // namespace ruvo

#endif
