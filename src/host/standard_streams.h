#pragma once

namespace wrenmoor {

// Opens /dev/null as each of standard input, output and error that the parent
// left closed: the first file this process opened would take that number, and
// commands would be read from it or events written to it. A closed input then
// reads as the end of input.
void openClosedStandardStreams();

}  // namespace wrenmoor
