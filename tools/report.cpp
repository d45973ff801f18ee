/*
 * Turns sizes and durations into short readable text and writes notes to standard error, keeping
 * no state between calls.
 */
#include "report.h"

#include <cstdio>

long long set_bytes(const TriangleSetView& set) {
    // The long long factors widen each product: 100,000,000 vertices give 2,400,000,000 bytes,
    // more than a 32-bit int holds.
    return 24LL * set.vertex_count + 12LL * set.triangle_count;
}

std::string byte_text(long long bytes) {
    const char* units[] = {"bytes", "KiB", "MiB", "GiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // Stops at the last unit, so 5 * 1024 GiB prints as 5120.0 GiB.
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
    std::fprintf(stderr, "meshds: note: %s\n", text.c_str());
}
