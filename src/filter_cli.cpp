#include "filter_cli.hpp"

#include <err.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "io.hpp"
#include "program_name.hpp"
#include "sgr_filter.hpp"

namespace ruvo {

namespace {

constexpr char usage_line[] = "usage: ruvo-256\n";

// What one read(2) asks for: its text and what the filter held back fit
// the room the output has.
constexpr std::size_t piece = text_out::max_room - sgr_filter::max_held;

// What one read brings.
char block[piece];

// Reads what standard input has now into `block`, waiting as a blocking
// read would where another program left it non-blocking.  0 at the end.
std::size_t read_now()
{
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, block, sizeof block);
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            struct pollfd p {
                STDIN_FILENO, POLLIN, 0
            };
            (void)poll(&p, 1, -1);
        } else if (errno != EINTR) {
            err(1, "(while reading) (stdin)");
        }
    }
}

} // namespace

int run_256(int argc, char** argv)
{
    (void)name_the_program(argc > 0 ? argv[0] : nullptr);
    if (argc > 1) {
        std::fprintf(stderr, "%s", usage_line);
        return 1;
    }
    static sgr_filter filter;
    text_out& out = standard_output();
    // Everything is written as soon as it is read and decided: a line that
    // came in is on the screen at once, and so is a line cut short.
    for (;;) {
        const std::size_t n = read_now();
        if (n == 0)
            break;
        out.advance(filter.feed(block, n, out.room(n + sgr_filter::max_held)));
        out.flush();
    }
    out.advance(filter.finish(out.room(sgr_filter::max_held)));
    out.flush();
    return 0;
}

} // namespace ruvo
