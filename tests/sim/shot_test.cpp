#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "capture_harness.h"
#include "layers/surface.h"
#include "platform/sim/sim_surface.h"

namespace wrenmoor {
namespace {

class Shot : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("wrenmoor-shot-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }

  static CairoSurface read(const std::string& file) {
    CairoSurface image(cairo_image_surface_create_from_png(file.c_str()));
    EXPECT_EQ(cairo_surface_status(image.get()), CAIRO_STATUS_SUCCESS) << file;
    return image;
  }

  std::filesystem::path dir_;
};

TEST_F(Shot, LayersWritesTheStageAtOnePixelAPointWithItsModelValues) {
  CommandHarness h({{StageHarness::DISPLAY, {0, 0, 400, 300}, 2}});
  h.playing(R"({"x":20,"y":30,"width":200,"height":100})");
  h.send(R"({"t":"pointer","on":true,"x":300,"y":200})");
  const std::string file = path("layers.png");
  h.send(R"({"t":"shot","what":"layers","path":")" + file + "\"}");
  // Model values: the move has only just begun, yet the answer gives its end.
  EXPECT_EQ(h.events().back(),
            nlohmann::json::parse(R"({"e":"shot","path":")" + file +
                                  R"(","ok":true,"picture":[20,30,200,100],"night":1,"pointer":true})"));
  const CairoSurface image = read(file);
  EXPECT_EQ(cairo_image_surface_get_width(image.get()), 400);
  EXPECT_EQ(cairo_image_surface_get_height(image.get()), 300);
}

TEST_F(Shot, LayersIntoAMissingFolderStillCarriesTheLayerValues) {
  CommandHarness h;
  h.begin();
  const std::string file = path("missing/layers.png");
  h.send(R"({"t":"shot","what":"layers","path":")" + file + "\"}");
  EXPECT_EQ(h.events().back(),
            nlohmann::json::parse(R"({"e":"shot","path":")" + file +
                                  R"(","ok":false,"picture":[0,0,1920,1080],"night":0,"pointer":false})"));
}

// A display wider than any image can be: no image, so no file and no layer values.
TEST_F(Shot, LayersOfADisplayTooLargeForAnImageAnswersContext) {
  CommandHarness h({{StageHarness::DISPLAY, {0, 0, 40000, 30}, 1}});
  h.begin();
  const std::string file = path("huge.png");
  h.send(R"({"t":"shot","what":"layers","path":")" + file + "\"}");
  EXPECT_EQ(h.events().back(),
            nlohmann::json::parse(R"({"e":"shot","path":")" + file + R"(","ok":false,"why":"context"})"));
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(Shot, FrameWritesTheLatestCapturedFrame) {
  CommandHarness h;
  Stage& stage = playingCapture(h);
  h.sim.capture().latestStream()->deliver(completeFrame({80, 40}));
  h.sim.queue().runUntilIdle();
  const std::string file = path("frame.png");
  h.send(R"({"t":"shot","path":")" + file + "\"}");
  const auto answer = h.events().back();
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["frames"], 2);
  EXPECT_EQ(answer["excluded"], nlohmann::json::array({raw(SimWindows::DEFAULT_PANEL_NUMBER)}));
  EXPECT_EQ(stage.frames(), 2);
  const CairoSurface image = read(file);
  EXPECT_EQ(cairo_image_surface_get_width(image.get()), 80);
}

// The windows a "frame" answer lists are those left out of the frame written,
// as the service says, not those of a filter asked for after it.
TEST_F(Shot, FrameListsWhatItsOwnFilterLeftOut) {
  CommandHarness h;
  playingCapture(h);
  Sample sample = completeFrame();
  sample.excluded = {SimWindows::DEFAULT_PANEL_NUMBER, WindowId{90}};
  h.sim.capture().latestStream()->deliver(std::move(sample));
  h.sim.queue().runUntilIdle();
  h.sim.capture().script().content->windows.push_back({WindowId{91}, 1, 0});
  h.send(R"({"t":"stage","pic":{"x":100,"y":100,"width":640,"height":360},"exclude":[91]})");
  h.send(R"({"t":"shot","path":")" + path("frame.png") + "\"}");
  EXPECT_EQ(h.events().back()["excluded"], nlohmann::json::array({raw(SimWindows::DEFAULT_PANEL_NUMBER), 90}));
}

// A frame that brings the surface the picture already shows (a live scene)
// costs the main thread nothing where it arrives, yet a "frame" answer counts
// it and lists what it left out, and so does the next frame shown.
TEST_F(Shot, FramesOfTheShownSurfaceAreHeldAndStillCounted) {
  CommandHarness h;
  Stage& stage = playingCapture(h);
  SimStream& stream = *h.sim.capture().latestStream();
  const SurfaceRef live = makeSimSurface({64, 36}, {0, 0, 1, 1});
  const auto frameOf = [&](const SurfaceRef& surface, std::uint32_t left) {
    return Sample{Sample::Type::Screen, true, 0, surface, std::vector<WindowId>{WindowId{left}}};
  };
  // Frames that come while others are on their way are all shown, in order:
  // the third comes after the first is shown and before the second is.
  stream.deliver(frameOf(live, 90));
  h.sim.queue().post([&] { stream.deliver(frameOf(live, 92)); });
  stream.deliver(frameOf(live, 91));
  h.sim.queue().runUntilIdle();
  EXPECT_EQ(stage.frames(), 4);
  EXPECT_EQ(stage.lastExcluded(), std::vector<WindowId>{WindowId{92}});

  stream.deliver(frameOf(live, 93));
  stream.deliver(frameOf(live, 94));
  EXPECT_FALSE(h.sim.queue().runUntilIdle()) << "a frame of the shown surface posts nothing";
  h.send(R"({"t":"shot","path":")" + path("frame.png") + "\"}");
  EXPECT_EQ(h.events().back()["frames"], 6);
  EXPECT_EQ(h.events().back()["excluded"], nlohmann::json::array({94}));

  stream.deliver(frameOf(live, 95));
  const SurfaceRef next = makeSimSurface({64, 36}, {1, 0, 0, 1});
  stream.deliver(frameOf(next, 96));
  h.sim.queue().runUntilIdle();
  EXPECT_EQ(stage.frames(), 8);
  EXPECT_EQ(stage.lastExcluded(), std::vector<WindowId>{WindowId{96}}) << "the held frame came before the one shown";
  EXPECT_EQ(stage.picture().contents(), next);
}

TEST_F(Shot, AnswersWithoutAFileWhereThereIsNothingToWrite) {
  struct Case {
    const char* command;
    const char* answer;  // empty: no answer at all
  };
  CommandHarness h;
  h.playing();
  const std::vector<Case> cases{
      {R"({"t":"shot","what":"layers"})", ""},
      {R"({"t":"shot","path":"","what":"layers"})", ""},
      {R"({"t":"shot","path":"/x.png"})", R"({"e":"shot","path":"/x.png","ok":false,"why":"no-frame"})"},
      {R"({"t":"shot","path":"/x.png","what":"Frame"})",
       R"({"e":"shot","path":"/x.png","ok":false,"why":"unavailable"})"},
      {R"({"t":"shot","path":"/x.png","what":""})", R"({"e":"shot","path":"/x.png","ok":false,"why":"unavailable"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const size_t before = h.events().size();
    h.send(c.command);
    const auto events = h.events();
    if (*c.answer == '\0') {
      EXPECT_EQ(events.size(), before);
    } else {
      ASSERT_EQ(events.size(), before + 1);
      EXPECT_EQ(events.back(), nlohmann::json::parse(c.answer));
    }
  }
}

TEST_F(Shot, AScreenshotAnswersFromTheServiceWithTheWholeDisplay) {
  CommandHarness h({{StageHarness::DISPLAY, {0, 0, 1000, 500}, 1.5}});
  playingCapture(h);
  const std::string file = path("screen.png");
  h.send(R"({"t":"shot","path":")" + file + R"(","what":"screen"})");
  h.send(R"({"t":"shot","path":")" + file + R"(","what":"screen"})");
  ASSERT_EQ(h.sim.capture().screenshotRequests().size(), 2u);
  const auto& request = h.sim.capture().screenshotRequests()[0];
  EXPECT_EQ(request.configuration.size, (PixelSize{1500, 750}));
  EXPECT_TRUE(request.configuration.showsCursor);
  EXPECT_TRUE(request.filter.excluded.empty()) << "the panel shows in a screenshot";
  EXPECT_EQ(h.kinds().back(), "playing") << "answered only when the service answers";

  h.sim.capture().answerScreenshot(makeSimSurface({1500, 750}, {1, 0, 0, 1}));
  h.sim.capture().answerScreenshot(nullptr, CaptureError{-3801});
  h.settle();
  const auto events = h.events();
  EXPECT_EQ(events[events.size() - 2],
            nlohmann::json::parse(R"({"e":"shot","path":")" + file + R"(","ok":true,"why":""})"));
  EXPECT_EQ(events.back(), nlohmann::json::parse(R"({"e":"shot","path":")" + file + R"(","ok":false,"why":"-3801"})"));
  EXPECT_EQ(cairo_image_surface_get_width(read(file).get()), 1500);
}

enum class Ending { leave, endOfInput };

struct EndingCase {
  const char* name;
  Ending ending;
  double waitBegins;  // seconds from the end's start to the end's wait for shots
};

// The end as the parent starts it: a "leave" that does not move the picture
// back, or the end of its input.
void beginTheEnd(CommandHarness& h, Ending ending) {
  if (ending == Ending::leave)
    h.send(R"({"t":"leave","now":true})");
  else
    h.stage->endOfInput();
}

const EndingCase ENDINGS[] = {{"leave", Ending::leave, 0.26}, {"end of input", Ending::endOfInput, 0}};

// Screenshots are answered as the service completes them and hold back no
// other answer; the end waits for every one asked before it.
TEST_F(Shot, ScreenshotsAskedBeforeTheEndAreAnsweredBeforeIt) {
  for (const EndingCase& c : ENDINGS) {
    SCOPED_TRACE(c.name);
    CommandHarness h({{StageHarness::DISPLAY, {0, 0, 40, 30}, 1}});
    playingCapture(h);
    std::vector<std::string> screenshots;
    for (int i = 0; i < 10; ++i) {
      screenshots.push_back(path(("screen-" + std::to_string(i) + ".png").c_str()));
      h.send(R"({"t":"shot","what":"screen","path":")" + screenshots.back() + "\"}");
    }
    const std::string layers = path("layers.png");
    h.send(R"({"t":"shot","what":"layers","path":")" + layers + "\"}");
    EXPECT_EQ(h.events().back()["path"], layers) << "held screenshots held back a \"layers\" answer";
    const size_t before = h.events().size();

    beginTheEnd(h, c.ending);
    h.advance(1);
    EXPECT_FALSE(h.exitStatus()) << "ended with screenshots owed";
    EXPECT_EQ(h.events().size(), before);
    for (size_t i = 0; i < screenshots.size(); ++i) {
      h.sim.capture().answerScreenshot(makeSimSurface({40, 30}, {0, 1, 0, 1}));
      h.settle();
    }
    h.advance(1);

    const auto events = h.events();
    ASSERT_EQ(events.size(), before + screenshots.size() + (c.ending == Ending::leave ? 1 : 0));
    for (size_t i = 0; i < screenshots.size(); ++i)
      EXPECT_EQ(events[before + i],
                nlohmann::json::parse(R"({"e":"shot","path":")" + screenshots[i] + R"(","ok":true,"why":""})"));
    if (c.ending == Ending::leave) {
      EXPECT_EQ(events.back()["e"], "gone");
    }
    EXPECT_EQ(h.exitStatus(), 0);
    EXPECT_TRUE(h.sim.process().laterExits().empty());
    for (const std::string& file : screenshots) EXPECT_EQ(cairo_image_surface_get_width(read(file).get()), 40);
  }
}

// A service that never answers holds the end for one bound, not longer: the
// screenshot is then answered as one that gave no image, and what the service
// gives later is neither written nor said.
TEST_F(Shot, AScreenshotNeverTakenHoldsTheEndForOneBound) {
  for (const EndingCase& c : ENDINGS) {
    SCOPED_TRACE(c.name);
    CommandHarness h({{StageHarness::DISPLAY, {0, 0, 40, 30}, 1}});
    playingCapture(h);
    const std::string screen = path("never.png");
    const std::string frame = path("frame.png");
    h.send(R"({"t":"shot","what":"screen","path":")" + screen + "\"}");
    h.send(R"({"t":"shot","path":")" + frame + "\"}");
    EXPECT_EQ(h.events().back()["path"], frame);
    const double began = h.now();

    beginTheEnd(h, c.ending);
    const double bound = c.waitBegins + ShotWriter::ANSWER_BOUND.count();
    h.advance(bound - 0.001);
    EXPECT_FALSE(h.exitStatus());
    EXPECT_EQ(h.events().back()["path"], frame);
    h.advance(1);

    auto events = h.events();
    if (c.ending == Ending::leave) {
      EXPECT_EQ(events.back()["e"], "gone");
      events.pop_back();
    }
    EXPECT_EQ(events.back(), nlohmann::json::parse(R"({"e":"shot","path":")" + screen + R"(","ok":false,"why":""})"));
    EXPECT_EQ(h.exitStatus(), 0);
    // Leaving, the capture is then stopped, and its stop never confirmed: 0.6 s more.
    EXPECT_NEAR(*h.exitAfter(began), bound + (c.ending == Ending::leave ? 0.6 : 0), 1e-9);

    const size_t said = h.events().size();
    h.sim.capture().answerScreenshot(makeSimSurface({40, 30}, {0, 1, 0, 1}));
    h.stage->waitForShotWriter();
    EXPECT_EQ(h.events().size(), said);
    EXPECT_FALSE(std::filesystem::exists(screen));
  }
}

}  // namespace
}  // namespace wrenmoor
