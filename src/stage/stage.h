#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>

#include "host/command.h"
#include "host/command_line.h"
#include "host/event_writer.h"
#include "layers/layer_tree.h"
#include "platform/capture_service.h"
#include "platform/platform.h"
#include "stage/held_frames.h"
#include "stage/shot_writer.h"
#include "stage/stage_layers.h"

namespace wrenmoor {

// The one object that owns what is shown on the display: the panel, its layers,
// the capture stream and the run state. Main thread only; it lives until exit.
class Stage : public StreamOutput, public StreamDelegate {
 public:
  // Builds the panel (unmapped) and the layer tree, then says "ready" with the
  // panel's number. Returns null when the panel cannot be made.
  static std::unique_ptr<Stage> create(Platform& platform, const Options& options, WindowLevel stageLevel,
                                       EventWriter& out, const ScreenInfo& screen);

  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  // Carries out one command from the parent.
  void handle(Command command);

  // Takes the stage down: the pointer hides, a playing picture returns over the
  // whole display (unless `now` or reduced motion), picture and dimming fade
  // out, then the process ends with "gone". Does nothing while leaving or ended.
  void leave(bool now);
  // The one way out through the stage: stops its timers, orders the panel out,
  // lets every shot asked so far be answered (a few seconds at most), says
  // `word` as the last event, stops the stream and ends the process with
  // `code`. Only the first call does anything.
  void finish(int code, const Event& word);
  // The parent's input has ended: the process ends with status 0 and no event
  // once every shot asked has been answered (a few seconds at most), unless
  // the stage has ended already and ends the process its own way.
  void endOfInput();
  // Ends the process with {"e":"failed","why":word} (cut to 60 characters) and
  // status 3, unless the stage has ended already.
  void fail(std::string_view word);

  // Any thread. The capture stream stopped with an error.
  void didStop(CaptureError error) override;
  // Delivery thread. Passes a complete frame on to `show`.
  void didOutput(Sample sample) override;

  // Begins the capture of the display (the simulated one under --fake).
  void start();
  // How the picture gets to its place.
  enum class Motion { Animated, AtOnce };
  // Moves the picture into `pic` and fades the dimming in; only while playing
  // and not leaving. Reduced motion makes every move happen at once.
  void place(Motion motion);
  // Shows, moves or hides the pointer arrow.
  void pointer(const PointerCommand& command);
  // Writes a PNG of the composed layers ("layers"), of the latest frame
  // ("frame") or of a fresh screenshot (any other text), and answers "shot".
  // An empty path does nothing. Here it only takes the values it needs (a
  // snapshot of the layers for "layers"); reading back, drawing, encoding and
  // writing happen on the shot writer's thread. "layers" and "frame" answers
  // come in the order asked, a screenshot's as soon as the service has
  // delivered it and it is written.
  void shot(const std::string& path, const std::string& what);
  // Returns once the shot writer's thread has nothing queued or running; work
  // it hands back to the main queue is left there (a test's way to let it catch up).
  void waitForShotWriter() { shots_.waitIdle(); }

  // The first frame is on the picture: shows the panel, says "playing" and
  // hands over to the placement.
  void first();
  // Puts a captured frame on the picture and counts it; `excluded`: the
  // windows its filter left out, when the service says.
  void show(const SurfaceRef& surface, std::optional<std::vector<WindowId>> excluded);
  // Plays the simulated picture in place of a capture.
  void fakeStart();

  // The content's windows the capture leaves out, in the content's order: the
  // panel, the windows the parent named, and windows of this process or the
  // parent at or above the stage level.
  std::vector<CaptureWindow> wanted(const ShareableContent& content) const;
  // The filter for `list` (what `wanted` chose): those windows, then every
  // window the parent named that the content did not list, so that a named
  // window stays out of the picture whenever it comes to exist or be listed.
  ContentFilter filterFor(const std::vector<CaptureWindow>& list) const;
  // The capture size for the current `pic`: even pixels, 2 at least, never
  // beyond the display's own pixel size.
  Size pixelSize() const;
  // A stream configuration sized by `pixelSize`; remembers the size in `cfgSize`.
  StreamConfiguration config();
  // Gives the stream a new configuration when the size in pixels changed.
  void reconfigure();
  // Asks for fresh content and updates the stream's filter when the windows to
  // leave out changed.
  void refilter();
  // Checks once a second for own or parent windows at the stage level that the
  // capture does not yet leave out.
  void watchOwn();
  // On-screen windows of this process or the parent at or above the stage level.
  std::set<WindowId> ownWindowsNow() const;

  // A rectangle in display points with a top-left origin, as the root layer's
  // coordinates (bottom-left origin) give it.
  Rect toLayer(Rect r) const;

  // Read-only views of the run state and what the stage holds.
  const ScreenInfo& screen() const { return screen_; }
  double W() const { return W_; }
  double H() const { return H_; }
  double scale() const { return scale_; }  // pixels per point, at least 1
  // A capture start is under way.
  bool starting() const { return phase_ == Phase::Starting; }
  // The first frame has arrived and the stage is revealed; until it ends.
  bool playing() const { return phase_ == Phase::Playing; }
  // A leave is in progress.
  bool leaving() const { return leaving_; }
  // Finishing has begun.
  bool ended() const { return phase_ == Phase::Ended; }
  const std::optional<Rect>& pic() const { return pic_; }
  const std::set<WindowId>& explicitIds() const { return explicit_; }
  const std::set<WindowId>& excludedNow() const { return excludedNow_; }
  std::int64_t frames() const { return frames_; }
  const SurfaceRef& last() const { return last_; }
  const std::vector<WindowId>& lastExcluded() const { return lastExcluded_; }
  const Stream* stream() const { return stream_.get(); }
  Size cfgSize() const { return cfgSize_; }
  // The layers, which the panel shows and snapshots copy.
  LayerTree& layers() { return layers_; }
  Layer& root() { return root_; }
  Layer& night() { return night_; }
  Layer& picture() { return picture_; }
  ShapeLayer& ptr() { return ptr_; }

 private:
  // Where the run is: built, a capture start under way, playing, or finishing.
  // It only moves forward; a leave can be under way in any phase but the last.
  enum class Phase { Built, Starting, Playing, Ended };

  // Fixed at construction.
  const ScreenInfo screen_;
  const double W_;
  const double H_;
  const double scale_;

  std::unique_ptr<Panel> panel_;
  StageLayers staged_;
  LayerTree& layers_;
  Layer& root_;
  Layer& night_;     // near-black dimming, full display, under the picture
  Layer& picture_;   // the captured frames
  ShapeLayer& ptr_;  // the pointer arrow, over everything

  std::unique_ptr<Stream> stream_;
  std::optional<CaptureDisplay> display_;
  std::optional<Rect> pic_;         // where the picture goes; points, top-left origin
  std::set<WindowId> explicit_;     // windows the parent named ("explicit" is a keyword)
  std::set<WindowId> excludedNow_;  // listed windows the capture leaves out now
  Phase phase_ = Phase::Built;
  bool leaving_ = false;
  std::int64_t frames_ = 0;
  SurfaceRef last_;  // the latest frame shown
  // The windows left out of `last_` when it was composed.
  std::vector<WindowId> lastExcluded_;
  Cancellable firstT_;  // the first-frame timeout
  Cancellable ownT_;    // the own-window watch
  Size cfgSize_;        // pixels of the latest stream configuration

  Stage(Platform& platform, const Options& options, WindowLevel stageLevel, EventWriter& out, const ScreenInfo& shown);
  bool build();
  void contentArrived(const std::optional<ShareableContent>& content, std::optional<CaptureError> error);
  // A reading of the windows asked for by `refilter` while `asking` streamed.
  void contentForFilter(const ShareableContent& content, const Stream* asking);
  // A "layers" answer for `path` with the layers' model values, without "ok".
  Event layersAnswer(const std::string& path) const;
  // Adds frames to `frames`, and what the latest of them left out to `lastExcluded`.
  void count(HeldFrames::Taken taken);

  Platform& platform_;
  HeldFrames held_;
  std::unique_ptr<Stream> stopping_;  // a stream being stopped by finish
  std::set<WindowId> filtered_;       // every window the stream's filter names
  enum class Refiltering { Idle, Asking, AskingThenAgain };
  Refiltering refiltering_ = Refiltering::Idle;  // the reading of the windows for `refilter`
  const Options options_;
  const WindowLevel stageLevel_;
  EventWriter& out_;
  // Last: its thread ends before anything it may touch goes.
  ShotWriter shots_;
};

}  // namespace wrenmoor
