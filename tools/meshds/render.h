// Pictures of what a model holds: the mesh bodies seen along one of a few views (by default from
// above the front right), orthographic, scaled to fill the picture, flat-shaded with a light from
// beside the viewer (both faces of a triangle lit alike, since soups need not be oriented), each
// body in a colour of its own, over a plain background. Which model axis points up in the picture
// is chosen by the caller, or guessed from the model's shape.
#pragma once

#include <string>
#include <vector>

#include "mesh_types.h"
#include "progress.h"
#include "report.h"

struct ImageSize {
    int width = 800;
    int height = 600;
};

// Reads "WxH": each side 1 to 16384 and at most 8192 x 8192 pixels in all. fail_usage naming the
// range for sizes out of it, and the form for anything that is not a size.
ImageSize parse_image_size(const std::string& text);

enum class Axis { x, y, z };
// Where the viewer stands, named as seen with the up axis pointing up: `front` looks along the axis
// that follows the up axis (y for z up, -z for y up, z for x up); `three_quarter` looks down at 30
// degrees from the front right.
enum class View { three_quarter, front, back, left, right, top, bottom };

// The up axis the drawable triangles suggest. z for a model lying flat along z (thinner along z
// than a tenth of both other extents: the beds and plates of printing files), and for one that
// is lowest along z and rests on a flat base or top there while its sides across y are not flat
// (nuts, discs, printed parts); else y, the habit of graphics, furniture and scanned files.
Axis up_axis_for(const std::vector<std::vector<TriangleSetView>>& bodies);

struct RenderReport {
    long long drawn = 0;
    // Triangles with an index out of range or a coordinate that is not finite: left out.
    long long skipped = 0;
};

struct RenderSettings {
    ImageSize size;
    Axis up = Axis::z;
    View view = View::three_quarter;
};

// Renders the bodies (each a list of sets) into a PNG at `path`, as stages of `progress` (drawing,
// counted in triangles; writing); the file appears whole or not at all. Raises fail_work when it
// cannot be written.
RenderReport render_png(const std::string& path,
                        const std::vector<std::vector<TriangleSetView>>& bodies,
                        const RenderSettings& settings, Progress& progress);
