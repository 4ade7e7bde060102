/*
 * Counts byte values over ranges of an open descriptor that the caller keeps and closes. count
 * follows a sample_plan and calls count_piece for each piece. count_piece walks a range region by
 * region, and region_at asks SEEK_DATA and SEEK_HOLE where data and holes lie, keeping the last
 * answer in region_start_ and region_. Holes add zero bytes without being read; data is read with
 * pread into the 1 MiB buffer and passed to tally.
 */
#include "map_reader.hpp"

#include <err.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ruvo {

namespace {

// Caps each pread and each tally call, so the 32-bit counters in tally cannot overflow.
constexpr std::size_t buffer_size = std::size_t{1} << 20;

// Adds the counts of n <= buffer_size bytes.  Four tables, summed at the
// end, so that runs of one value do not wait on one counter; 32 bits a
// count keep them in the first-level cache.
void tally(const unsigned char* p, std::size_t n, byte_counts& counts)
{
    static_assert(buffer_size <= UINT32_MAX);
    std::uint32_t t[4][256] = {};
    const unsigned char* const last = p + n;
    for (; last - p >= 8; p += 8) {
        std::uint64_t w = 0;
        std::memcpy(&w, p, sizeof w);
        // The low byte times 0x0101010101010101 repeats it in all eight places, so equality means
        // eight equal bytes, counted at once.
        if (w == (w & 0xff) * 0x0101010101010101U) { // one value: padding, fill
            t[0][w & 0xff] += 8;
            continue;
        }
        ++t[0][w & 0xff];
        ++t[1][(w >> 8) & 0xff];
        ++t[2][(w >> 16) & 0xff];
        ++t[3][(w >> 24) & 0xff];
        ++t[0][(w >> 32) & 0xff];
        ++t[1][(w >> 40) & 0xff];
        ++t[2][(w >> 48) & 0xff];
        ++t[3][w >> 56];
    }
    // The last bytes, fewer than eight.
    for (; p != last; ++p)
        ++t[0][*p];
    for (std::size_t v = 0; v < 256; ++v) {
        const std::uint64_t sum = std::uint64_t{t[0][v]} + t[1][v] + t[2][v] + t[3][v];
        counts[v] += sum;
    }
}

} // namespace

map_reader::map_reader(int fd, const char* name)
    : fd_(fd), name_(name), buffer_(static_cast<unsigned char*>(std::malloc(buffer_size)))
{
    if (buffer_ == nullptr)
        err(1, "%s", name_);
}

map_reader::~map_reader()
{
    std::free(buffer_);
}

map_reader::region map_reader::region_at(std::uint64_t at)
{
    // The cached region still answers any offset in [region_start_, end).
    if (at >= region_start_ && at < region_.end)
        return region_;
    region_start_ = at;
#if defined(SEEK_DATA) && defined(SEEK_HOLE)
    // Offsets beyond INT64_MAX do not fit an off_t.
    if (knows_holes_ && at <= static_cast<std::uint64_t>(INT64_MAX)) {
        const off_t data = lseek(fd_, static_cast<off_t>(at), SEEK_DATA);
        // ENXIO: no data at or after `at`.
        if (data == -1 && errno == ENXIO) { // only a hole from here to the end
            region_ = {false, UINT64_MAX};
            return region_;
        }
        // `at` lies in a hole, and data resumes at `data`.
        if (data != -1 && static_cast<std::uint64_t>(data) > at) {
            region_ = {false, static_cast<std::uint64_t>(data)};
            return region_;
        }
        if (data != -1) {
            // `at` lies in data, which runs up to the next hole.
            const off_t hole = lseek(fd_, static_cast<off_t>(at), SEEK_HOLE);
            if (hole != -1 && static_cast<std::uint64_t>(hole) > at) {
                region_ = {true, static_cast<std::uint64_t>(hole)};
                return region_;
            }
        }
        // Any other answer turns the lookups off for this reader, and every later region is data
        // to the end.
        knows_holes_ = false; // not on this file system or device: all data
    }
#endif
    region_ = {true, UINT64_MAX};
    return region_;
}

void map_reader::count_piece(std::uint64_t from, std::uint64_t length, byte_counts& counts)
{
    std::uint64_t at = from;
    const std::uint64_t end = from + length;
    while (at < end) {
        const region r = region_at(at);
        const std::uint64_t stop = std::min(r.end, end);
        if (!r.data) {
            // Bytes of a hole are counted as zeros without being read.
            counts[0] += stop - at;
            at = stop;
            continue;
        }
        while (at < stop) {
            const auto want =
                static_cast<std::size_t>(std::min<std::uint64_t>(stop - at, buffer_size));
            const ssize_t got = pread(fd_, buffer_, want, static_cast<off_t>(at));
            if (got == -1 && errno == EINTR)
                continue;
            if (got == -1)
                err(1, "(while reading) %s", name_);
            // A file shorter than expected leaves the rest of the piece uncounted.
            if (got == 0)
                return; // the file ends here
            tally(buffer_, static_cast<std::size_t>(got), counts);
            at += static_cast<std::uint64_t>(got);
        }
    }
}

void map_reader::count(std::uint64_t from, std::uint64_t length, const sample_plan& plan,
                       byte_counts& counts)
{
    if (plan.step == 0) {
        count_piece(from, length, counts);
        return;
    }
    // The k-th piece starts at from + k * step.
    for (std::uint64_t k = 0; k < plan.count; ++k)
        count_piece(from + k * plan.step, plan.piece, counts);
}

} // namespace ruvo
