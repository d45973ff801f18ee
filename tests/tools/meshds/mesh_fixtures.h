// Small mesh files written byte by byte, so that each test knows exactly what a file holds.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "meshds_harness.h"

namespace fixtures {

inline std::string exact(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// A tetrahedron whose coordinates a float cannot hold, so that any rounding through float shows.
inline SetData tetrahedron() {
    return {{0.1, 0.2, 0.3, 1.7, 0.25, -0.3, 0.33, 1.9, 0.1, 0.4, 0.45, 1.1},
            {0, 2, 1, 0, 1, 3, 1, 2, 3, 0, 3, 2}};
}

// A wavy sheet of side × side squares, two triangles each, with coordinates of full mantissas: big
// enough that reading and writing it take a while.
inline SetData sheet(int side) {
    SetData set;
    for (int row = 0; row <= side; ++row) {
        for (int column = 0; column <= side; ++column) {
            set.coordinates.insert(set.coordinates.end(),
                                   {column * 0.1234567891234567, row * 0.0987654321987654,
                                    0.3 * std::sin(row * 0.37) * std::cos(column * 0.21)});
        }
    }
    for (int row = 0; row < side; ++row) {
        for (int column = 0; column < side; ++column) {
            const int corner = row * (side + 1) + column;
            set.indices.insert(set.indices.end(), {corner, corner + 1, corner + side + 2, corner,
                                                   corner + side + 2, corner + side + 1});
        }
    }
    return set;
}

// The same tetrahedron with every coordinate rounded to float: what a binary STL can hold.
inline SetData float_tetrahedron() {
    SetData set = tetrahedron();
    for (double& value : set.coordinates) {
        value = static_cast<float>(value);
    }
    return set;
}

inline std::string ascii_stl(const SetData& set) {
    std::string text = "solid fixture\n";
    for (const auto& corners : corner_triangles(set)) {
        text += "facet normal 0 0 0\nouter loop\n";
        for (int corner = 0; corner < 3; ++corner) {
            text += "vertex " + exact(corners[3 * corner]) + " " + exact(corners[3 * corner + 1]) +
                    " " + exact(corners[3 * corner + 2]) + "\n";
        }
        text += "endloop\nendfacet\n";
    }
    return text + "endsolid fixture\n";
}

template <typename T>
void append_bytes(std::string& bytes, T value) {
    char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes.append(raw, sizeof(T));
}

// A binary STL whose 80-byte header starts with "solid", as many exporters write it.
inline std::string binary_stl(const SetData& set) {
    std::string bytes = "solid binary fixture";
    bytes.resize(80, ' ');
    const CornerTriangles triangles = corner_triangles(set);
    append_bytes(bytes, static_cast<std::uint32_t>(triangles.size()));
    for (const auto& corners : triangles) {
        for (int i = 0; i < 3; ++i) {
            append_bytes(bytes, 0.0f);
        }
        for (double value : corners) {
            append_bytes(bytes, static_cast<float>(value));
        }
        append_bytes(bytes, static_cast<std::uint16_t>(0));
    }
    return bytes;
}

inline std::string vertex_lines(const SetData& set, const std::string& prefix) {
    std::string text;
    for (std::size_t i = 0; i < set.coordinates.size(); i += 3) {
        text += prefix + exact(set.coordinates[i]) + " " + exact(set.coordinates[i + 1]) + " " +
                exact(set.coordinates[i + 2]) + "\n";
    }
    return text;
}

inline std::string obj(const SetData& set) {
    std::string text = "# fixture\n" + vertex_lines(set, "v ");
    for (std::size_t t = 0; t < set.indices.size(); t += 3) {
        text += "f " + std::to_string(set.indices[t] + 1) + " " +
                std::to_string(set.indices[t + 1] + 1) + " " +
                std::to_string(set.indices[t + 2] + 1) + "\n";
    }
    return text;
}

inline std::string face_lines(const SetData& set) {
    std::string text;
    for (std::size_t t = 0; t < set.indices.size(); t += 3) {
        text += "3 " + std::to_string(set.indices[t]) + " " + std::to_string(set.indices[t + 1]) +
                " " + std::to_string(set.indices[t + 2]) + "\n";
    }
    return text;
}

inline std::string ply_header(const SetData& set, const std::string& format,
                              const std::string& coordinate_type) {
    return "ply\nformat " + format + " 1.0\nelement vertex " +
           std::to_string(set.coordinates.size() / 3) + "\nproperty " + coordinate_type +
           " x\nproperty " + coordinate_type + " y\nproperty " + coordinate_type +
           " z\nelement face " + std::to_string(set.indices.size() / 3) +
           "\nproperty list uchar int vertex_indices\nend_header\n";
}

// An ASCII PLY that declares float coordinates but spells them with a double's digits.
inline std::string ascii_ply(const SetData& set) {
    return ply_header(set, "ascii", "float") + vertex_lines(set, "") + face_lines(set);
}

inline std::string binary_ply(const SetData& set) {
    std::string bytes = ply_header(set, "binary_little_endian", "double");
    for (double value : set.coordinates) {
        append_bytes(bytes, value);
    }
    for (std::size_t t = 0; t < set.indices.size(); t += 3) {
        append_bytes(bytes, static_cast<std::uint8_t>(3));
        for (int corner = 0; corner < 3; ++corner) {
            append_bytes(bytes, static_cast<std::int32_t>(set.indices[t + corner]));
        }
    }
    return bytes;
}

inline std::string off(const SetData& set) {
    return "OFF\n" + std::to_string(set.coordinates.size() / 3) + " " +
           std::to_string(set.indices.size() / 3) + " 0\n" + vertex_lines(set, "") +
           face_lines(set);
}

}  // namespace fixtures
