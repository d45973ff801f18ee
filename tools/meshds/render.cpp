// Pictures of mesh bodies: the view set up, every triangle drawn flat-shaded into a depth buffer,
// and the image written as a PNG.
#include "render.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "ZEMOMeshFiles.h"
#include "mesh_checks.h"
#include "tool_error.h"

namespace {

using Vector = std::array<double, 3>;
using Colour = std::array<std::uint8_t, 3>;
// Pixels go to the encoder row by row as packed RGB.
static_assert(sizeof(Colour) == 3, "a pixel must be three packed bytes");

// The longest side accepted, in pixels. The limit on the product of the sides is separate and is
// reached sooner by a square picture.
constexpr int kMaxSide = 16384;
constexpr Colour kBackground = {236, 239, 243};
// The share of the picture's shorter side left free at each end: 0.05 twice leaves 0.9 of it for
// the model.
constexpr double kMargin = 0.05;
// The brightness of a face edge-on to the light; one square to it reaches 1.
constexpr double kAmbient = 0.18;
// One colour per body, starting over after the last: the body at position 6 has the colour of the
// one at 0.
constexpr Colour kPalette[] = {{70, 130, 200}, {220, 120, 60}, {90, 170, 90},
                               {180, 90, 170}, {200, 180, 60}, {80, 170, 180}};

Vector subtract(const Vector& a, const Vector& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
double dot(const Vector& a, const Vector& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Vector cross(const Vector& a, const Vector& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// A vector of no length stays zero instead of becoming NaN, so a degenerate normal gets the
// ambient brightness.
Vector normalised(const Vector& v) {
    const double length = std::sqrt(dot(v, v));
    return length > 0 ? Vector{v[0] / length, v[1] / length, v[2] / length} : Vector{0, 0, 0};
}

// The camera works in a frame whose z points up; the model's up axis is turned onto it by a
// rotation (a cyclic change of axes, or the usual turn of y-up files), never a mirror.
Vector to_upright(const Vector& p, Axis up) {
    // With y up, the point (1, 2, 3) becomes (1, -3, 2); with x up it becomes (2, 3, 1).
    switch (up) {
        case Axis::x:
            return {p[1], p[2], p[0]};
        case Axis::y:
            return {p[0], -p[2], p[1]};
        case Axis::z:
            break;
    }
    return p;
}

// The direction from the model toward the eye, in the upright frame.
Vector toward_eye_of(View view) {
    switch (view) {
        case View::front:
            return {0, -1, 0};
        case View::back:
            return {0, 1, 0};
        case View::left:
            return {-1, 0, 0};
        case View::right:
            return {1, 0, 0};
        case View::top:
            return {0, 0, 1};
        case View::bottom:
            return {0, 0, -1};
        case View::three_quarter:
            break;
    }
    // The horizontal part has length sqrt(2), so this height puts the eye 30 degrees above the
    // horizon, to the front and right. Normalised, it is about (0.61, -0.61, 0.5).
    return normalised({1, -1, std::sqrt(2.0) * std::tan(M_PI / 6)});
}

// The projection is parallel: there is a direction to the eye but no eye position. All the vectors
// are of unit length and in the upright frame, so points must pass through to_upright before they
// meet them.
struct Camera {
    Axis up_axis;
    Vector toward_eye, right, up, light;
};

Camera camera_for(Axis up_axis, View view) {
    Camera camera;
    camera.up_axis = up_axis;
    camera.toward_eye = toward_eye_of(view);
    const Vector forward = {-camera.toward_eye[0], -camera.toward_eye[1], -camera.toward_eye[2]};
    // Looking straight down or up, the picture's top is the far side (+y).
    const bool vertical = view == View::top || view == View::bottom;
    // Seen from straight above or below, forward is parallel to z and the cross product with z
    // would be zero, leaving no right direction; y takes its place. From the front, forward (0, 1,
    // 0) crossed with z gives right as (1, 0, 0).
    camera.right = normalised(cross(forward, vertical ? Vector{0, 1, 0} : Vector{0, 0, 1}));
    // Right and forward are perpendicular unit vectors, so their product already has unit length.
    camera.up = cross(camera.right, forward);
    // From beside the viewer, above and to the left, so that faces turned apart differ in shade.
    Vector light;
    for (int axis = 0; axis < 3; ++axis) {
        light[axis] =
            0.8 * camera.toward_eye[axis] + 0.5 * camera.up[axis] - 0.3 * camera.right[axis];
    }
    camera.light = normalised(light);
    return camera;
}

// A point on the picture: pixel position and depth toward the eye.
struct ScreenPoint {
    // x grows to the right and y downward, in pixels. Depth keeps the model's units and is greater
    // nearer the eye.
    double x, y, depth;
};

// These defaults stand when there is nothing drawable to fit.
struct Fit {
    double scale = 1, offset_x = 0, offset_y = 0;
};

// Colour and depth lie in two arrays of the same layout, row by row from the top, so one index
// addresses a pixel in both. Depth starts at minus infinity, so the first triangle to cover a
// pixel at a finite depth is drawn.
class Canvas {
  public:
    explicit Canvas(ImageSize size)
        : size_(size),
          pixels_(static_cast<std::size_t>(size.width) * size.height, kBackground),
          depth_(pixels_.size(), -std::numeric_limits<double>::infinity()) {}

    // Fills the triangle where it lies nearer the eye than what is drawn already.
    void fill(const ScreenPoint& a, const ScreenPoint& b, const ScreenPoint& c, Colour colour) {
        // Twice the triangle's area, signed by its winding. Zero means it is seen edge-on and
        // covers nothing, and the weights below would divide by it; a value that is not finite
        // would spoil them too.
        const double area = edge(a, b, c.x, c.y);
        if (area == 0.0 || !std::isfinite(area)) {
            return;
        }
        // The box of pixels to try is clamped while still in doubles, so the conversion to int
        // stays in range and the loops stay on the canvas.
        const int x0 = clamp_x(std::floor(std::min({a.x, b.x, c.x})));
        const int x1 = clamp_x(std::ceil(std::max({a.x, b.x, c.x})));
        const int y0 = clamp_y(std::floor(std::min({a.y, b.y, c.y})));
        const int y1 = clamp_y(std::ceil(std::max({a.y, b.y, c.y})));
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                // Coverage is decided at the pixel's centre.
                const double px = x + 0.5, py = y + 0.5;
                // Dividing by the signed area makes the weights positive inside for either
                // winding, and they add up to 1. For corners (0, 0), (4, 0) and (0, 4) the area
                // value is 16, and the centre (0.5, 0.5) gets 0.75, 0.125 and 0.125.
                const double wa = edge(b, c, px, py) / area;
                const double wb = edge(c, a, px, py) / area;
                const double wc = edge(a, b, px, py) / area;
                // A centre exactly on an edge has a zero weight and counts as covered, so
                // triangles sharing that edge leave no gap between them.
                if (wa < 0 || wb < 0 || wc < 0) {
                    continue;
                }
                // Under a parallel projection depth varies linearly over the triangle, so the same
                // weights give it without a perspective correction.
                const double depth = wa * a.depth + wb * b.depth + wc * c.depth;
                const std::size_t at = static_cast<std::size_t>(y) * size_.width + x;
                // At equal depth the triangle drawn first keeps the pixel, so the result there
                // depends on the order of drawing.
                if (depth > depth_[at]) {
                    depth_[at] = depth;
                    pixels_[at] = colour;
                }
            }
        }
    }

    // Points into the canvas itself, at width pixels in a row, and holds as long as the canvas
    // does.
    const Colour* row(int y) const {
        return pixels_.data() + static_cast<std::size_t>(y) * size_.width;
    }
    ImageSize size() const { return size_; }

  private:
    // The cross product of the line from p to q with the line from p to the point: its sign tells
    // the side of the line, and zero means on it.
    static double edge(const ScreenPoint& p, const ScreenPoint& q, double x, double y) {
        return (q.x - p.x) * (y - p.y) - (q.y - p.y) * (x - p.x);
    }
    // std::clamp needs its lower bound not to exceed the upper, so each side must be at least 1,
    // which parse_image_size ensures.
    int clamp_x(double x) const { return static_cast<int>(std::clamp(x, 0.0, size_.width - 1.0)); }
    int clamp_y(double y) const { return static_cast<int>(std::clamp(y, 0.0, size_.height - 1.0)); }

    ImageSize size_;
    // Must stay declared ahead of depth_, whose initialiser takes its length from this array.
    std::vector<Colour> pixels_;
    std::vector<double> depth_;
};

Vector vertex(const Camera& camera, const TriangleSetView& set, int index) {
    // The product is widened because three times an int index overflows from 715827883 on.
    const double* xyz = set.coordinates + 3 * static_cast<long long>(index);
    return to_upright({xyz[0], xyz[1], xyz[2]}, camera.up_axis);
}

// Visits the undrawable triangles too and passes the verdict along, so a visitor can count them
// but must test the flag before following their indices. Sets without arrays are passed over
// entirely. Body, set and triangle order is the same on each call, which lets render_png count in
// one pass and draw in another.
template <typename Visit>
void for_each_drawable(const std::vector<std::vector<TriangleSetView>>& bodies, Visit visit) {
    for (std::size_t body = 0; body < bodies.size(); ++body) {
        for (const TriangleSetView& set : bodies[body]) {
            if (set.coordinates == nullptr || set.indices == nullptr) {
                continue;
            }
            for (int triangle = 0; triangle < set.triangle_count; ++triangle) {
                visit(body, set, triangle, triangle_is_drawable(set, triangle));
            }
        }
    }
}

// Scales and centres the projected drawable triangles to fill the picture within its margin.
Fit fit_view(const Camera& camera, const std::vector<std::vector<TriangleSetView>>& bodies,
             ImageSize size) {
    // An empty range, least above greatest, that the first corner replaces.
    double min_x = std::numeric_limits<double>::infinity(), max_x = -min_x;
    double min_y = min_x, max_y = -min_x;
    for_each_drawable(
        bodies, [&](std::size_t, const TriangleSetView& set, int triangle, bool drawable) {
            if (!drawable) {
                return;
            }
            for (int corner = 0; corner < 3; ++corner) {
                const Vector p =
                    vertex(camera, set, set.indices[3 * static_cast<long long>(triangle) + corner]);
                min_x = std::min(min_x, dot(p, camera.right));
                max_x = std::max(max_x, dot(p, camera.right));
                min_y = std::min(min_y, dot(p, camera.up));
                max_y = std::max(max_y, dot(p, camera.up));
            }
        });
    Fit fit;
    // With no drawable corner the least is still infinity and the greatest minus infinity, and the
    // default fit is returned. The negated form would catch a NaN as well.
    if (!(min_x <= max_x)) {
        return fit;
    }
    const double span = std::max(max_x - min_x, max_y - min_y);
    // One scale serves both directions so that shapes keep their proportions; the larger span is
    // fitted to the shorter side. An 800x600 picture has 540 pixels to use.
    const double usable = (1 - 2 * kMargin) * std::min(size.width, size.height);
    // When all the corners project to one point there is no span to divide by, and any scale
    // centres it.
    fit.scale = span > 0 ? usable / span : 1;
    fit.offset_x = size.width / 2.0 - fit.scale * (min_x + max_x) / 2;
    // The sign is opposite to the line above because project subtracts the upward coordinate. At
    // 800x600, with x from -1 to 1 and up from 0 to 1, the scale is 270 and the offsets 400 and
    // 435, so the model spans rows 165 to 435, centred on 300.
    fit.offset_y = size.height / 2.0 + fit.scale * (min_y + max_y) / 2;
    return fit;
}

// Upward in the model is toward row 0, hence the minus for y. Depth needs no scaling, since depths
// are merely compared with one another.
ScreenPoint project(const Camera& camera, const Fit& fit, const Vector& p) {
    return {fit.offset_x + fit.scale * dot(p, camera.right),
            fit.offset_y - fit.scale * dot(p, camera.up), dot(p, camera.toward_eye)};
}

Colour shaded(Colour base, double brightness) {
    Colour colour;
    for (int channel = 0; channel < 3; ++channel) {
        // Fractions are cut off: a channel of 70 at brightness 0.75 is 52.5 and becomes 52. The
        // clamp keeps the value within what a byte can hold before the cast.
        colour[channel] =
            static_cast<std::uint8_t>(std::clamp(base[channel] * brightness, 0.0, 255.0));
    }
    return colour;
}

// libpng reports errors by a long jump: nothing here may need a destructor.
bool write_png_rows(FILE* stream, ImageSize size, png_bytep* rows) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
    // Covers the failure of either creation call, since info is also null when png is.
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // setjmp returns zero on the way in; an error in the calls below jumps back here with another
    // value. Both pointers were set before this and do not change afterwards, so they can still be
    // used to clean up.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, stream);
    // Eight bits a channel and no alpha, which matches the three packed bytes of a Colour.
    png_set_IHDR(png, info, size.width, size.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

void write_png(const std::string& path, const Canvas& canvas, Progress& progress) {
    const ImageSize size = canvas.size();
    std::vector<png_bytep> rows(size.height);
    for (int y = 0; y < size.height; ++y) {
        // The rows point at the canvas's own pixels, not copies, so the canvas must outlive the
        // encoding. The cast is there because libpng's row type is not const.
        rows[y] = const_cast<png_bytep>(reinterpret_cast<const png_byte*>(canvas.row(y)));
    }
    meshfiles::OutputFile file(path);
    // The file is committed only once the encoder has finished; a failure leaves before that.
    if (!write_png_rows(file.stream(), size, rows.data())) {
        fail_work("cannot write " + path + ": the PNG encoder failed");
    }
    progress.commit(file, path);
}

// Besides the square, this admits 16384x4096. The canvas takes 11 bytes a pixel, three of colour
// and eight of depth, so the limit comes to 704 MiB.
constexpr long long kMaxPixels = 8192LL * 8192;

[[noreturn]] void fail_size_form(const std::string& whole) {
    fail_usage("--size " + whole + ": expected WIDTHxHEIGHT such as 800x600");
}

[[noreturn]] void fail_size_range(const std::string& whole) {
    fail_usage("--size " + whole + ": out of range: each side 1 to " + std::to_string(kMaxSide) +
               ", at most " + std::to_string(kMaxPixels) + " pixels (8192x8192)");
}

// Digits only; a side of any length is read without overflow, so that a huge one is a range error.
long long parse_side(const std::string& text, const std::string& whole) {
    // all_of holds for an empty text, so a missing side, as in "x600", needs its own test.
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        fail_size_form(whole);
    }
    long long side = 0;
    for (char digit : text) {
        // Capping at ten times the limit after each digit keeps the next multiplication small,
        // while the value stays too large to be accepted.
        side = std::min(side * 10 + (digit - '0'), 10LL * kMaxSide);
    }
    if (side < 1 || side > kMaxSide) {
        fail_size_range(whole);
    }
    return side;
}

}  // namespace

// Splits at the first x. In "800x600x2" the second part is "600x2", which is not all digits and
// fails as a wrong form.
ImageSize parse_image_size(const std::string& text) {
    const std::size_t x = text.find('x');
    if (x == std::string::npos) {
        fail_size_form(text);
    }
    const long long width = parse_side(text.substr(0, x), text);
    const long long height = parse_side(text.substr(x + 1), text);
    // Each side is at most 16384 by now, so the product fits easily.
    if (width * height > kMaxPixels) {
        fail_size_range(text);
    }
    ImageSize size;
    size.width = static_cast<int>(width);
    size.height = static_cast<int>(height);
    return size;
}

namespace {

// In the model's own axes, unlike vertex, because it serves to decide which of them is up.
Vector corner_of(const TriangleSetView& set, int triangle, int corner) {
    const double* xyz =
        set.coordinates + 3 * static_cast<long long>(set.indices[3 * triangle + corner]);
    return {xyz[0], xyz[1], xyz[2]};
}

// The area of the drawable triangles, and of those that lie flat at the box's least or greatest
// value along each axis (within a thousandth of its largest extent).
struct FlatAreas {
    // Over all drawable triangles. A unit cube gives a total of 6 and 2 for each axis.
    double total = 0;
    double flat[3] = {0, 0, 0};
};

FlatAreas flat_areas(const std::vector<std::vector<TriangleSetView>>& bodies, const Vector& low,
                     const Vector& high) {
    FlatAreas areas;
    const double tolerance =
        1e-3 * std::max({high[0] - low[0], high[1] - low[1], high[2] - low[2]});
    for_each_drawable(
        bodies, [&](std::size_t, const TriangleSetView& set, int triangle, bool drawable) {
            if (!drawable) {
                return;
            }
            const Vector a = corner_of(set, triangle, 0), b = corner_of(set, triangle, 1),
                         c = corner_of(set, triangle, 2);
            // The cross product of two sides is as long as twice the triangle's area.
            const Vector normal = cross(subtract(b, a), subtract(c, a));
            const double area = std::sqrt(dot(normal, normal)) / 2;
            areas.total += area;
            for (int axis = 0; axis < 3; ++axis) {
                auto at = [&](double plane) {
                    return std::fabs(a[axis] - plane) <= tolerance &&
                           std::fabs(b[axis] - plane) <= tolerance &&
                           std::fabs(c[axis] - plane) <= tolerance;
                };
                // All three corners must lie at the same end of the box; a triangle reaching from
                // one end to the other does not count.
                areas.flat[axis] += at(low[axis]) || at(high[axis]) ? area : 0;
            }
        });
    return areas;
}

}  // namespace

// A guess from the shape, between y and z; x is not considered. A thin plate or a broad flat base
// speaks for z, and y is the answer when neither is found.
Axis up_axis_for(const std::vector<std::vector<TriangleSetView>>& bodies) {
    constexpr double kPlate = 0.1;       // thinner than this share of the other extents: lying flat
    constexpr double kFlatBase = 0.1;    // a share of the area flat at the bottom or top...
    constexpr double kFlatSides = 0.05;  // ...where no more than this lies flat across y
    Vector low, high;
    low.fill(std::numeric_limits<double>::infinity());
    high.fill(-std::numeric_limits<double>::infinity());
    for_each_drawable(bodies,
                      [&](std::size_t, const TriangleSetView& set, int triangle, bool drawable) {
                          for (int corner = 0; drawable && corner < 3; ++corner) {
                              const Vector p = corner_of(set, triangle, corner);
                              for (int axis = 0; axis < 3; ++axis) {
                                  low[axis] = std::min(low[axis], p[axis]);
                                  high[axis] = std::max(high[axis], p[axis]);
                              }
                          }
                      });
    // Nothing drawable was found, so the box is still empty.
    if (!(low[0] <= high[0])) {
        return Axis::z;
    }
    const double x = high[0] - low[0], y = high[1] - low[1], z = high[2] - low[2];
    // A model of 100 by 80 by 5 passes, as 5 is less than a tenth of 80.
    if (z < kPlate * std::min(x, y)) {
        return Axis::z;
    }
    if (z <= std::min(x, y)) {
        const FlatAreas areas = flat_areas(bodies, low, high);
        // A cone 5 high on a base of radius 5 in the xy plane has about 41% of its area at the
        // bottom and almost none flat across y, so z is up. A box of 10 by 10 by 5 has a quarter
        // of its area flat across y and falls through to y.
        if (areas.flat[2] >= kFlatBase * areas.total && areas.flat[1] < kFlatSides * areas.total) {
            return Axis::z;
        }
    }
    return Axis::y;
}

RenderReport render_png(const std::string& path,
                        const std::vector<std::vector<TriangleSetView>>& bodies,
                        const RenderSettings& settings, Progress& progress) {
    const Camera camera = camera_for(settings.up, settings.view);
    const Fit fit = fit_view(camera, bodies, settings.size);
    Canvas canvas(settings.size);
    RenderReport report;
    long long total = 0;
    // Undrawable triangles are counted too, because the progress below advances on drawn and
    // skipped alike.
    for_each_drawable(bodies, [&](std::size_t, const TriangleSetView&, int, bool) { ++total; });
    progress.stage("drawing " + path, static_cast<std::uint64_t>(total));
    for_each_drawable(bodies, [&](std::size_t body, const TriangleSetView& set, int triangle,
                                  bool drawable) {
        progress.update(static_cast<std::uint64_t>(report.drawn + report.skipped),
                        static_cast<std::uint64_t>(total));
        if (!drawable) {
            ++report.skipped;
            return;
        }
        const int* corners = set.indices + 3 * static_cast<long long>(triangle);
        const Vector a = vertex(camera, set, corners[0]), b = vertex(camera, set, corners[1]),
                     c = vertex(camera, set, corners[2]);
        // Taken in the upright frame, the one the light is given in.
        const Vector normal = normalised(cross(subtract(b, a), subtract(c, a)));
        // The absolute value lights both sides of a face alike, so the winding of the file's
        // triangles does not show in the picture.
        const double brightness = kAmbient + (1 - kAmbient) * std::fabs(dot(normal, camera.light));
        const Colour base = kPalette[body % (sizeof(kPalette) / sizeof(kPalette[0]))];
        canvas.fill(project(camera, fit, a), project(camera, fit, b), project(camera, fit, c),
                    shaded(base, brightness));
        // Counts triangles handed to the canvas, including those that turn out hidden or edge-on.
        ++report.drawn;
    });
    // A total of 0 stands for unknown: the encoder reports no progress of its own.
    progress.stage("writing " + path, 0);
    write_png(path, canvas, progress);
    return report;
}
