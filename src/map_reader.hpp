// The byte counts of a map's blocks, read from a file or block device
// with pread(2): holes of sparse files are counted as zeros and never
// read, and a block too large for the budget is judged from its samples.
#ifndef RUVO_MAP_READER_HPP
#define RUVO_MAP_READER_HPP

#include <cstddef>
#include <cstdint>

#include "map.hpp"

namespace ruvo {

class map_reader {
  public:
    // Reads descriptor fd, which `name` names in messages.
    map_reader(int fd, const char* name);
    ~map_reader();
    map_reader(const map_reader&) = delete;
    map_reader& operator=(const map_reader&) = delete;

    // Adds the counts of the bytes from `from` to `from + length` to
    // `counts`, as `plan` says to sample them (plan_samples for length).
    // Bytes past the end of the file count as nothing.  A read error
    // ends the program with "(while reading) <name>: <error>".
    void count(std::uint64_t from, std::uint64_t length, const sample_plan& plan,
               byte_counts& counts);

  private:
    // Where the data or the hole that holds `at` ends.
    struct region {
        bool data;
        std::uint64_t end;
    };
    region region_at(std::uint64_t at);
    void count_piece(std::uint64_t from, std::uint64_t length, byte_counts& counts);

    int fd_;
    const char* name_;
    [[maybe_unused]] bool knows_holes_ = true; // SEEK_DATA and SEEK_HOLE work here
    std::uint64_t region_start_ = 0;
    region region_{true, 0}; // the last region found, from region_start_
    unsigned char* buffer_;  // what one pread(2) brings
};

} // namespace ruvo

#endif
