// ruvo-map: the whole file at a glance (src/map_cli.hpp).
#include "map_cli.hpp"

int main(int argc, char** argv)
{
    return ruvo::run_map(argc, argv);
}
