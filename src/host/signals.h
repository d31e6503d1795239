#pragma once

namespace wrenmoor {

// A write to a closed standard output, or one beyond the file-size limit, fails
// as a write instead of killing the process; SIGTERM, SIGINT and SIGHUP end it at once with status 0.
void endOnTerminationSignals();

}  // namespace wrenmoor
