// Any bytes through ruvo-256's filter, in pieces of any sizes: the output
// is that of a slow, obvious rewrite of the whole input at once, in which
// nothing but whole 38;2;R;G;B and 48;2;R;G;B parameters of an SGR
// sequence change.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "colour256.hpp"
#include "sgr_filter.hpp"

namespace {

bool digits(const std::string& f)
{
    if (f.empty() || f.size() > 3)
        return false;
    for (const char c : f) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// The whole input at once: each ESC [ params m of at most 64 bytes before
// its m, params of digits, ';' and ':', has its colour parameters made
// 256-colour ones; everything else is copied.
std::string obvious(const std::string& in)
{
    std::string out;
    std::size_t i = 0;
    while (i < in.size()) {
        if (in[i] != '\033' || i + 1 >= in.size() || in[i + 1] != '[') {
            out += in[i++];
            continue;
        }
        std::size_t j = i + 2;
        while (j < in.size() && j - i < 64 &&
               ((in[j] >= '0' && in[j] <= '9') || in[j] == ';' || in[j] == ':'))
            ++j;
        if (j - i >= 64 || j >= in.size() || in[j] != 'm') {
            out.append(in, i, j - i);
            i = j;
            continue;
        }
        std::vector<std::string> fields(1);
        for (std::size_t k = i + 2; k < j; ++k) {
            if (in[k] == ';')
                fields.emplace_back();
            else
                fields.back() += in[k];
        }
        std::string params;
        for (std::size_t k = 0; k < fields.size();) {
            if (k != 0)
                params += ';';
            if (digits(fields[k]) && (std::stoi(fields[k]) == 38 || std::stoi(fields[k]) == 48) &&
                k + 4 < fields.size() && digits(fields[k + 1]) && std::stoi(fields[k + 1]) == 2 &&
                digits(fields[k + 2]) && digits(fields[k + 3]) && digits(fields[k + 4]) &&
                std::stoi(fields[k + 2]) <= 255 && std::stoi(fields[k + 3]) <= 255 &&
                std::stoi(fields[k + 4]) <= 255) {
                const auto c = static_cast<ruvo::colour>((std::stoi(fields[k + 2]) << 16) |
                                                         (std::stoi(fields[k + 3]) << 8) |
                                                         std::stoi(fields[k + 4]));
                params += fields[k] + ";5;" + std::to_string(ruvo::nearest_index(c));
                k += 5;
            } else {
                params += fields[k++];
            }
        }
        out += "\033[" + params + "m";
        i = j + 1;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses the pieces' sizes; the rest is the input.
    const unsigned step = data[0] % 17 + 1;
    const std::string in(reinterpret_cast<const char*>(data) + 1, size - 1);
    ruvo::sgr_filter filter;
    std::string out;
    std::vector<char> room(in.size() + ruvo::sgr_filter::max_held + 1);
    for (std::size_t at = 0; at < in.size();) {
        const std::size_t n = std::min<std::size_t>(step + at % 5, in.size() - at);
        out.append(room.data(), filter.feed(in.data() + at, n, room.data()));
        at += n;
    }
    out.append(room.data(), filter.finish(room.data()));
    if (out != obvious(in))
        std::abort();
    return 0;
}
