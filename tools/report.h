// Figures as the tool prints them.
#pragma once

#include <string>

#include "mesh_types.h"

// Bytes a triangle set holds: 24 per vertex and 12 per triangle.
long long set_bytes(const TriangleSetView& set);
// "2.4 MiB (2519040 bytes)".
std::string byte_text(long long bytes);
// "1.25 s" or "340 ms".
std::string seconds_text(double seconds);
// A note on standard error, "meshds: note: <text>".
void print_note(const std::string& text);
