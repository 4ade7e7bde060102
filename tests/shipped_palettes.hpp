// The palettes in palettes/, for the tests that go through all of them.
#ifndef RUVO_TEST_SHIPPED_PALETTES_HPP
#define RUVO_TEST_SHIPPED_PALETTES_HPP

#include <string>
#include <vector>

#include "palette.hpp"

namespace ruvo::test::shipped_palettes {

// Every palette in the folder, by name: each file whose name has no dot.
std::vector<std::string> shipped();

// The file of palette `name`.
std::string path_of(const std::string& name);

// The colours of palette `name`; a palette that does not load fails the
// test that asked.
colour_table load(const std::string& name);

} // namespace ruvo::test::shipped_palettes

#endif
