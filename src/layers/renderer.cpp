#include "layers/renderer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

namespace wrenmoor {
namespace {

// Components outside 0..1 (and NaN) are kept in the model; drawing clamps them.
double unit(double v) { return v > 0 ? std::min(v, 1.0) : 0.0; }

// `v` within ±`limit`, NaN as 0: far-off values cannot overflow a conversion to int.
double bounded(double v, double limit) { return std::isnan(v) ? 0 : std::clamp(v, -limit, limit); }

void setSource(cairo_t* cr, const Colour& c, double alpha) {
  cairo_set_source_rgba(cr, unit(c.red), unit(c.green), unit(c.blue), unit(c.alpha) * alpha);
}

// How many times a minifying draw halves the contents first. Cairo has no
// mipmaps, and its own downscaling filter (GOOD) costs ten times a bilinear draw
// on a full-screen frame; halving levels with a 2 × 2 box and sampling the
// nearest one bilinearly is what mipmapped filtering does on a GPU. The level is
// the nearest to the footprint of one pixel on the more shrunk axis, as there.
int mipLevel(ScalingFilter filter, double shrink) {
  if (filter != ScalingFilter::Trilinear || !(shrink < 1)) return 0;
  return static_cast<int>(std::lround(std::min(std::log2(1 / shrink), 30.0)));
}

cairo_filter_t cairoFilter(ScalingFilter filter) {
  return filter == ScalingFilter::Nearest ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_BILINEAR;
}

// The contents halved `level` times (fewer when an axis reaches one pixel or a
// surface cannot be made). Made for each draw, never kept: a captured frame's
// pixels may change under the same surface.
class MipLevel {
 public:
  MipLevel(cairo_surface_t* contents, int width, int height, int level)
      : surface_(contents), width_(width), height_(height) {
    for (int i = 0; i < level && (width_ > 1 || height_ > 1); ++i) {
      const int w = std::max(1, width_ / 2);
      const int h = std::max(1, height_ / 2);
      CairoSurface half(cairo_surface_create_similar(surface_, CAIRO_CONTENT_COLOR_ALPHA, w, h));
      if (cairo_surface_status(half.get()) != CAIRO_STATUS_SUCCESS) return;
      {
        CairoContext cr(cairo_create(half.get()));
        // A bilinear sample half way between two texels is their mean, so at
        // exactly half the size each pixel is the mean of its 2 × 2 texels.
        cairo_scale(cr.get(), static_cast<double>(w) / width_, static_cast<double>(h) / height_);
        cairo_set_source_surface(cr.get(), surface_, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_BILINEAR);
        cairo_pattern_set_extend(cairo_get_source(cr.get()), CAIRO_EXTEND_PAD);
        cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr.get());
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return;
      }
      owned_ = std::move(half);
      surface_ = owned_.get();
      width_ = w;
      height_ = h;
    }
  }
  cairo_surface_t* get() const { return surface_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  CairoSurface owned_;
  cairo_surface_t* surface_;
  int width_;
  int height_;
};

cairo_line_join_t cairoJoin(LineJoin join) {
  switch (join) {
    case LineJoin::Miter:
      return CAIRO_LINE_JOIN_MITER;
    case LineJoin::Round:
      return CAIRO_LINE_JOIN_ROUND;
    case LineJoin::Bevel:
      return CAIRO_LINE_JOIN_BEVEL;
  }
  return CAIRO_LINE_JOIN_MITER;
}

// Multiplies `m` into the context's transform, unless the result cannot be
// inverted (a layer flattened to nothing, or sizes beyond what doubles hold),
// which would leave the context in an error state for good.
bool transformBy(cairo_t* cr, const cairo_matrix_t& m) {
  cairo_matrix_t ctm;
  cairo_get_matrix(cr, &ctm);
  cairo_matrix_t result;
  cairo_matrix_multiply(&result, &m, &ctm);
  // Cairo's own test; cairo_matrix_invert skips it for matrices without shear.
  const double determinant = result.xx * result.yy - result.yx * result.xy;
  if (!std::isfinite(determinant) || determinant == 0 || !std::isfinite(result.x0) || !std::isfinite(result.y0)) {
    return false;
  }
  cairo_set_matrix(cr, &result);
  return true;
}

// A box in device pixels.
struct PixelBox {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  int width() const { return x1 - x0; }
  int height() const { return y1 - y0; }
};

PixelBox intersect(PixelBox a, PixelBox b) {
  return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

// The device pixels a user-space box can touch.
PixelBox deviceBox(cairo_t* cr, double ux0, double uy0, double ux1, double uy1) {
  double xs[4] = {ux0, ux1, ux0, ux1};
  double ys[4] = {uy0, uy0, uy1, uy1};
  for (int i = 0; i < 4; ++i) cairo_user_to_device(cr, &xs[i], &ys[i]);
  const auto [minX, maxX] = std::minmax_element(std::begin(xs), std::end(xs));
  const auto [minY, maxY] = std::minmax_element(std::begin(ys), std::end(ys));
  const auto toInt = [](double v) { return static_cast<int>(bounded(v, 1e8)); };
  return {toInt(std::floor(*minX)), toInt(std::floor(*minY)), toInt(std::ceil(*maxX)), toInt(std::ceil(*maxY))};
}

PixelBox clipBox(cairo_t* cr) {
  cairo_save(cr);
  cairo_identity_matrix(cr);
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
  const PixelBox box = deviceBox(cr, x0, y0, x1, y1);
  cairo_restore(cr);
  return box;
}

void appendPath(cairo_t* cr, const std::vector<PathElement>& path) {
  for (const PathElement& e : path) {
    switch (e.kind) {
      case PathElement::Kind::MoveTo:
        cairo_move_to(cr, e.point.x, e.point.y);
        break;
      case PathElement::Kind::LineTo:
        cairo_line_to(cr, e.point.x, e.point.y);
        break;
      case PathElement::Kind::Close:
        cairo_close_path(cr);
        break;
    }
  }
}

bool fills(const ShapeValues& s) { return !s.path.empty() && unit(s.fill.alpha) > 0; }
bool strokes(const ShapeValues& s) { return !s.path.empty() && unit(s.stroke.alpha) > 0 && s.lineWidth > 0; }
double shadowAlpha(const ShapeValues& s) { return unit(s.shadowColour.alpha) * unit(s.shadowOpacity); }
bool casts(const ShapeValues& s) { return (fills(s) || strokes(s)) && shadowAlpha(s) > 0; }

// Fills and strokes the shape with its colours' alpha times `alpha`.
void paintShape(cairo_t* cr, const ShapeValues& s, double alpha) {
  appendPath(cr, s.path);
  if (fills(s)) {
    setSource(cr, s.fill, alpha);
    cairo_fill_preserve(cr);
  }
  if (strokes(s)) {
    cairo_set_line_width(cr, s.lineWidth);
    cairo_set_line_join(cr, cairoJoin(s.lineJoin));
    setSource(cr, s.stroke, alpha);
    cairo_stroke_preserve(cr);
  }
  cairo_new_path(cr);
}

// Where the shape's ink lies in device pixels.
PixelBox shapeBox(cairo_t* cr, const ShapeValues& s) {
  appendPath(cr, s.path);
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  if (strokes(s)) {
    cairo_set_line_width(cr, s.lineWidth);
    cairo_set_line_join(cr, cairoJoin(s.lineJoin));
    cairo_stroke_extents(cr, &x0, &y0, &x1, &y1);
  } else {
    cairo_fill_extents(cr, &x0, &y0, &x1, &y1);
  }
  cairo_new_path(cr);
  return deviceBox(cr, x0, y0, x1, y1);
}

// Gaussian blur of an A8 image in place, separable, with standard deviation
// `sigma` pixels. A shadow radius of one point is about one pixel, where box
// blurs would round to a width of one and not blur at all.
void blur(cairo_surface_t* a8, double sigma) {
  const int radius = static_cast<int>(std::ceil(3 * sigma));
  if (radius < 1) return;
  std::vector<float> kernel(2 * radius + 1);
  float sum = 0;
  for (int i = -radius; i <= radius; ++i) {
    kernel[i + radius] = static_cast<float>(std::exp(-(i * i) / (2 * sigma * sigma)));
    sum += kernel[i + radius];
  }
  for (float& k : kernel) k /= sum;

  cairo_surface_flush(a8);
  unsigned char* data = cairo_image_surface_get_data(a8);
  const int stride = cairo_image_surface_get_stride(a8);
  const int w = cairo_image_surface_get_width(a8);
  const int h = cairo_image_surface_get_height(a8);
  std::vector<float> rows(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    const unsigned char* in = data + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < w; ++x) {
      float v = 0;
      for (int k = std::max(-radius, -x); k <= std::min(radius, w - 1 - x); ++k)
        v += kernel[k + radius] * static_cast<float>(in[x + k]);
      rows[static_cast<std::size_t>(y) * w + x] = v;
    }
  }
  for (int y = 0; y < h; ++y) {
    unsigned char* out = data + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < w; ++x) {
      float v = 0;
      for (int k = std::max(-radius, -y); k <= std::min(radius, h - 1 - y); ++k) {
        v += kernel[k + radius] * rows[static_cast<std::size_t>(y + k) * w + x];
      }
      out[x] = static_cast<unsigned char>(std::clamp(std::lround(v), 0L, 255L));
    }
  }
  cairo_surface_mark_dirty(a8);
}

// The shadow sits in canvas points: an offset of (0, -1) is one point down on
// screen whatever the layer's own transform is.
struct ShadowPlacement {
  double sigma = 0;  // pixels
  int margin = 0;    // pixels the blur spreads beyond the shape
  double dx = 0;     // device offset
  double dy = 0;
  int wholeDx = 0;  // the offset's whole pixels, rounded down
  int wholeDy = 0;
};

int wholePixels(double v) { return static_cast<int>(bounded(std::floor(v), 1e8)); }

ShadowPlacement placeShadow(const ShapeValues& s, double pixelsPerPoint) {
  ShadowPlacement p;
  // A blur radius is commonly taken as two standard deviations of the Gaussian;
  // past a hundred pixels a wider blur only costs more.
  p.sigma = std::max(0.0, bounded(s.shadowRadius * pixelsPerPoint / 2, 100));
  p.margin = static_cast<int>(std::ceil(3 * p.sigma)) + 1;
  p.dx = bounded(s.shadowOffset.width * pixelsPerPoint, 1e8);
  p.dy = bounded(-s.shadowOffset.height * pixelsPerPoint, 1e8);
  p.wholeDx = wholePixels(p.dx);
  p.wholeDy = wholePixels(p.dy);
  return p;
}

// The pixels of the shadow's mask before it is offset: the shape and the blur's spread.
PixelBox maskBox(cairo_t* cr, const ShapeValues& s, const ShadowPlacement& p) {
  const PixelBox shape = shapeBox(cr, s);
  return {shape.x0 - p.margin, shape.y0 - p.margin, shape.x1 + p.margin, shape.y1 + p.margin};
}

// Where the blurred, offset shadow lands, in device pixels.
PixelBox shadowBox(cairo_t* cr, const ShapeValues& s, double pixelsPerPoint) {
  const ShadowPlacement p = placeShadow(s, pixelsPerPoint);
  const PixelBox mask = maskBox(cr, s, p);
  return {mask.x0 + p.wholeDx, mask.y0 + p.wholeDy, mask.x1 + p.wholeDx + 1, mask.y1 + p.wholeDy + 1};
}

// Draws the shape's alpha into a small A8 image the size of the shape plus the
// blur's spread, blurs it and paints it in the shadow colour under the shape.
void paintShadow(cairo_t* cr, const ShapeValues& s, double alpha, double pixelsPerPoint) {
  const ShadowPlacement p = placeShadow(s, pixelsPerPoint);
  // Only the part that can reach the visible canvas once offset.
  const PixelBox visible = clipBox(cr);
  const PixelBox box = intersect(maskBox(cr, s, p), {visible.x0 - p.wholeDx - 1, visible.y0 - p.wholeDy - 1,
                                                     visible.x1 - p.wholeDx + 1, visible.y1 - p.wholeDy + 1});
  if (box.empty()) return;

  CairoSurface mask(cairo_image_surface_create(CAIRO_FORMAT_A8, box.width(), box.height()));
  if (cairo_surface_status(mask.get()) != CAIRO_STATUS_SUCCESS) return;
  {
    CairoContext mc(cairo_create(mask.get()));
    cairo_matrix_t ctm;
    cairo_get_matrix(cr, &ctm);
    cairo_matrix_t shift;
    cairo_matrix_init_translate(&shift, -box.x0, -box.y0);
    cairo_matrix_t toMask;
    cairo_matrix_multiply(&toMask, &ctm, &shift);
    cairo_set_matrix(mc.get(), &toMask);
    paintShape(mc.get(), s, 1);
  }
  blur(mask.get(), p.sigma);

  cairo_save(cr);
  cairo_identity_matrix(cr);
  setSource(cr, s.shadowColour, unit(s.shadowOpacity) * alpha);
  cairo_mask_surface(cr, mask.get(), box.x0 + p.dx, box.y0 + p.dy);
  cairo_restore(cr);
}

PixelBox unite(PixelBox a, PixelBox b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// From a layer's own coordinates to its parent's: its anchor point lands on
// `position`, the transform acting about it.
cairo_matrix_t placement(const LayerState& layer, Point position, Rect bounds) {
  const AffineTransform& t = layer.transform;
  const Point anchor{bounds.x + layer.anchor.x * bounds.width, bounds.y + layer.anchor.y * bounds.height};
  cairo_matrix_t m;
  cairo_matrix_init_translate(&m, position.x, position.y);
  cairo_matrix_t transform;
  cairo_matrix_init(&transform, t.a, t.b, t.c, t.d, t.tx, t.ty);
  cairo_matrix_multiply(&m, &transform, &m);
  cairo_matrix_translate(&m, -anchor.x, -anchor.y);
  return m;
}

// One walk over the tree with either kind of values.
class Painter {
 public:
  Painter(cairo_t* cr, RenderValues which, TimePoint now, double pixelsPerPoint, const ContentsSource& source)
      : cr_(cr), which_(which), now_(now), pixelsPerPoint_(pixelsPerPoint), source_(source) {}

  void draw(const LayerSnapshot& node) {
    const LayerState& layer = node.state();
    if (layer.hidden) return;
    const bool model = which_ == RenderValues::Model;
    const double opacity = unit(model ? layer.opacity : layer.presentedOpacity(now_));
    if (opacity <= 0) return;
    const Rect bounds = model ? layer.bounds : layer.presentedBounds(now_);
    const Point position = model ? layer.position : layer.presentedPosition(now_);

    cairo_save(cr_);
    if (place(layer, position, bounds)) {
      if (opacity >= 1 || drawsOnePart(node)) {
        drawOwn(node, bounds, opacity);
      } else {
        // Overlapping parts (fill under stroke, shape over shadow, sublayers)
        // fade as one image, never through each other.
        if (node.sublayers().empty()) clipToInk(layer, bounds);
        cairo_push_group(cr_);
        drawOwn(node, bounds, 1);
        cairo_pop_group_to_source(cr_);
        cairo_paint_with_alpha(cr_, opacity);
      }
    }
    cairo_restore(cr_);
  }

 private:
  // Moves user space into the layer's own coordinates: its anchor point lands
  // on `position` in the parent, the transform acting about it. False when the
  // layer cannot be drawn (see transformBy).
  bool place(const LayerState& layer, Point position, Rect bounds) {
    return transformBy(cr_, placement(layer, position, bounds));
  }

  static bool drawsOnePart(const LayerSnapshot& node) {
    if (!node.sublayers().empty()) return false;
    const LayerState& layer = node.state();
    int parts = 0;
    if (layer.background && unit(layer.background->alpha) > 0) ++parts;
    if (layer.contents) ++parts;
    if (layer.shape) parts += int{fills(*layer.shape)} + int{strokes(*layer.shape)} + int{casts(*layer.shape)};
    return parts <= 1;
  }

  // Keeps a group to the pixels a layer without sublayers can touch.
  void clipToInk(const LayerState& layer, Rect bounds) {
    PixelBox ink = deviceBox(cr_, bounds.minX(), bounds.minY(), bounds.maxX(), bounds.maxY());
    const std::optional<ShapeValues>& shape = layer.shape;
    if (shape && (fills(*shape) || strokes(*shape))) ink = unite(ink, shapeBox(cr_, *shape));
    if (shape && casts(*shape)) ink = unite(ink, shadowBox(cr_, *shape, pixelsPerPoint_));
    if (layer.masksToBounds) clipTo(bounds);
    cairo_save(cr_);
    cairo_identity_matrix(cr_);
    cairo_rectangle(cr_, ink.x0, ink.y0, ink.width(), ink.height());
    cairo_restore(cr_);
    cairo_clip(cr_);
  }

  void clipTo(Rect bounds) {
    cairo_rectangle(cr_, bounds.x, bounds.y, bounds.width, bounds.height);
    cairo_clip(cr_);
  }

  // The layer's own parts, back to front, then its sublayers; `alpha` is 1
  // inside a group and the layer's opacity when it draws a single part.
  void drawOwn(const LayerSnapshot& node, Rect bounds, double alpha) {
    const LayerState& layer = node.state();
    const std::optional<ShapeValues>& shape = layer.shape;
    // Background and contents never leave the bounds; only a path and
    // sublayers need the clip.
    const bool clips = layer.masksToBounds && (shape || !node.sublayers().empty());
    if (clips) clipTo(bounds);
    if (shape && casts(*shape)) paintShadow(cr_, *shape, alpha, pixelsPerPoint_);
    if (layer.background) {
      cairo_rectangle(cr_, bounds.x, bounds.y, bounds.width, bounds.height);
      setSource(cr_, *layer.background, alpha);
      cairo_fill(cr_);
    }
    if (layer.contents) drawContents(layer, bounds, alpha);
    if (shape) paintShape(cr_, *shape, alpha);
    drawSublayers(node);
  }

  // Stretches the contents over the bounds; the image's first row is the top.
  void drawContents(const LayerState& layer, Rect bounds, double alpha) {
    const Surface& contents = *layer.contents;
    if (contents.width() <= 0 || contents.height() <= 0 || bounds.width == 0 || bounds.height == 0) return;
    cairo_save(cr_);
    // Device pixels per contents pixel along each axis of the contents.
    double wx = bounds.width, wy = 0, hx = 0, hy = -bounds.height;
    cairo_user_to_device_distance(cr_, &wx, &wy);
    cairo_user_to_device_distance(cr_, &hx, &hy);
    const double shrink = std::min(std::hypot(wx, wy) / contents.width(), std::hypot(hx, hy) / contents.height());
    const bool minified = shrink < 1;
    const ScalingFilter filter = minified ? layer.minFilter : layer.magFilter;
    cairo_surface_t* pixels = source_ ? source_(contents) : nullptr;
    if (pixels == nullptr) pixels = contents.get();
    // Pixels that live on a server and have no stand-in here are read back.
    CairoSurface readBack;
    if (pixels == nullptr) {
      readBack = contents.readImage();
      pixels = readBack.get();
    }
    if (pixels == nullptr) {
      cairo_restore(cr_);
      return;
    }
    const MipLevel level(pixels, contents.width(), contents.height(), mipLevel(filter, shrink));

    cairo_rectangle(cr_, bounds.x, bounds.y, bounds.width, bounds.height);
    cairo_matrix_t stretch;
    cairo_matrix_init(&stretch, bounds.width / level.width(), 0, 0, -bounds.height / level.height(), bounds.x,
                      bounds.y + bounds.height);
    if (!transformBy(cr_, stretch)) {
      cairo_new_path(cr_);
      cairo_restore(cr_);
      return;
    }
    cairo_set_source_surface(cr_, level.get(), 0, 0);
    cairo_pattern_t* source = cairo_get_source(cr_);
    cairo_pattern_set_filter(source, cairoFilter(filter));
    // Edge pixels are repeated outward so filtering does not fade the border.
    cairo_pattern_set_extend(source, CAIRO_EXTEND_PAD);
    if (alpha >= 1) {
      cairo_fill(cr_);
    } else {
      cairo_clip(cr_);
      cairo_paint_with_alpha(cr_, alpha);
    }
    cairo_restore(cr_);
  }

  void drawSublayers(const LayerSnapshot& node) {
    if (node.sublayers().empty()) return;
    std::vector<const LayerSnapshot*> order;
    order.reserve(node.sublayers().size());
    for (const LayerSnapshot& sub : node.sublayers()) order.push_back(&sub);
    std::stable_sort(order.begin(), order.end(), [](const LayerSnapshot* a, const LayerSnapshot* b) {
      return a->state().zPosition < b->state().zPosition;
    });
    for (const LayerSnapshot* sub : order) draw(*sub);
  }

  cairo_t* cr_;
  RenderValues which_;
  TimePoint now_;
  double pixelsPerPoint_;
  const ContentsSource& source_;
};

}  // namespace

void render(cairo_t* cr, const LayerSnapshot& root, RenderValues which, TimePoint now, double pixelsPerPoint,
            double heightPoints, const ContentsSource& source) {
  if (!(pixelsPerPoint > 0) || !std::isfinite(pixelsPerPoint) || !std::isfinite(heightPoints)) return;
  cairo_save(cr);
  // Layers count y upward from the bottom; the canvas counts rows downward.
  cairo_scale(cr, pixelsPerPoint, -pixelsPerPoint);
  cairo_translate(cr, 0, -heightPoints);
  Painter(cr, which, now, pixelsPerPoint, source).draw(root);
  cairo_restore(cr);
}

void render(cairo_t* cr, const Layer& root, RenderValues which, TimePoint now, double pixelsPerPoint,
            double heightPoints, const ContentsSource& source) {
  render(cr, LayerSnapshot::of(root), which, now, pixelsPerPoint, heightPoints, source);
}

std::optional<std::vector<CanvasBox>> canvasBoxesOf(const LayerSnapshot& root, LayerId layer,
                                                    const std::vector<Rect>& parts, TimePoint now,
                                                    double pixelsPerPoint, double heightPoints) {
  const std::vector<const LayerSnapshot*> path = root.pathTo(layer);
  if (path.empty() || !path.back()->state().contents) return std::nullopt;
  const Surface& contents = *path.back()->state().contents;
  if (contents.width() <= 0 || contents.height() <= 0) return std::nullopt;
  // The same steps as drawing takes, on a context that draws nothing.
  const CairoSurface scratch(cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1));
  const CairoContext cr(cairo_create(scratch.get()));
  cairo_scale(cr.get(), pixelsPerPoint, -pixelsPerPoint);
  cairo_translate(cr.get(), 0, -heightPoints);
  Rect bounds;
  for (const LayerSnapshot* node : path) {
    const LayerState& on = node->state();
    if (on.hidden) return std::vector<CanvasBox>{};
    bounds = on.presentedBounds(now);
    if (!transformBy(cr.get(), placement(on, on.presentedPosition(now), bounds))) return std::nullopt;
  }
  cairo_matrix_t stretch;
  cairo_matrix_init(&stretch, bounds.width / contents.width(), 0, 0, -bounds.height / contents.height(), bounds.x,
                    bounds.y + bounds.height);
  if (!transformBy(cr.get(), stretch)) return std::nullopt;
  std::vector<CanvasBox> boxes;
  for (const Rect& part : parts) {
    // Filtering reaches a pixel beyond each edge.
    const PixelBox box = deviceBox(cr.get(), part.x - 1, part.y - 1, part.maxX() + 1, part.maxY() + 1);
    if (!box.empty()) boxes.push_back({box.x0 - 1, box.y0 - 1, box.x1 + 1, box.y1 + 1});
  }
  return boxes;
}

std::optional<std::vector<CanvasBox>> canvasBoxesOf(const Layer& root, const Layer& layer,
                                                    const std::vector<Rect>& parts, TimePoint now,
                                                    double pixelsPerPoint, double heightPoints) {
  return canvasBoxesOf(LayerSnapshot::of(root), layer.id(), parts, now, pixelsPerPoint, heightPoints);
}

bool animating(const LayerSnapshot& root, TimePoint now) {
  const std::optional<TimePoint> end = root.animationsEnd();
  return end && now < *end;
}

bool animating(const Layer& root, TimePoint now) { return animating(LayerSnapshot::of(root), now); }

CairoSurface renderLayersImage(const LayerSnapshot& root, PixelSize size, const ContentsSource& source) {
  if (size.width <= 0 || size.height <= 0) return nullptr;
  CairoSurface image(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.width, size.height));
  if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  {
    CairoContext cr(cairo_create(image.get()));
    render(cr.get(), root, RenderValues::Model, TimePoint{}, 1, size.height, source);
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  }
  cairo_surface_flush(image.get());
  return image;
}

CairoSurface renderLayersImage(const Layer& root, PixelSize size, const ContentsSource& source) {
  return renderLayersImage(LayerSnapshot::of(root), size, source);
}

}  // namespace wrenmoor
