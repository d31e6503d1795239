#include "stage/file_replace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace wrenmoor {
namespace {

namespace fs = std::filesystem;

class FileReplace : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "wrenmoor-replace-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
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

  fs::path dir_;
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

}  // namespace
}  // namespace wrenmoor
