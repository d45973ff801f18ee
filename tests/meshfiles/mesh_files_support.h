// What the mesh-file tests share: a scratch directory per test, files written byte by byte, and
// comparisons of coordinates by their bits.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ZEMOMeshFiles.h"
#include "scratch_directory.h"
#include "tavi_fixture.h"

// Starts each test with an empty model and a fresh scratch directory, removed afterwards.
class MeshFilesTest : public TaviFixture {
  protected:
    void SetUp() override {
        TaviFixture::SetUp();
        directory_ = tavi_test::make_scratch_directory("meshfiles-");
    }
    void TearDown() override {
        std::filesystem::remove_all(directory_);
        TaviFixture::TearDown();
    }

    std::string path(const std::string& name) const { return (directory_ / name).string(); }

    std::string write_file(const std::string& name, const std::string& bytes) const {
        const std::string file = path(name);
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

    static std::string read_file(const std::string& file) {
        std::ifstream input(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(input), {});
    }

    // The names in the scratch directory, hidden ones included.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(directory_)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    std::filesystem::path directory_;
};

inline std::uint64_t bits_of(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline double double_of_bits(std::uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline float float_of_bits(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Bytes of binary files, little-endian unless asked.
inline std::string bytes_of(const void* data, std::size_t size, bool big_endian = false) {
    std::string bytes(static_cast<const char*>(data), size);
    if (big_endian) {
        std::reverse(bytes.begin(), bytes.end());
    }
    return bytes;
}
template <typename T>
std::string binary(T value, bool big_endian = false) {
    return bytes_of(&value, sizeof value, big_endian);
}

// A binary STL of the given triangles (nine floats each), with an 80-byte header that begins with
// `header_text`.
inline std::string binary_stl(const std::vector<std::vector<float>>& triangles,
                              const std::string& header_text = "binary",
                              std::uint32_t declared = UINT32_MAX) {
    std::string bytes = header_text;
    bytes.resize(80, ' ');
    bytes += binary<std::uint32_t>(
        declared == UINT32_MAX ? static_cast<std::uint32_t>(triangles.size()) : declared);
    for (const auto& corners : triangles) {
        bytes += std::string(12, '\0');
        for (float value : corners) {
            bytes += binary(value);
        }
        bytes += std::string(2, '\0');
    }
    return bytes;
}
