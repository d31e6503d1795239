#include "platform/posix/posix_process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace wrenmoor {
namespace {

// A parent may start the program as another user (the session's, from a
// service of its own): signal 0 then fails with EPERM, which proves the
// parent is there, not that it is gone.
TEST(PosixProcess, AProcessOfAnotherUserIsAliveAndAReapedOneIsNot) {
  const PosixProcess process;
  EXPECT_TRUE(process.isAlive(getpid()));

  const pid_t gone = fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  EXPECT_FALSE(process.isAlive(gone));

  if (geteuid() != 0) GTEST_SKIP() << "only root can become another user to ask about this process";
  const pid_t asker = fork();
  ASSERT_GE(asker, 0);
  if (asker == 0) {
    // As nobody, of a parent that runs as root.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    _exit(PosixProcess().isAlive(getppid()) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(asker, &status, 0), asker);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: taken for gone; 2: could not become nobody";
}

}  // namespace
}  // namespace wrenmoor
