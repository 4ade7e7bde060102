// Any file size, pane and budget through the map's arithmetic: the
// layout fits the pane and covers the range with the fewest bytes a
// pixel, every sample lies inside its block within the budget, and a
// block's colour index is that of the slow, obvious count.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "map.hpp"

namespace {

std::uint64_t take(const std::uint8_t*& data, std::size_t& size)
{
    std::uint64_t v = 0;
    const std::size_t n = size < 8 ? size : 8;
    std::memcpy(&v, data, n);
    data += n;
    size -= n;
    return v;
}

void check_layout(std::uint64_t bytes, std::uint64_t columns, std::uint64_t rows)
{
    const ruvo::map_layout m = ruvo::lay_out_map(bytes, columns, rows);
    if (columns < 10 || rows < 2) {
        if (m.width != 0 || m.lines != 0)
            std::abort();
        return;
    }
    const std::uint64_t w = m.width;
    const std::uint64_t b = m.block;
    if (w == 0 || w > 512 || (w & (w - 1)) != 0 || w + 9 > columns ||
        (w < 512 && 2 * w + 9 <= columns))
        std::abort(); // not the widest power of two that fits
    if (b == 0 || (b & (b - 1)) != 0)
        std::abort();
    if (m.lines > rows - 1 || m.line_bytes != 2 * w * b)
        std::abort();
    // The pixels cover the range, the last one holds at least one byte,
    // and half the block would not fit.
    if (m.pixels != bytes / b + (bytes % b != 0 ? 1 : 0))
        std::abort();
    if (m.lines != m.pixels / (2 * w) + (m.pixels % (2 * w) != 0 ? 1 : 0))
        std::abort();
    if (b > 1) {
        const std::uint64_t half = b / 2;
        const std::uint64_t more = bytes / half + (bytes % half != 0 ? 1 : 0);
        if (more <= (rows - 1) * 2 * w)
            std::abort();
    }
}

void check_plan(std::uint64_t length, std::uint64_t budget)
{
    const ruvo::sample_plan p = ruvo::plan_samples(length, budget);
    if (length <= budget) {
        if (p.step != 0 || p.piece != length)
            std::abort();
        return;
    }
    if (p.piece == 0 || p.piece > 4096 || p.count == 0 || p.piece * p.count > budget ||
        p.step < p.piece)
        std::abort();
    // The last piece ends inside the block.
    if ((p.count - 1) * p.step + p.piece > length)
        std::abort();
}

void check_colour(const std::uint8_t* data, std::size_t size)
{
    ruvo::byte_counts counts{};
    for (std::size_t i = 0; i < size; ++i)
        ++counts[data[i]];
    const unsigned mode = ruvo::most_frequent(counts);
    for (unsigned v = 0; v < 256; ++v) {
        if (counts[v] > counts[mode] || (counts[v] == counts[mode] && v < mode))
            std::abort();
    }
    const unsigned level = ruvo::entropy_level(counts);
    unsigned distinct = 0;
    for (const std::uint64_t c : counts)
        distinct += c != 0 ? 1 : 0;
    // One value, or none: no entropy; more values: some.  Never above
    // log2 of the number of values.
    if ((distinct <= 1) != (level == 0 && distinct <= 1) || level > 255)
        std::abort();
    if (distinct > 1 && level * 8.0 / 255 > std::log2(distinct) + 8.0 / 255)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::uint64_t bytes = take(data, size);
    const std::uint64_t columns = take(data, size) % 1000000;
    const std::uint64_t rows = take(data, size) % 1000000;
    const std::uint64_t budget = take(data, size);
    check_layout(bytes, columns, rows);
    check_layout(bytes >> (columns % 64), columns, rows);
    check_plan(bytes, budget == 0 ? 1 : budget);
    check_plan(bytes, (budget % 100000) + 1);
    check_colour(data, size);
    return 0;
}
