// ruvo-map: a whole file, or a range of it, drawn in one pane, each pixel
// standing for a block of bytes, in ruvo's own lines.
#ifndef RUVO_MAP_CLI_HPP
#define RUVO_MAP_CLI_HPP

namespace ruvo {

// The whole program: returns the exit status, or ends the process through
// err(3) on a fatal error.
int run_map(int argc, char** argv);

} // namespace ruvo

#endif
