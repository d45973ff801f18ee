/*
 * Draws the triangles of mesh bodies into a picture in memory, seen from one fixed direction
 * without perspective, and writes it as PNG. render_png walks the triangles three times through
 * for_each_drawable: fit_view finds their extent and from it the scale, a second pass counts the
 * work for the progress bar, and a third shades each triangle, projects its corners and hands them
 * to Canvas, whose depth buffer keeps the nearest surface at each pixel. The finished rows go
 * through libpng into an OutputFile, so a failed write leaves no partial picture.
 */
#include "render.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "mesh_checks.h"
#include "output_file.h"
#include "progress.h"
#include "tool_error.h"

namespace {

using Vector = std::array<double, 3>;
using Colour = std::array<std::uint8_t, 3>;
// Pixels go to the encoder row by row as packed RGB.
static_assert(sizeof(Colour) == 3, "a pixel must be three packed bytes");

constexpr int kMaxSide = 16384;
constexpr Colour kBackground = {236, 239, 243};
constexpr double kMargin = 0.05;
constexpr double kAmbient = 0.18;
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
Vector normalised(const Vector& v) {
    const double length = std::sqrt(dot(v, v));
    return length > 0 ? Vector{v[0] / length, v[1] / length, v[2] / length} : Vector{0, 0, 0};
}

// The view: the eye looks down at 30 degrees from the front right (z is up).
struct Camera {
    Vector toward_eye, right, up, light;
};

Camera three_quarter_camera() {
    Camera camera;
    // The horizontal part has length sqrt(2), so a height of sqrt(2) * tan(30 degrees) lifts the
    // eye by 30 degrees; the result is about (0.61, -0.61, 0.5).
    camera.toward_eye = normalised({1, -1, std::sqrt(2.0) * std::tan(M_PI / 6)});
    const Vector forward = {-camera.toward_eye[0], -camera.toward_eye[1], -camera.toward_eye[2]};
    camera.right = normalised(cross(forward, {0, 0, 1}));
    camera.up = cross(camera.right, forward);
    camera.light = normalised({0.4, -0.8, 1.0});
    return camera;
}

// A point on the picture: pixel position and depth toward the eye.
struct ScreenPoint {
    double x, y, depth;
};

struct Fit {
    double scale = 1, offset_x = 0, offset_y = 0;
};

// Pixels with a depth for each, both stored row by row from the top. Depth starts at minus
// infinity, so any finite depth wins over the background.
class Canvas {
  public:
    explicit Canvas(ImageSize size)
        : size_(size),
          pixels_(static_cast<std::size_t>(size.width) * size.height, kBackground),
          depth_(pixels_.size(), -std::numeric_limits<double>::infinity()) {}

    // Fills the triangle where it lies nearer the eye than what is drawn already.
    void fill(const ScreenPoint& a, const ScreenPoint& b, const ScreenPoint& c, Colour colour) {
        // Twice the signed area; the sign follows the winding. Dividing the weights below by it
        // makes them positive inside for either winding, so no face is dropped for its direction.
        const double area = edge(a, b, c.x, c.y);
        if (area == 0.0 || !std::isfinite(area)) {
            return;
        }
        const int x0 = clamp_x(std::floor(std::min({a.x, b.x, c.x})));
        const int x1 = clamp_x(std::ceil(std::max({a.x, b.x, c.x})));
        const int y0 = clamp_y(std::floor(std::min({a.y, b.y, c.y})));
        const int y1 = clamp_y(std::ceil(std::max({a.y, b.y, c.y})));
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                const double px = x + 0.5, py = y + 0.5;
                // Barycentric weights at the pixel's centre, summing to 1. For a (0,0), b (4,0)
                // and c (0,4) the area value is 16, and pixel (0,0), with its centre at (0.5,0.5),
                // gets the weights 0.75, 0.125 and 0.125.
                const double wa = edge(b, c, px, py) / area;
                const double wb = edge(c, a, px, py) / area;
                const double wc = edge(a, b, px, py) / area;
                if (wa < 0 || wb < 0 || wc < 0) {
                    continue;
                }
                const double depth = wa * a.depth + wb * b.depth + wc * c.depth;
                const std::size_t at = static_cast<std::size_t>(y) * size_.width + x;
                if (depth > depth_[at]) {
                    depth_[at] = depth;
                    pixels_[at] = colour;
                }
            }
        }
    }

    const Colour* row(int y) const {
        return pixels_.data() + static_cast<std::size_t>(y) * size_.width;
    }
    ImageSize size() const { return size_; }

  private:
    static double edge(const ScreenPoint& p, const ScreenPoint& q, double x, double y) {
        return (q.x - p.x) * (y - p.y) - (q.y - p.y) * (x - p.x);
    }
    int clamp_x(double x) const { return static_cast<int>(std::clamp(x, 0.0, size_.width - 1.0)); }
    int clamp_y(double y) const { return static_cast<int>(std::clamp(y, 0.0, size_.height - 1.0)); }

    ImageSize size_;
    // Must stay declared before depth_, whose initialiser reads the size of this vector.
    std::vector<Colour> pixels_;
    std::vector<double> depth_;
};

// Does no range check: callers pass corners of triangles that triangle_is_drawable accepted. The
// index is widened before the multiplication, since 3 times an index above 715,827,882 does not
// fit a 32-bit int.
Vector vertex(const TriangleSetView& set, int index) {
    const double* xyz = set.coordinates + 3 * static_cast<long long>(index);
    return {xyz[0], xyz[1], xyz[2]};
}

// Also visits triangles that cannot be drawn, with the flag false, so that callers can count them.
// Sets without arrays are passed over and counted nowhere.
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
    // The ranges start inverted, so the first point sets both ends; if they are still inverted
    // afterwards, nothing was drawable and the default fit is returned.
    double min_x = std::numeric_limits<double>::infinity(), max_x = -min_x;
    double min_y = min_x, max_y = -min_x;
    for_each_drawable(
        bodies, [&](std::size_t, const TriangleSetView& set, int triangle, bool drawable) {
            if (!drawable) {
                return;
            }
            for (int corner = 0; corner < 3; ++corner) {
                const Vector p =
                    vertex(set, set.indices[3 * static_cast<long long>(triangle) + corner]);
                min_x = std::min(min_x, dot(p, camera.right));
                max_x = std::max(max_x, dot(p, camera.right));
                min_y = std::min(min_y, dot(p, camera.up));
                max_y = std::max(max_y, dot(p, camera.up));
            }
        });
    Fit fit;
    if (!(min_x <= max_x)) {
        return fit;
    }
    const double span = std::max(max_x - min_x, max_y - min_y);
    // The larger extent must fit the shorter side, with one scale for both axes to keep the
    // proportions. At 800x600 the usable part is 0.9 * 600 = 540 pixels, and a span of 2 gives a
    // scale of 270.
    const double usable = (1 - 2 * kMargin) * std::min(size.width, size.height);
    fit.scale = span > 0 ? usable / span : 1;
    fit.offset_x = size.width / 2.0 - fit.scale * (min_x + max_x) / 2;
    fit.offset_y = size.height / 2.0 + fit.scale * (min_y + max_y) / 2;
    return fit;
}

// Up is subtracted because rows count downward. Depth stays in model units, as it is only compared
// with other depths.
ScreenPoint project(const Camera& camera, const Fit& fit, const Vector& p) {
    return {fit.offset_x + fit.scale * dot(p, camera.right),
            fit.offset_y - fit.scale * dot(p, camera.up), dot(p, camera.toward_eye)};
}

Colour shaded(Colour base, double brightness) {
    Colour colour;
    for (int channel = 0; channel < 3; ++channel) {
        colour[channel] =
            static_cast<std::uint8_t>(std::clamp(base[channel] * brightness, 0.0, 255.0));
    }
    return colour;
}

// libpng reports errors by a long jump: nothing here may need a destructor.
bool write_png_rows(FILE* stream, ImageSize size, png_bytep* rows) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Errors in the calls below return here. Neither png nor info is changed after setjmp, so
    // their values are still defined after the jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, stream);
    png_set_IHDR(png, info, size.width, size.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

void write_png(const std::string& path, const Canvas& canvas) {
    const ImageSize size = canvas.size();
    // The vector lives here and not in write_png_rows, where a long jump would pass over its
    // destructor.
    std::vector<png_bytep> rows(size.height);
    for (int y = 0; y < size.height; ++y) {
        rows[y] = const_cast<png_bytep>(reinterpret_cast<const png_byte*>(canvas.row(y)));
    }
    OutputFile file(path);
    if (!write_png_rows(file.stream(), size, rows.data())) {
        fail_work("cannot write " + path + ": the PNG encoder failed");
    }
    file.commit();
}

int parse_side(const std::string& text, const std::string& whole) {
    // At most five digits keeps std::stoi within int. Signs and spaces are refused as well, and
    // 800x600x2 fails on its second part, 600x2.
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        fail_usage("--size " + whole + ": expected WIDTHxHEIGHT such as 800x600");
    }
    const int side = std::stoi(text);
    if (side < 1 || side > kMaxSide) {
        fail_usage("--size " + whole + ": each side must be 1 to " + std::to_string(kMaxSide));
    }
    return side;
}

}  // namespace

ImageSize parse_image_size(const std::string& text) {
    const std::size_t x = text.find('x');
    if (x == std::string::npos) {
        fail_usage("--size " + text + ": expected WIDTHxHEIGHT such as 800x600");
    }
    ImageSize size;
    size.width = parse_side(text.substr(0, x), text);
    size.height = parse_side(text.substr(x + 1), text);
    return size;
}

RenderReport render_png(const std::string& path,
                        const std::vector<std::vector<TriangleSetView>>& bodies, ImageSize size) {
    const Camera camera = three_quarter_camera();
    const Fit fit = fit_view(camera, bodies, size);
    Canvas canvas(size);
    RenderReport report;
    long long total = 0;
    for_each_drawable(bodies, [&](std::size_t, const TriangleSetView&, int, bool) { ++total; });
    Progress progress("rendering " + path, total);
    for_each_drawable(bodies, [&](std::size_t body, const TriangleSetView& set, int triangle,
                                  bool drawable) {
        progress.update(report.drawn + report.skipped);
        if (!drawable) {
            ++report.skipped;
            return;
        }
        const int* corners = set.indices + 3 * static_cast<long long>(triangle);
        const Vector a = vertex(set, corners[0]), b = vertex(set, corners[1]),
                     c = vertex(set, corners[2]);
        const Vector normal = normalised(cross(subtract(b, a), subtract(c, a)));
        // The absolute value lights a face the same from both sides, whatever its winding.
        // Brightness runs from 0.18 for a face parallel to the light to 1 for one square to it.
        const double brightness = kAmbient + (1 - kAmbient) * std::fabs(dot(normal, camera.light));
        // Chosen by body, so all sets of a body share a colour; the seventh body starts the
        // palette again.
        const Colour base = kPalette[body % (sizeof(kPalette) / sizeof(kPalette[0]))];
        canvas.fill(project(camera, fit, a), project(camera, fit, b), project(camera, fit, c),
                    shaded(base, brightness));
        // Counts triangles handed to fill, even when they cover no pixel centre or are hidden.
        ++report.drawn;
    });
    write_png(path, canvas);
    return report;
}
