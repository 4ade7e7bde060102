// 24-bit colours as the 240 fixed colours of a 256-colour terminal: the
// 6x6x6 cube (16 to 231) and the grey ramp (232 to 255), never 0 to 15,
// whose look every theme changes.  The nearest by CIELAB distance (CIE76).
#ifndef RUVO_COLOUR256_HPP
#define RUVO_COLOUR256_HPP

#include <array>
#include <cstdint>

#include "palette.hpp"

namespace ruvo {

// The colour a 256-colour terminal shows for index n, 16 <= n <= 255.
colour colour_of_index(unsigned n);

// A colour in CIELAB (D65).
struct lab {
    double l;
    double a;
    double b;
};
lab to_lab(colour c);

// CIE76: the euclidean distance of two colours in CIELAB.
double delta_e(const lab& x, const lab& y);

// The index from 16 to 255 whose colour is nearest to c in CIELAB; of
// two as near, the lower index.
unsigned nearest_index(colour c);

// nearest_index, remembered: a dump holds the few colours of one palette,
// over and over.  Open addressing: a colour is looked for in a run of up
// to `probes` slots from its hash; where all of them hold others, the
// first is taken over.
class index_cache {
  public:
    unsigned operator()(colour c)
    {
        const std::uint32_t key = (c & 0xffffff) + 1; // 0 marks an empty slot
        const std::uint32_t home = (key * 2654435761U) >> (32 - slot_bits);
        for (std::uint32_t i = 0; i < probes; ++i) {
            slot& s = slots_[(home + i) & (slots - 1)];
            if (s.key == key)
                return s.index;
            if (s.key == 0)
                return fill(s, key);
        }
        return fill(slots_[home], key);
    }

  private:
    static constexpr std::uint32_t slot_bits = 12;
    static constexpr std::uint32_t slots = 1U << slot_bits;
    static constexpr std::uint32_t probes = 8;
    struct slot {
        std::uint32_t key = 0;
        std::uint8_t index = 0;
    };
    static unsigned fill(slot& s, std::uint32_t key)
    {
        s.key = key;
        s.index = static_cast<std::uint8_t>(nearest_index(key - 1));
        return s.index;
    }
    std::array<slot, slots> slots_{};
};

} // namespace ruvo

#endif
