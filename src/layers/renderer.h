#pragma once

#include <cairo.h>

#include <functional>
#include <optional>
#include <vector>

#include "base/geometry.h"
#include "base/task_queue.h"
#include "layers/layer.h"
#include "layers/layer_snapshot.h"
#include "layers/surface.h"

namespace wrenmoor {

// Which values of each layer are drawn: the model values (what the layers are
// set to) or the presentation values (what they show at a moment of an animation).
enum class RenderValues { Model, Presentation };

// What a layer's contents are drawn from: a stand-in for `contents` with the
// same pixels that the canvas draws faster (a copy on the X server for an
// image), or null for the contents' own surface.
using ContentsSource = std::function<cairo_surface_t*(const Surface& contents)>;

// Draws `root` and its visible sublayers back to front over what `cr` already
// holds, leaving `cr`'s state as it found it. `cr`'s user space counts the
// canvas's pixels from its top-left corner; the canvas is `heightPoints` tall
// with `pixelsPerPoint` pixels per point, and layer y = 0 is its bottom edge.
// `now` chooses the presentation values and is not read for model values.
// Contents are drawn from what `source` gives, when it is set; contents that
// live on a server with no stand-in are read back (a round trip). Any thread.
void render(cairo_t* cr, const LayerSnapshot& root, RenderValues which, TimePoint now, double pixelsPerPoint,
            double heightPoints, const ContentsSource& source = {});
// Main thread. The same for the live tree under `root`, as it stands now.
void render(cairo_t* cr, const Layer& root, RenderValues which, TimePoint now, double pixelsPerPoint,
            double heightPoints, const ContentsSource& source = {});

// Device pixels of a canvas, from (x0, y0) up to but not including (x1, y1).
struct CanvasBox {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

// For each of `parts` of the contents of the layer named `layer` (in the
// contents' pixels), the canvas pixels that drawing it can touch, as `render`
// would present the tree under `root` at `now`, filtering's reach included;
// none when a layer on the way is hidden. Nothing when `layer` is not in the
// tree, has no contents, or cannot be placed. Any thread.
std::optional<std::vector<CanvasBox>> canvasBoxesOf(const LayerSnapshot& root, LayerId layer,
                                                    const std::vector<Rect>& parts, TimePoint now,
                                                    double pixelsPerPoint, double heightPoints);
// Main thread. The same for `layer` of the live tree under `root`.
std::optional<std::vector<CanvasBox>> canvasBoxesOf(const Layer& root, const Layer& layer,
                                                    const std::vector<Rect>& parts, TimePoint now,
                                                    double pixelsPerPoint, double heightPoints);

// True while any layer of the tree under `root` (itself included) is animating
// at `now`. Any thread for a snapshot, the main thread for a live tree.
bool animating(const LayerSnapshot& root, TimePoint now);
bool animating(const Layer& root, TimePoint now);

// A new ARGB32 image of `size` pixels, one pixel a point, transparent where
// nothing is drawn, holding the model values of `root`; contents drawn as
// `render` draws them. Null when the image cannot be made (a size of 0 or
// beyond what the image backend takes, no memory). Any thread.
CairoSurface renderLayersImage(const LayerSnapshot& root, PixelSize size, const ContentsSource& source = {});
// Main thread. The same for the live tree under `root`, as it stands now.
CairoSurface renderLayersImage(const Layer& root, PixelSize size, const ContentsSource& source = {});

}  // namespace wrenmoor
