#include "map_cli.hpp"

#include <err.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "map.hpp"
#include "map_reader.hpp"
#include "options.hpp"
#include "palette.hpp"
#include "program_name.hpp"
#include "render.hpp"
#include "visible.hpp"

namespace ruvo {

namespace {

#if defined(__GLIBC__)
constexpr char option_string[] = "+aer:";
#else
constexpr char option_string[] = "aer:";
#endif
constexpr char usage_line[] = "usage: ruvo-map [-a] [-e] [-r range] file [columns [lines]]\n";

// The usage line, and the status that goes with it.
int usage()
{
    std::fwrite(usage_line, 1, sizeof usage_line - 1, stderr);
    return 1;
}

// What a default map reads at most, whatever the file's size.
constexpr std::uint64_t read_budget = std::uint64_t{16} << 20;

// A pane's dimension as ruvo-preview takes it: a whole number above 0
// without a leading zero, 999999 at most (more digits mean that); 0 for
// anything else.
std::uint64_t pane_number(const char* text)
{
    if (text == nullptr || text[0] < '1' || text[0] > '9')
        return 0;
    std::uint64_t v = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return 0;
        if (p - text >= 6)
            v = 999999;
        else
            v = v * 10 + static_cast<std::uint64_t>(*p - '0');
    }
    return v;
}

// The first of the values that is a pane's dimension, or 0.
std::uint64_t first_number(std::initializer_list<const char*> values)
{
    for (const char* v : values) {
        const std::uint64_t n = pane_number(v);
        if (n != 0)
            return n;
    }
    return 0;
}

struct pane {
    std::uint64_t columns;
    std::uint64_t rows;
};

// The terminal's size, less a line for the prompt that follows; 0 for
// what it does not tell.
pane terminal_size()
{
    pane p{0, 0};
#if defined(TIOCGWINSZ)
    const int tty = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (tty != -1) {
        struct winsize size {};
        if (ioctl(tty, TIOCGWINSZ, &size) == 0) {
            p.columns = size.ws_col;
            p.rows = size.ws_row > 1 ? size.ws_row - 1U : 0;
        }
        (void)close(tty);
    }
#endif
    return p;
}

// The pane's size, from the first source that gives it: the arguments,
// fzf's preview variables, COLUMNS and LINES, the terminal (less a line
// for the prompt that follows), 80 by 24.  A size given as an argument
// must be one.
pane pane_size(const char* columns_arg, const char* rows_arg)
{
    for (const char* arg : {columns_arg, rows_arg}) {
        if (arg != nullptr && pane_number(arg) == 0)
            errx(1, "invalid pane size %s", shown_text(arg, STDERR_FILENO).c_str());
    }
    pane p{first_number({columns_arg, std::getenv("FZF_PREVIEW_COLUMNS"), std::getenv("COLUMNS")}),
           first_number({rows_arg, std::getenv("FZF_PREVIEW_LINES"), std::getenv("LINES")})};
    if (p.columns != 0 && p.rows != 0)
        return p;
    const pane tty = terminal_size();
    if (p.columns == 0)
        p.columns = tty.columns != 0 ? tty.columns : 80;
    if (p.rows == 0)
        p.rows = tty.rows != 0 ? tty.rows : 24;
    return p;
}

// Writes text, cut to the `left` characters that the line has room for
// (a character is a byte that does not continue a UTF-8 sequence), and
// takes what it wrote from `left`.
void put_cut(text_out& out, const char* text, std::uint64_t& left)
{
    std::size_t end = 0;
    for (; text[end] != '\0'; ++end) {
        const auto c = static_cast<unsigned char>(text[end]);
        if ((c & 0xc0) != 0x80) {
            if (left == 0)
                break;
            --left;
        }
    }
    out.put(text, end);
}

// One line in place of a map, for what cannot be mapped; status 1, so
// that a file manager that keeps previews asks again.
[[noreturn]] void say(const char* what, std::uint64_t columns)
{
    put_cut(standard_output(), what, columns);
    standard_output().put("\n", 1);
    standard_output().flush();
    std::exit(1);
}

// The input opened for pread(2), with its size; what cannot be mapped is
// said, and never waited for: nothing is opened before its type is known,
// and then without waiting.
struct opened {
    int fd;
    std::uint64_t size;
};

opened open_input(const char* path, std::uint64_t columns)
{
    struct stat st {};
    if (stat(path, &st) != 0)
        say(errno == ENOENT || errno == ENOTDIR ? "no such file" : "not readable", columns);
    if (S_ISDIR(st.st_mode))
        say("a directory", columns);
    if (S_ISFIFO(st.st_mode))
        say("a FIFO: not read, it would wait for a writer", columns);
    if (S_ISSOCK(st.st_mode))
        say("a socket: not read", columns);
    if (S_ISCHR(st.st_mode))
        say("a device: not read", columns);
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
        say("not a regular file", columns);
    int fd = -1;
    do
        fd = open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    while (fd == -1 && errno == EINTR);
    if (fd == -1)
        say("not readable", columns);
    // What was opened may not be what was looked at.
    if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)))
        say("not a regular file", columns);
    if (S_ISREG(st.st_mode))
        return {fd, static_cast<std::uint64_t>(st.st_size)};
    const off_t end = lseek(fd, 0, SEEK_END);
    if (end <= 0)
        say("a device of unknown size: not read", columns);
    return {fd, static_cast<std::uint64_t>(end)};
}

// Progress on standard error, for a run that reads every byte and lasts:
// from its second second on, a few times a second; wiped at the end.
class progress {
  public:
    explicit progress(bool wanted) : on_(wanted && isatty(STDERR_FILENO) == 1) { started_ = now(); }
    ~progress()
    {
        if (shown_)
            (void)!write(STDERR_FILENO, "\r\033[K", 4);
    }
    progress(const progress&) = delete;
    progress& operator=(const progress&) = delete;

    void at(std::uint64_t done, std::uint64_t total)
    {
        if (!on_ || total == 0)
            return;
        const double t = now();
        if (t - started_ < 1 || t - last_ < 0.2)
            return;
        last_ = t;
        char text[64];
        const int n = std::snprintf(text, sizeof text, "\rruvo-map: %3u%%",
                                    static_cast<unsigned>(done * 100 / total));
        if (n > 0)
            (void)!write(STDERR_FILENO, text, static_cast<std::size_t>(n));
        shown_ = true;
    }

  private:
    static double now()
    {
        struct timespec ts {};
        (void)clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    }
    bool on_;
    bool shown_ = false;
    double started_ = 0;
    double last_ = 0;
};

// What the map shows and how.
struct map_request {
    const char* path;
    dump_settings range; // only its range counts
    bool entropy = false;
    bool all = false;
};

// The title, cut to the pane: the name (its control characters shown
// as '?'), the size of what is mapped (and where it starts, for a range),
// the bytes of a pixel and of a line, whether the blocks were sampled.
void put_title(const map_request& r, std::uint64_t start, std::uint64_t size, const map_layout& m,
               bool sampled, std::uint64_t columns)
{
    text_out& out = standard_output();
    char* name = strdup(r.path);
    if (name == nullptr)
        err(1, "%s", "ruvo-map");
    neutralise_controls(name, name);
    put_cut(out, name, columns);
    std::free(name);
    char text[256];
    std::size_t n = 0;
    const auto add = [&](int written) {
        if (written > 0)
            n = std::min(n + static_cast<std::size_t>(written), sizeof text - 1);
    };
    add(std::snprintf(text, sizeof text, ": %" PRIu64 " bytes", size));
    if (start != 0)
        add(std::snprintf(text + n, sizeof text - n, " from 0x%" PRIx64, start));
    if (m.lines != 0)
        add(std::snprintf(text + n, sizeof text - n, ", %" PRIu64 " a pixel, %" PRIu64 " a line",
                          m.block, m.line_bytes));
    if (sampled)
        add(std::snprintf(text + n, sizeof text - n, ", sampled"));
    if (r.entropy)
        add(std::snprintf(text + n, sizeof text - n, ", entropy 0 to 8 bits, dark to bright"));
    put_cut(out, text, columns);
    out.put("\n", 1);
}

// Draws the picture lines: each pixel the colour of its block.
void draw(const map_request& r, map_reader& reader, std::uint64_t start, std::uint64_t size,
          const map_layout& m, std::uint64_t budget, const cell_strings& cells)
{
    text_out& out = standard_output();
    progress shown(r.all);
    unsigned char pixels[2 * max_map_width];
    for (std::uint64_t line = 0; line < m.lines; ++line) {
        const std::uint64_t first = line * 2 * m.width;
        const std::uint64_t n = std::min(2 * m.width, m.pixels - first);
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::uint64_t from = (first + i) * m.block;
            const std::uint64_t length = std::min(m.block, size - from);
            byte_counts counts{};
            reader.count(start + from, length, plan_samples(length, budget), counts);
            pixels[i] = static_cast<unsigned char>(r.entropy ? entropy_level(counts)
                                                             : most_frequent(counts));
            shown.at(from, size);
        }
        out.advance(render_chunk(out.room(chunk_text_max), pixels, static_cast<std::size_t>(n),
                                 start + first * m.block, m.width, cells));
    }
}

} // namespace

int run_map(int argc, char** argv)
{
    char* name = name_the_program(argc > 0 ? argv[0] : nullptr);
    if (argc == 0)
        return usage();
    argv[0] = name;
    map_request request{};
    int c = 0;
    while ((c = getopt(argc, argv, option_string)) != -1) {
        switch (c) {
        case 'a':
            request.all = true;
            break;
        case 'e':
            request.entropy = true;
            break;
        case 'r':
            set_range(optarg, request.range);
            break;
        default:
            return usage();
        }
    }
    if (optind >= argc)
        return usage();
    // More operands (lf passes the pane's position too) are left alone.
    request.path = argv[optind];
    const pane p = pane_size(optind + 1 < argc ? argv[optind + 1] : nullptr,
                             optind + 2 < argc ? argv[optind + 2] : nullptr);

    colour_table palette = default_palette;
    char* colours = load_palette_from_env(palette);
    cell_strings cells{};
    prepare_cells(request.entropy ? entropy_ramp : palette, cells);

    const opened in = open_input(request.path, p.columns);
    const auto start = std::min(static_cast<std::uint64_t>(request.range.range_start), in.size);
    const std::uint64_t end =
        request.range.range_end == -1
            ? in.size
            : std::min(static_cast<std::uint64_t>(request.range.range_end), in.size);
    const std::uint64_t size = end - start;
    const map_layout m = lay_out_map(size, p.columns, p.rows);
    const bool sampled = !request.all && size > read_budget && m.lines != 0;
    const std::uint64_t budget =
        sampled ? std::max<std::uint64_t>(read_budget / m.pixels, 1) : UINT64_MAX;

    put_title(request, start, size, m, sampled, p.columns);
    const shown_text message_name(request.path, STDERR_FILENO);
    map_reader reader(in.fd, message_name.c_str());
    draw(request, reader, start, size, m, budget, cells);
    standard_output().flush();
    (void)close(in.fd);
    std::free(colours);
    return 0;
}

} // namespace ruvo
