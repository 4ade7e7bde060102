// The filter of ruvo-256: text in which every SGR colour parameter
// "38;2;R;G;B" and "48;2;R;G;B" becomes "38;5;N" and "48;5;N", N one of
// the 240 fixed colours (colour256.hpp).  Every other byte passes as it
// is, in order: text, other parameters and sequences, and sequences that
// are broken or cut off.
#ifndef RUVO_SGR_FILTER_HPP
#define RUVO_SGR_FILTER_HPP

#include <cstddef>

#include "colour256.hpp"

namespace ruvo {

class sgr_filter {
  public:
    // The longest escape sequence held back while it is undecided; a
    // longer one passes as it is.
    static constexpr std::size_t max_held = 64;

    // Filters the next n bytes of the input into out, which has room for
    // n + max_held bytes, and returns how many it wrote: everything but
    // the start of an escape sequence that the input so far leaves
    // undecided, which comes out with the next call.
    std::size_t feed(const char* in, std::size_t n, char* out);

    // The end of the input: writes what is held, as it is, to out (room
    // for max_held bytes) and returns its length.
    std::size_t finish(char* out);

  private:
    // A whole "ESC [38;2;R;G;Bm" or "ESC [48;2;R;G;Bm" at p, below end,
    // rewritten to out, which is moved on; returns the byte after it, or
    // nullptr (nothing written) for anything else.
    const char* rewrite_colour(const char* p, const char* end, char*& out);
    // A whole SGR sequence, its colour parameters rewritten.
    char* emit_sgr(const char* seq, std::size_t length, char* out);

    char held_[max_held] = {};
    std::size_t held_n_ = 0;
    index_cache cache_;
};

} // namespace ruvo

#endif
