#include "stage/file_replace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/scratch_dir.h"

namespace wrenmoor {
namespace {

namespace fs = std::filesystem;

class FileReplace : public ::testing::Test {
 protected:
  std::string path(const char* name) const { return (dir_ / name).string(); }
  static std::string contents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  static void put(const std::string& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
  // The names in the folder: no scratch file may stay behind.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_)) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }
  static std::span<const unsigned char> bytes(const std::string& text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
  }
  static mode_t modeOf(const std::string& file) {
    struct stat status {};
    EXPECT_EQ(stat(file.c_str(), &status), 0);
    return status.st_mode & 07777;
  }

  const ScratchDir scratch_{"wrenmoor-replace"};
  const fs::path& dir_ = scratch_.path();
};

TEST_F(FileReplace, ANewFileGetsTheModeTheUmaskGives) {
  const mode_t mask = umask(027);
  const std::string file = path("new.png");
  EXPECT_EQ(replaceFile(file, bytes("fresh")), std::nullopt);
  umask(mask);
  EXPECT_EQ(contents(file), "fresh");
  EXPECT_EQ(modeOf(file), 0640u);
  EXPECT_EQ(names(), std::vector<std::string>{"new.png"});
}

TEST_F(FileReplace, AnExistingFileIsReplacedWholeAndKeepsItsMode) {
  const std::string file = path("old.png");
  put(file, "old bytes that are longer than the new ones");
  ASSERT_EQ(chmod(file.c_str(), 0604), 0);
  EXPECT_EQ(replaceFile(file, bytes("new")), std::nullopt);
  EXPECT_EQ(contents(file), "new");
  EXPECT_EQ(modeOf(file), 0604u);
  EXPECT_EQ(names(), std::vector<std::string>{"old.png"});
}

TEST_F(FileReplace, ALinkIsFollowedAndStays) {
  fs::create_directory(dir_ / "real");
  put(path("real/target.png"), "old");
  fs::create_symlink("real/target.png", dir_ / "link.png");
  fs::create_symlink("real/missing.png", dir_ / "dangling.png");
  EXPECT_EQ(replaceFile(path("link.png"), bytes("through the link")), std::nullopt);
  EXPECT_EQ(replaceFile(path("dangling.png"), bytes("made at the target")), std::nullopt);
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.png"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.png"));
  EXPECT_EQ(contents(path("real/target.png")), "through the link");
  EXPECT_EQ(contents(path("real/missing.png")), "made at the target");
}

// Owners other than this process's user need root to make (lchown); CI runs
// as root.
#define REQUIRE_ROOT() \
  if (geteuid() != 0) GTEST_SKIP() << "making files of another user needs root"

// The tests that need root run as root: this process's user is uid 0.
constexpr uid_t US = 0;
constexpr uid_t NOBODY = 65534;
constexpr uid_t FOLDER_OWNER = 65533;

// One link of a chain: the folder it lies in and who owns the link.
struct Hop {
  mode_t folderMode;
  uid_t folderOwner;
  uid_t linkOwner;
};

// A link is followed as the kernel's protected-link rule would follow it: in a
// sticky folder that everyone may write to, only a link of our own or of the
// folder's owner; the rule holds at every step of a chain, whether the link
// stands for the file or for a folder on the way to it.
TEST_F(FileReplace, ALinkIsFollowedOnlyWhereTheProtectedLinkRuleAllows) {
  REQUIRE_ROOT();
  struct Case {
    const char* what;
    std::vector<Hop> hops;
    bool followed;
  };
  const Case cases[] = {
      {"another user's link in a sticky shared folder", {{01777, FOLDER_OWNER, NOBODY}}, false},
      {"our link in a sticky shared folder", {{01777, FOLDER_OWNER, US}}, true},
      {"the folder owner's link in a sticky shared folder", {{01777, FOLDER_OWNER, FOLDER_OWNER}}, true},
      {"another user's link in a shared folder without the sticky bit", {{0777, FOLDER_OWNER, NOBODY}}, true},
      {"another user's link in a sticky folder not all may write to", {{01775, FOLDER_OWNER, NOBODY}}, true},
      {"our link, then another user's in a sticky shared folder",
       {{0755, US, US}, {01777, FOLDER_OWNER, NOBODY}},
       false},
      {"our link in a sticky shared folder, then another user's in ours",
       {{01777, FOLDER_OWNER, US}, {0755, US, NOBODY}},
       true},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A missing target would be made through the link: the rule holds for both.
    for (const auto& [targetExists, asFolder] : {std::pair{true, false}, {false, false}, {true, true}, {false, true}}) {
      SCOPED_TRACE(std::string(c.what) + (targetExists ? ", to a file" : ", to nothing yet") +
                   (asFolder ? ", as a folder" : ""));
      const fs::path root = dir_ / ("case-" + std::to_string(n++));
      fs::create_directory(root);
      const fs::path target = root / "target.png";
      if (targetExists) put(target.string(), "old");
      // As the file: hop-0/shot.png -> ../hop-1/shot.png -> ../target.png.
      // As a folder: hop-0/into/into/target.png, each into -> ../hop-1, then -> ..
      fs::path shot = root / "hop-0";
      for (std::size_t i = 0; i < c.hops.size(); ++i) {
        const fs::path folder = root / ("hop-" + std::to_string(i));
        fs::create_directory(folder);
        ASSERT_EQ(chown(folder.c_str(), c.hops[i].folderOwner, 0), 0);
        ASSERT_EQ(chmod(folder.c_str(), c.hops[i].folderMode), 0);
        const bool last = i + 1 == c.hops.size();
        const std::string next = "../hop-" + std::to_string(i + 1);
        const char* link = asFolder ? "into" : "shot.png";
        fs::create_symlink(asFolder ? (last ? ".." : next) : (last ? "../target.png" : next + "/shot.png"),
                           folder / link);
        ASSERT_EQ(lchown((folder / link).c_str(), c.hops[i].linkOwner, 0), 0);
        if (asFolder) shot /= "into";
      }
      shot /= asFolder ? "target.png" : "shot.png";

      const auto why = replaceFile(shot.string(), bytes("new"));
      if (c.followed) {
        EXPECT_EQ(why, std::nullopt);
        EXPECT_EQ(contents(target.string()), "new");
      } else {
        EXPECT_NE(why, std::nullopt);
        EXPECT_EQ(fs::exists(target), targetExists);
        EXPECT_EQ(contents(target.string()), targetExists ? "old" : "");
      }
      for (std::size_t i = 0; i < c.hops.size(); ++i) {
        const fs::path folder = root / ("hop-" + std::to_string(i));
        EXPECT_TRUE(fs::is_symlink(folder / (asFolder ? "into" : "shot.png")));
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
            << "a scratch file stayed in " << folder;
      }
      EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()),
                static_cast<std::ptrdiff_t>(c.hops.size() + (c.followed || targetExists ? 1 : 0)));
    }
  }
}

// A file of another user's left open to all (0666) would hand them the
// picture if its mode were kept.
TEST_F(FileReplace, AnotherUsersFileDoesNotLendItsMode) {
  REQUIRE_ROOT();
  const std::string file = path("theirs.png");
  put(file, "old");
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  ASSERT_EQ(chown(file.c_str(), NOBODY, NOBODY), 0);
  const mode_t mask = umask(077);
  const auto why = replaceFile(file, bytes("new"));
  umask(mask);
  EXPECT_EQ(why, std::nullopt);
  EXPECT_EQ(contents(file), "new");
  EXPECT_EQ(modeOf(file), 0600u);
}

// None of these is opened: a FIFO without a reader would block for good.
TEST_F(FileReplace, WhatIsNotARegularFileIsRefusedAndLeftAlone) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder");
  fs::create_symlink(dir_ / "fifo", dir_ / "link-to-fifo");
  for (const std::string& target : {path("fifo"), path("folder"), path("folder/"), path("link-to-fifo"),
                                    std::string("/dev/null"), std::string("")}) {
    SCOPED_TRACE(target);
    EXPECT_NE(replaceFile(target, bytes("png")), std::nullopt);
  }
  EXPECT_TRUE(fs::is_fifo(dir_ / "fifo"));
  EXPECT_TRUE(fs::is_empty(dir_ / "folder"));
  EXPECT_EQ(names(), (std::vector<std::string>{"fifo", "folder", "link-to-fifo"}));
}

// A file this process's standard input, output or error leads to (say, the
// parent's log of our events, named as /dev/stdout) keeps its bytes.
TEST_F(FileReplace, TheProgramsOwnStreamIsRefusedAndLeftAlone) {
  const std::string log = path("events.log");
  put(log, "events so far");
  const int saved = dup(STDIN_FILENO);
  ASSERT_GE(saved, 0);
  const int file = open(log.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  ASSERT_EQ(dup2(file, STDIN_FILENO), STDIN_FILENO);
  close(file);
  const auto refused = replaceFile(log, bytes("PNG"));
  dup2(saved, STDIN_FILENO);
  close(saved);
  EXPECT_TRUE(refused.has_value());
  EXPECT_EQ(contents(log), "events so far");
  EXPECT_EQ(names(), std::vector<std::string>{"events.log"});
}

TEST_F(FileReplace, AFailedWriteKeepsTheOldFileAndLeavesNothingBehind) {
  const std::string file = path("kept.png");
  put(file, "the old picture");
  // A file-size limit fails the write part way (EFBIG, with SIGXFSZ ignored).
  struct sigaction ignore {
  }, before{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &before);
  rlimit limit{}, saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  limit = saved;
  limit.rlim_cur = 8;
  setrlimit(RLIMIT_FSIZE, &limit);
  const auto failed = replaceFile(file, bytes("a new picture too large for the limit"));
  const auto failedNew = replaceFile(path("new.png"), bytes("a new picture too large for the limit"));
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &before, nullptr);

  EXPECT_NE(failed, std::nullopt);
  EXPECT_NE(failedNew, std::nullopt);
  EXPECT_EQ(contents(file), "the old picture");
  EXPECT_EQ(names(), std::vector<std::string>{"kept.png"});
}

// Ended by a signal part way through the write (SIGXFSZ at a file-size
// limit), the process leaves the old file and no scratch file behind.
TEST_F(FileReplace, AProcessEndedWhileWritingLeavesNothingBehind) {
  const std::string file = path("kept.png");
  put(file, "the old picture");
  const auto writeUntilKilled = [&] {
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = 0;
    setrlimit(RLIMIT_CORE, &limit);
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 8;
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, SIG_DFL);
    replaceFile(file, bytes("a new picture too large for the limit"));
    std::_Exit(0);
  };
  EXPECT_EXIT(writeUntilKilled(), testing::KilledBySignal(SIGXFSZ), "");
  EXPECT_EQ(contents(file), "the old picture");
  EXPECT_EQ(names(), std::vector<std::string>{"kept.png"});
}

}  // namespace
}  // namespace wrenmoor
