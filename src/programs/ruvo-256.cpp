// ruvo-256: 24-bit colour as the 240 fixed colours (src/filter_cli.hpp).
#include "filter_cli.hpp"

int main(int argc, char** argv)
{
    return ruvo::run_256(argc, argv);
}
