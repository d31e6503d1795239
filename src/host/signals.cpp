#include "host/signals.h"

#include <signal.h>
#include <unistd.h>

#include <initializer_list>

namespace wrenmoor {
namespace {

// Signal context: only async-signal-safe calls.
void endNow(int) { _exit(0); }

}  // namespace

void endOnTerminationSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  // A file-size limit reached by a snapshot fails that write (EFBIG), and only it.
  sigaction(SIGXFSZ, &ignore, nullptr);

  struct sigaction end {};
  end.sa_handler = endNow;
  sigemptyset(&end.sa_mask);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &end, nullptr);
}

}  // namespace wrenmoor
