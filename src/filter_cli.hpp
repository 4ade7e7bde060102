// ruvo-256: ruvo's output, or any text, for a terminal without 24-bit
// colour (sgr_filter.hpp), from standard input to standard output.
#ifndef RUVO_FILTER_CLI_HPP
#define RUVO_FILTER_CLI_HPP

namespace ruvo {

// The whole program: returns the exit status, or ends the process through
// err(3) on a read or write error.
int run_256(int argc, char** argv);

} // namespace ruvo

#endif
