// Figures as the tool prints them.
#pragma once

#include <string>
#include <vector>

#include "mesh_types.h"

// The box around the finite coordinates of some sets; empty (min > max) when there are none.
struct Box {
    double min[3], max[3];
    bool empty() const { return !(min[0] <= max[0]); }
};
Box bounds_of(const std::vector<TriangleSetView>& sets);
// "(x, y, z) to (x, y, z)", or "none" for an empty box.
std::string box_text(const Box& box);

// "no geometry (counts of 3 vertices and 0 triangles, without arrays)", for a set whose counts
// come without arrays.
std::string counts_without_arrays_text(const TriangleSetView& set);

// Bytes a triangle set holds: 24 per vertex and 12 per triangle.
long long set_bytes(const TriangleSetView& set);

// What some triangle sets hold in all.
struct Totals {
    long long sets = 0, vertices = 0, triangles = 0, bytes = 0;

    void add(const TriangleSetView& set);
    void add(const std::vector<TriangleSetView>& sets);
    // "2 triangle sets, 7 vertices, 5 triangles".
    std::string text() const;
};
// "2.4 MiB (2519040 bytes)".
std::string byte_text(long long bytes);
// "1 mesh body", "2 mesh bodies".
std::string counted(long long count, const char* singular, const char* plural);
// "1.25 s" or "340 ms".
std::string seconds_text(double seconds);
// A note on standard error, "meshds: note: <text>", above the progress bar if one is showing.
void print_note(const std::string& text);
// Flushes standard output; fail_work naming the cause when a write to it failed, now or earlier.
void flush_standard_output();
