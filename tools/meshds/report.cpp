// Figures as the tool prints them: boxes, counts, bytes and seconds, and notes on standard error.
#include "report.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "progress.h"
#include "tool_error.h"

// Measures triangle sets and turns figures into the text that the verbs print. Boxes and totals
// are built by walking the sets, and the text functions share counted for singular and plural.
// Notes pass through the progress display, while flush_standard_output turns lost output into a
// failure.
Box bounds_of(const std::vector<TriangleSetView>& sets) {
    Box box;
    // Starting from reversed infinities lets the first finite coordinate replace both ends; if
    // none comes, min stays above max and the box counts as empty.
    std::fill(box.min, box.min + 3, std::numeric_limits<double>::infinity());
    std::fill(box.max, box.max + 3, -std::numeric_limits<double>::infinity());
    for (const TriangleSetView& set : sets) {
        if (set.coordinates == nullptr) {
            continue;
        }
        // Coordinates lie as x, y, z in turn, so value % 3 is the axis: value 7 is the y of vertex
        // 2. The 3LL makes the product a long long.
        for (long long value = 0; value < 3LL * set.vertex_count; ++value) {
            const double coordinate = set.coordinates[value];
            // Judged one coordinate at a time: a vertex whose x is NaN still widens the box in y
            // and z.
            if (std::isfinite(coordinate)) {
                box.min[value % 3] = std::min(box.min[value % 3], coordinate);
                box.max[value % 3] = std::max(box.max[value % 3], coordinate);
            }
        }
    }
    return box;
}

std::string box_text(const Box& box) {
    if (box.empty()) {
        return "none";
    }
    char text[256];
    std::snprintf(text, sizeof text, "(%.9g, %.9g, %.9g) to (%.9g, %.9g, %.9g)", box.min[0],
                  box.min[1], box.min[2], box.max[0], box.max[1], box.max[2]);
    return text;
}

std::string counts_without_arrays_text(const TriangleSetView& set) {
    return "no geometry (counts of " + counted(set.declared_vertex_count, "vertex", "vertices") +
           " and " + counted(set.declared_triangle_count, "triangle", "triangles") +
           ", without arrays: a set holds them only when both counts are non-zero)";
}

// One triangle with three vertices takes 3 * 24 + 12 = 84 bytes.
long long set_bytes(const TriangleSetView& set) {
    return 24LL * set.vertex_count + 12LL * set.triangle_count;
}

// Adds the set's actual counts, not the declared ones that may come without arrays.
void Totals::add(const TriangleSetView& set) {
    ++sets;
    vertices += set.vertex_count;
    triangles += set.triangle_count;
    bytes += set_bytes(set);
}

void Totals::add(const std::vector<TriangleSetView>& sets) {
    for (const TriangleSetView& set : sets) {
        add(set);
    }
}

std::string Totals::text() const {
    return counted(sets, "triangle set", "triangle sets") + ", " +
           counted(vertices, "vertex", "vertices") + ", " +
           counted(triangles, "triangle", "triangles");
}

std::string byte_text(long long bytes) {
    const char* units[] = {"bytes", "KiB", "MiB", "GiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // Stops at GiB, the last unit, so larger sizes just grow in number. 1536 passes once and gives
    // "1.5 KiB (1536 bytes)"; 1023 stays in plain bytes.
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    char text[64];
    if (unit == 0) {
        std::snprintf(text, sizeof text, "%lld bytes", bytes);
    } else {
        std::snprintf(text, sizeof text, "%.1f %s (%lld bytes)", value, units[unit], bytes);
    }
    return text;
}

// Only exactly 1 takes the singular; 0 reads as "0 vertices".
std::string counted(long long count, const char* singular, const char* plural) {
    return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

std::string seconds_text(double seconds) {
    char text[32];
    if (seconds < 1) {
        std::snprintf(text, sizeof text, "%.0f ms", seconds * 1000);
    } else {
        std::snprintf(text, sizeof text, "%.2f s", seconds);
    }
    return text;
}

void print_note(const std::string& text) {
    print_above_progress("meshds: note: " + text);
}

void flush_standard_output() {
    // Cleared first, so that a value left by some earlier call is not taken for the cause of this
    // flush failing.
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    // The stream's error mark stays set after a failed write, so output lost in an earlier printf
    // is caught even when this flush succeeds.
    if (flushed && std::ferror(stdout) == 0) {
        return;
    }
    // After a flush that failed errno names the cause; an earlier failure has left only its mark.
    const int cause = errno;
    fail_work(std::string("cannot write standard output: ") +
              (!flushed && cause != 0 ? std::strerror(cause) : "part of it was lost"));
}
