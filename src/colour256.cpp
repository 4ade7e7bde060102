/*
 * Finds the nearest of the terminal colours 16 to 255 for any 24-bit colour. The CIELAB value of
 * each of the 240 candidates is worked out once, when all_candidates is built during static
 * initialisation. nearest_index then turns the wanted colour into Lab with the same to_lab and
 * scans every candidate by delta_e.
 */
#include "colour256.hpp"

#include <cmath>

namespace ruvo {

namespace {

// The six channel levels of the 6x6x6 cube, picked by one base-6 digit of n - 16.
constexpr unsigned cube_level[6] = {0, 95, 135, 175, 215, 255};

double linear(unsigned channel)
{
    const double v = channel / 255.0;
    // sRGB decoding of an 8-bit channel to linear light: linear up to the threshold, a 2.4 power
    // curve above it.
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double lab_f(double t)
{
    constexpr double e = 216.0 / 24389.0;
    constexpr double k = 24389.0 / 27.0;
    // CIELAB's f: a cube root above (6/29)^3, below it the straight line that joins the curve
    // there.
    return t > e ? std::cbrt(t) : (k * t + 16) / 116;
}

// The Lab of each of the 240 colours, made once, at start-up.
struct candidates {
    lab of[240];
    candidates()
    {
        for (unsigned n = 16; n < 256; ++n)
            of[n - 16] = to_lab(colour_of_index(n));
    }
};

const candidates all_candidates;

} // namespace

colour colour_of_index(unsigned n)
{
    if (n >= 232) {
        // Grey ramp: 232 gives 8 and each step adds 10, so 255 gives 238.
        const colour g = 8 + 10 * (n - 232);
        return (g << 16) | (g << 8) | g;
    }
    const unsigned i = n - 16;
    // Example: n = 196 gives i = 180, whose digits are 5, 0, 0, so the colour is 0xff0000.
    return (colour{cube_level[i / 36]} << 16) | (colour{cube_level[(i / 6) % 6]} << 8) |
           colour{cube_level[i % 6]};
}

lab to_lab(colour c)
{
    const double r = linear((c >> 16) & 0xff);
    const double g = linear((c >> 8) & 0xff);
    const double b = linear(c & 0xff);
    // sRGB to XYZ, relative to the D65 white.
    const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
    const double fx = lab_f(x);
    const double fy = lab_f(y);
    const double fz = lab_f(z);
    return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

double delta_e(const lab& x, const lab& y)
{
    const double dl = x.l - y.l;
    const double da = x.a - y.a;
    const double db = x.b - y.b;
    return std::sqrt(dl * dl + da * da + db * db);
}

unsigned nearest_index(colour c)
{
    const candidates& all = all_candidates;
    const lab want = to_lab(c);
    unsigned best = 16;
    double best_distance = delta_e(want, all.of[0]);
    for (unsigned n = 17; n < 256; ++n) {
        const double d = delta_e(want, all.of[n - 16]);
        // Strict < keeps the lower index when two distances are equal.
        if (d < best_distance) {
            best_distance = d;
            best = n;
        }
    }
    return best;
}

} // namespace ruvo
