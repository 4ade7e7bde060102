#include "sgr_filter.hpp"

#include <cstdint>
#include <cstring>

namespace ruvo {

namespace {

constexpr char esc = '\033';

enum class kind {
    more, // undecided: the input ends inside what may be a sequence
    pass, // bytes that pass as they are
    sgr,  // a whole SGR sequence, ESC [ parameters m
};

struct verdict {
    kind what;
    std::size_t length;
};

bool is_parameter(char c)
{
    return (c >= '0' && c <= '9') || c == ';' || c == ':';
}

// What the bytes from an ESC (avail of them) begin.
verdict classify(const char* p, std::size_t avail)
{
    if (avail < 2)
        return {kind::more, 0};
    if (p[1] != '[')
        return {kind::pass, 1}; // the ESC alone; what follows is read anew
    std::size_t i = 2;
    while (i < avail && i < sgr_filter::max_held && is_parameter(p[i]))
        ++i;
    if (i == sgr_filter::max_held)
        return {kind::pass, i}; // too long to be ours
    if (i == avail)
        return {kind::more, 0};
    const auto c = static_cast<unsigned char>(p[i]);
    if (c == 'm')
        return {kind::sgr, i + 1};
    if (c >= 0x40 && c <= 0x7e)
        return {kind::pass, i + 1}; // another whole sequence
    return {kind::pass, i};         // broken: the parameters pass, the rest is read anew
}

// The value of a field of decimal digits alone, at most 999; -1 for
// anything else (empty, a colon, too long).
int field_value(const char* p, std::size_t n)
{
    if (n == 0 || n > 3)
        return -1;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return -1;
        v = v * 10 + (p[i] - '0');
    }
    return v;
}

// Reads 1 to 3 decimal digits at p (below end) into v, up to 255;
// returns the byte after them, or nullptr.
const char* channel(const char* p, const char* end, unsigned& v)
{
    v = 0;
    const char* const first = p;
    while (p != end && *p >= '0' && *p <= '9' && p - first < 3) {
        v = v * 10 + static_cast<unsigned>(*p - '0');
        ++p;
    }
    return p != first && v <= 255 ? p : nullptr;
}

// Writes n (below 1000) in decimal.
char* put_number(char* out, unsigned n)
{
    if (n >= 100)
        *out++ = static_cast<char>('0' + n / 100);
    if (n >= 10)
        *out++ = static_cast<char>('0' + n / 10 % 10);
    *out++ = static_cast<char>('0' + n % 10);
    return out;
}

} // namespace

const char* sgr_filter::rewrite_colour(const char* p, const char* end, char*& out)
{
    // "\033[38;2;" or "\033[48;2;", three channels, "m": the sequences that
    // ruvo writes, and nearly every sequence of its output.
    if (end - p < 13 || p[1] != '[' || (p[2] != '3' && p[2] != '4') || p[3] != '8' || p[4] != ';' ||
        p[5] != '2' || p[6] != ';')
        return nullptr;
    unsigned r = 0;
    unsigned g = 0;
    unsigned b = 0;
    const char* q = channel(p + 7, end, r);
    if (q == nullptr || q == end || *q != ';' || (q = channel(q + 1, end, g)) == nullptr ||
        q == end || *q != ';' || (q = channel(q + 1, end, b)) == nullptr || q == end || *q != 'm')
        return nullptr;
    const unsigned n = cache_((colour{r} << 16) | (colour{g} << 8) | colour{b});
    char* o = out;
    std::memcpy(o, p, 4); // ESC [ 3 8 or ESC [ 4 8
    o[4] = ';';
    o[5] = '5';
    o[6] = ';';
    o = put_number(o + 7, n);
    *o++ = 'm';
    out = o;
    return q + 1;
}

char* sgr_filter::emit_sgr(const char* seq, std::size_t length, char* out)
{
    // The fields between "ESC [" and "m", split at ';'.
    constexpr std::size_t max_fields = max_held;
    const char* start[max_fields];
    std::size_t size[max_fields];
    std::size_t fields = 0;
    const char* p = seq + 2;
    const char* const end = seq + length - 1;
    for (;;) {
        const void* found = std::memchr(p, ';', static_cast<std::size_t>(end - p));
        const char* stop = found != nullptr ? static_cast<const char*>(found) : end;
        start[fields] = p;
        size[fields] = static_cast<std::size_t>(stop - p);
        ++fields;
        if (stop == end)
            break;
        p = stop + 1;
    }
    *out++ = esc;
    *out++ = '[';
    for (std::size_t k = 0; k < fields;) {
        if (k != 0)
            *out++ = ';';
        const int what = field_value(start[k], size[k]);
        if ((what == 38 || what == 48) && k + 4 < fields &&
            field_value(start[k + 1], size[k + 1]) == 2) {
            const int r = field_value(start[k + 2], size[k + 2]);
            const int g = field_value(start[k + 3], size[k + 3]);
            const int b = field_value(start[k + 4], size[k + 4]);
            if (r >= 0 && r <= 255 && g >= 0 && g <= 255 && b >= 0 && b <= 255) {
                const unsigned n = cache_((static_cast<colour>(r) << 16) |
                                          (static_cast<colour>(g) << 8) | static_cast<colour>(b));
                std::memcpy(out, start[k], size[k]);
                out += size[k];
                *out++ = ';';
                *out++ = '5';
                *out++ = ';';
                out = put_number(out, n);
                k += 5;
                continue;
            }
        }
        std::memcpy(out, start[k], size[k]);
        out += size[k];
        ++k;
    }
    *out++ = 'm';
    return out;
}

std::size_t sgr_filter::feed(const char* in, std::size_t n, char* out)
{
    char* o = out;
    std::size_t used = 0;
    // A sequence begun in an earlier piece: taken a byte at a time until
    // it is decided.  The bytes that decided it and are not part of it
    // are read anew below.
    while (held_n_ != 0) {
        const verdict v = classify(held_, held_n_);
        if (v.what == kind::more) {
            if (used == n)
                return static_cast<std::size_t>(o - out);
            held_[held_n_++] = in[used++];
            continue;
        }
        if (v.what == kind::sgr) {
            o = emit_sgr(held_, v.length, o);
        } else {
            std::memcpy(o, held_, v.length);
            o += v.length;
        }
        used -= held_n_ - v.length; // only bytes of this piece come after it
        held_n_ = 0;
    }
    while (used < n) {
        if (in[used] == esc) {
            const char* after = rewrite_colour(in + used, in + n, o);
            if (after != nullptr) {
                used = static_cast<std::size_t>(after - in);
                continue;
            }
        }
        const void* found = std::memchr(in + used, esc, n - used);
        const std::size_t at =
            found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - in) : n;
        if (at != used) { // text up to the next ESC, which the top takes
            std::memcpy(o, in + used, at - used);
            o += at - used;
            used = at;
            continue;
        }
        const verdict v = classify(in + used, n - used);
        if (v.what == kind::more) {
            held_n_ = n - used;
            std::memcpy(held_, in + used, held_n_);
            break;
        }
        if (v.what == kind::sgr) {
            o = emit_sgr(in + used, v.length, o);
        } else {
            std::memcpy(o, in + used, v.length);
            o += v.length;
        }
        used += v.length;
    }
    return static_cast<std::size_t>(o - out);
}

std::size_t sgr_filter::finish(char* out)
{
    const std::size_t n = held_n_;
    std::memcpy(out, held_, n);
    held_n_ = 0;
    return n;
}

} // namespace ruvo
