// Snapshots asked for as a hostile or unlucky parent would: paths that are no
// regular file, writes that fail part way, an overflowing rectangle, a stderr
// that nobody reads. Every shot is answered, no file is destroyed and nothing
// but events reaches stdout.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/outputs.h"
#include "support/png_size.h"
#include "support/scratch_dir.h"
#include "support/stage_process.h"
#include "support/xvfb.h"

namespace wrenmoor::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

std::string layersShot(const std::string& path) {
  return json{{"t", "shot"}, {"what", "layers"}, {"path", path}}.dump();
}

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

std::vector<std::string> names(const ScratchDir& dir, const std::string& sub = "") {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir / sub)) found.push_back(entry.path().filename().string());
  std::sort(found.begin(), found.end());
  return found;
}

class ShotFileTest : public testing::Test {
 protected:
  // A small screen: a thousand "layers" shots stay quick.
  static void SetUpTestSuite() {
    server_ = std::make_unique<Xvfb>(XvfbOptions{.geometry = "320x240x24", .extraArgs = {}});
  }
  static void TearDownTestSuite() { server_.reset(); }

  enum class Capture { simulated, real };
  // A stage on the screen, its panel never shown, with "ready" taken.
  static std::unique_ptr<StageProcess> started(Capture capture,
                                               StageProcess::Stderr stderrTo = StageProcess::Stderr::Kept) {
    std::vector<std::string> args{std::to_string(activeOutput(server_->connect()).output), std::to_string(getpid()),
                                  "--hidden"};
    if (capture == Capture::simulated) args.emplace_back("--fake");
    auto stage = std::make_unique<StageProcess>(args, server_->environment(), stderrTo);
    expect(*stage, "ready");
    return stage;
  }
  // A fake stage on the screen, placed, with "ready" and "playing" taken.
  static std::unique_ptr<StageProcess> playing(StageProcess::Stderr stderrTo = StageProcess::Stderr::Kept) {
    auto stage = started(Capture::simulated, stderrTo);
    EXPECT_TRUE(stage->send(R"({"t":"stage","pic":{"x":40,"y":30,"width":200,"height":150}})"));
    expect(*stage, "playing");
    // The placement follows "playing" on a later turn: a command sent after the
    // answer to this one comes after it.
    EXPECT_TRUE(stage->send(R"({"t":"shot","path":"placed"})"));
    expect(*stage, "shot");
    return stage;
  }
  static json expect(StageProcess& stage, const std::string& kind) {
    const auto event = stage.nextEvent();
    EXPECT_TRUE(event && event->value("e", "") == kind)
        << "wanted \"" << kind << "\", got " << (event ? event->dump() : "nothing");
    return event.value_or(json());
  }
  // The answer to a "layers" shot of `path`.
  static json shoot(StageProcess& stage, const std::string& path) {
    EXPECT_TRUE(stage.send(layersShot(path)));
    json answer = expect(stage, "shot");
    EXPECT_EQ(answer.value("path", ""), path);
    return answer;
  }

 private:
  static std::unique_ptr<Xvfb> server_;
};

std::unique_ptr<Xvfb> ShotFileTest::server_;

TEST_F(ShotFileTest, WhatIsNoRegularFileIsAnsweredAtOnceAndLeftAsItWas) {
  const ScratchDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "folder");
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = (dir / "socket").string();
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  const auto stage = playing();
  // /dev/stdout is the event pipe itself: PNG bytes there would break the next line.
  for (const std::string& path : {(dir / "fifo").string(), std::string("/dev/stdout"), (dir / "folder").string(),
                                  socketPath, std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    const json answer = shoot(*stage, path);
    EXPECT_EQ(answer.value("ok", true), false);
    EXPECT_TRUE(answer.contains("picture")) << answer.dump();
  }
  close(listener);
  EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
  EXPECT_TRUE(fs::is_empty(dir / "folder"));
  EXPECT_EQ(names(dir), (std::vector<std::string>{"fifo", "folder", "socket"}));
  // Still serving: a good path after them all is written.
  EXPECT_EQ(shoot(*stage, (dir / "good.png").string()).value("ok", false), true);
  EXPECT_EQ(pngSize(dir / "good.png"), (std::pair<std::uint32_t, std::uint32_t>{320, 240}));
}

// A disk that fills part way through the file, made with a file-size limit on
// the program: no small file system has to be mounted for it.
TEST_F(ShotFileTest, AWriteThatFailsKeepsTheOldFileAndLeavesNoNewOne) {
  const ScratchDir dir;
  fs::create_directory(dir / "shots");
  const fs::path kept = dir / "shots" / "kept.png";
  std::ofstream(kept, std::ios::binary) << "the old picture";
  const auto stage = playing();
  const rlimit limit{.rlim_cur = 64, .rlim_max = RLIM_INFINITY};
  ASSERT_EQ(prlimit(stage->pid(), RLIMIT_FSIZE, &limit, nullptr), 0);

  EXPECT_EQ(shoot(*stage, kept.string()).value("ok", true), false);
  EXPECT_EQ(shoot(*stage, (dir / "shots" / "new.png").string()).value("ok", true), false);
  EXPECT_EQ(contents(kept), "the old picture");
  EXPECT_EQ(names(dir, "shots"), std::vector<std::string>{"kept.png"}) << "a scratch file stayed behind";

  const rlimit none{.rlim_cur = RLIM_INFINITY, .rlim_max = RLIM_INFINITY};
  ASSERT_EQ(prlimit(stage->pid(), RLIMIT_FSIZE, &none, nullptr), 0);
  EXPECT_EQ(shoot(*stage, kept.string()).value("ok", false), true);
  EXPECT_TRUE(pngSize(kept).has_value());
}

// A shared folder as /tmp is: sticky, and everyone may write to it.
fs::path sharedFolder(const ScratchDir& dir) {
  fs::path shared = dir / "shared";
  fs::create_directory(shared);
  EXPECT_EQ(chmod(shared.c_str(), 01777), 0);
  return shared;
}

// Another user's link there would make a shot replace any file of ours they
// point it at; a link of our own there is followed as anywhere else.
TEST_F(ShotFileTest, ALinkAnotherUserPutInASharedFolderIsRefusedAndOursIsFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "a link of another user needs root to make (lchown)";
  const ScratchDir dir;
  const fs::path shared = sharedFolder(dir);
  const fs::path victim = dir / "profile";
  std::ofstream(victim) << "export EDITOR=vi\n";
  fs::create_symlink(victim, shared / "theirs.png");
  ASSERT_EQ(lchown((shared / "theirs.png").c_str(), 65534, 65534), 0);
  fs::create_symlink(dir / "ours-target.png", shared / "ours.png");

  const auto stage = playing();
  EXPECT_EQ(shoot(*stage, (shared / "theirs.png").string()).value("ok", true), false);
  // Not EXPECT_EQ: a failure would print the whole PNG that replaced it.
  EXPECT_TRUE(contents(victim) == "export EDITOR=vi\n") << "the file the link leads to was replaced";
  EXPECT_EQ(names(dir, "shared"), (std::vector<std::string>{"ours.png", "theirs.png"}));

  EXPECT_EQ(shoot(*stage, (shared / "ours.png").string()).value("ok", false), true);
  EXPECT_TRUE(fs::is_symlink(shared / "ours.png"));
  EXPECT_EQ(pngSize(dir / "ours-target.png"), (std::pair<std::uint32_t, std::uint32_t>{320, 240}));
  EXPECT_EQ(names(dir, "shared"), (std::vector<std::string>{"ours.png", "theirs.png"}));
}

// Anyone may create files in a shared folder: names made there beforehand that
// a scratch file might take make no shot fail. Here they are the names that a
// scratch name made of the pid and a count would take. Who owns them does not
// matter: an exclusive create fails on any existing name.
TEST_F(ShotFileTest, ScratchNamesTakenBeforehandMakeNoShotFail) {
  const ScratchDir dir;
  const fs::path shared = sharedFolder(dir);
  const auto stage = playing();
  const std::string prefix = ".wrenmoor-" + std::to_string(stage->pid()) + "-";
  for (int n = 0; n < 400; ++n) std::ofstream(shared / (prefix + std::to_string(n) + ".tmp")) << "taken";

  EXPECT_EQ(shoot(*stage, (shared / "shot.png").string()).value("ok", false), true);
  EXPECT_EQ(pngSize(shared / "shot.png"), (std::pair<std::uint32_t, std::uint32_t>{320, 240}));
  EXPECT_EQ(names(dir, "shared").size(), 401u) << "a scratch file stayed behind";
}

TEST_F(ShotFileTest, AnOverflowingRectangleChangesNothingAndTheShotIsAnswered) {
  const ScratchDir dir;
  const auto stage = playing();
  ASSERT_TRUE(stage->send(R"({"t":"stage","pic":{"x":0,"y":1e308,"width":600,"height":1e308}})"));
  const json answer = shoot(*stage, (dir / "layers.png").string());
  EXPECT_EQ(answer.value("ok", false), true);
  EXPECT_EQ(answer["picture"], (json{40, 30, 200, 150})) << "the rectangle moved the picture";
}

// Shots asked before the end are answered before it, whichever way it comes.
TEST_F(ShotFileTest, EveryShotIsAnsweredInOrderBeforeTheEnd) {
  const ScratchDir dir;
  for (const bool leave : {true, false}) {
    SCOPED_TRACE(leave ? "leave" : "end of stdin");
    const auto stage = playing();
    std::vector<std::string> paths;
    for (int i = 0; i < 8; ++i) {
      paths.push_back((dir / ("shot-" + std::to_string(i) + ".png")).string());
      ASSERT_TRUE(stage->send(i % 2 ? layersShot(paths.back()) : json{{"t", "shot"}, {"path", paths.back()}}.dump()));
    }
    if (leave) {
      ASSERT_TRUE(stage->send(R"({"t":"leave","now":true})"));
    } else {
      stage->closeStdin();
    }
    for (const std::string& path : paths) EXPECT_EQ(expect(*stage, "shot").value("path", ""), path);
    if (leave) expect(*stage, "gone");
    EXPECT_EQ(stage->waitExit(), ExitStatus::exited(0));
  }
}

// "playing" comes after the answers to the shots asked before it, which are
// made off the main thread: asked in one write with "stage", they come first.
TEST_F(ShotFileTest, ShotsAskedBeforePlayingAreAnsweredBeforeIt) {
  const ScratchDir dir;
  for (const Capture capture : {Capture::simulated, Capture::real}) {
    SCOPED_TRACE(capture == Capture::real ? "real capture" : "simulated capture");
    const auto stage = started(capture);
    std::string lines = R"({"t":"stage","pic":{"x":40,"y":30,"width":200,"height":150}})";
    std::vector<std::string> paths;
    for (int i = 0; i < 10; ++i) {
      paths.push_back((dir / ("before-" + std::to_string(i) + ".png")).string());
      lines += "\n" + layersShot(paths.back());
    }
    ASSERT_TRUE(stage->send(lines));
    for (const std::string& path : paths) EXPECT_EQ(expect(*stage, "shot").value("path", ""), path);
    expect(*stage, "playing");
  }
}

// A screenshot is answered when the capture has taken and written it, outside
// the order of the other shots; the end of input still waits for every one.
TEST_F(ShotFileTest, ScreenshotsAskedBeforeTheEndOfInputAreAllAnsweredAndWritten) {
  const ScratchDir dir;
  const auto capturing = started(Capture::real);
  StageProcess& stage = *capturing;
  ASSERT_TRUE(stage.send(R"({"t":"stage","pic":{"x":40,"y":30,"width":200,"height":150}})"));
  expectEvent(stage, "playing");
  // Every "what" but "layers" and "frame" asks for a screenshot.
  const std::vector<std::string> whats{"screen", "", "Layers", "FRAME", "screen"};
  std::set<std::string> asked;
  for (int i = 0; i < 10; ++i) {
    const std::string path = (dir / ("screen-" + std::to_string(i) + ".png")).string();
    ASSERT_TRUE(stage.send(json{{"t", "shot"}, {"what", whats[i % whats.size()]}, {"path", path}}.dump()));
    asked.insert(path);
  }
  stage.closeStdin();

  std::set<std::string> answered;
  for (std::size_t i = 0; i < asked.size(); ++i) {
    const json answer = expectEvent(stage, "shot");
    if (!answer.is_object()) break;
    EXPECT_EQ(answer.value("ok", false), true) << answer.dump();
    EXPECT_EQ(answer.value("why", "-"), "") << answer.dump();
    answered.insert(answer.value("path", ""));
  }
  EXPECT_EQ(answered, asked);
  EXPECT_EQ(stage.waitExit(), ExitStatus::exited(0));
  EXPECT_FALSE(stage.nextLine()) << "an event after the answers";
  for (const std::string& path : asked)
    EXPECT_EQ(pngSize(path), (std::pair<std::uint32_t, std::uint32_t>{320, 240})) << path;
}

TEST_F(ShotFileTest, AThousandFailingShotsWithStderrUnreadAreAllAnswered) {
  const auto stage = playing(StageProcess::Stderr::Unread);
  // Each failure says why on stderr, naming a long path: far more than a pipe holds.
  const std::string folder = "/nonexistent-wrenmoor/" + std::string(200, 'd') + "/" + std::string(200, 'e');
  for (int i = 0; i < 1000; ++i) {
    const std::string path = folder + "/" + std::to_string(i) + std::string(200, 'f') + ".png";
    ASSERT_TRUE(stage->send(layersShot(path))) << "shot " << i;
    const json answer = expect(*stage, "shot");
    ASSERT_EQ(answer.value("path", ""), path) << "shot " << i;
    ASSERT_EQ(answer.value("ok", true), false);
  }
  ASSERT_TRUE(stage->send(R"({"t":"leave","now":true})"));
  expect(*stage, "gone");
  EXPECT_EQ(stage->waitExit(), ExitStatus::exited(0));
}

}  // namespace
}  // namespace wrenmoor::e2e
