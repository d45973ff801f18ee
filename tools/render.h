// Pictures of what a model holds: the mesh bodies seen from a fixed three-quarter view above the
// front right, orthographic, scaled to fill the picture, flat-shaded with a light from the viewer
// (both faces of a triangle lit alike, since soups need not be oriented), each body in a colour of
// its own, over a plain background.
#pragma once

#include <string>
#include <vector>

#include "mesh_types.h"

struct ImageSize {
    int width = 800;
    int height = 600;
};

// Reads "WxH" (each 1 to 16384); fail_usage for anything else.
ImageSize parse_image_size(const std::string& text);

struct RenderReport {
    long long drawn = 0;
    // Triangles with an index out of range or a coordinate that is not finite: left out.
    long long skipped = 0;
};

// Renders the bodies (each a list of sets) into a PNG at `path`; the file appears whole or not at
// all. Raises fail_work when it cannot be written.
RenderReport render_png(const std::string& path,
                        const std::vector<std::vector<TriangleSetView>>& bodies, ImageSize size);
