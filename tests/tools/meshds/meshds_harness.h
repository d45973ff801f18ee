// What the meshds tests share: running the built program, a scratch directory per test, mesh
// files written byte by byte, model files read and written through the library, and PNG decoding.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "tavi_fixture.h"

// What one run of meshds gave.
struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;  // on a terminal: everything the terminal showed, standard output included
#if defined(_WIN32)
    bool signal_sent = true;  // false when the console could not deliver Ctrl+C
#endif
};

// How to run meshds: with extra environment variables ("NAME=value"), with a signal sent after a
// while, with standard output and standard error on a pseudo-terminal rather than files, with a
// limit on the size of the files it writes or on its address space (bytes; 0 for none), with
// standard output sent to a file of the test's choosing (such as /dev/full) rather than captured.
struct RunOptions {
    std::vector<std::string> environment;
    std::string standard_output;
    long long file_size_limit = 0;
    long long address_space_limit = 0;
    int signal_number = 0;
    int milliseconds = 0;
    bool on_terminal = false;
};

// A triangle set copied out of the model: 3V coordinates, 3T indices.
struct SetData {
    std::vector<double> coordinates;
    std::vector<int> indices;
};
using BodyData = std::vector<SetData>;

// Each triangle as its three corners' coordinates: equal for two meshes that hold the same
// triangles in the same order, however their vertices are numbered.
using CornerTriangles = std::vector<std::array<double, 9>>;
CornerTriangles corner_triangles(const SetData& set);
CornerTriangles corner_triangles(const std::vector<BodyData>& bodies);

// Whether two lists of doubles are bit for bit the same.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b);
bool same_bits(const CornerTriangles& a, const CornerTriangles& b);

// A test with a scratch directory of its own (removed afterwards) and the program's path from the
// environment variable MESHDS. Derived from TaviFixture: the model is empty before and after, and
// what the test itself made with the library is checked for leaks.
class MeshdsFixture : public TaviFixture {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Runs meshds with `arguments` in the scratch directory.
    RunResult run(const std::vector<std::string>& arguments,
                  const RunOptions& options = RunOptions()) const;
    // Runs meshds and sends it `signal_number` after `milliseconds`.
    RunResult run_interrupted(const std::vector<std::string>& arguments, int signal_number,
                              int milliseconds) const;

    // A path in the scratch directory.
    std::string path(const std::string& name) const;
    void write_file(const std::string& name, const std::string& bytes) const;
    std::string read_file(const std::string& name) const;
    bool exists(const std::string& name) const;
    // Names in the scratch directory (and in `subdirectory` of it), sorted.
    std::vector<std::string> listing(const std::string& subdirectory = "") const;

    // The mesh bodies of a model file, read through the library and copied out.
    std::vector<BodyData> restore_bodies(const std::string& name) const;
    // Writes a model of the given bodies through the library (text_mode 1: text).
    void save_bodies(const std::string& name, const std::vector<BodyData>& bodies,
                     int text_mode = 0) const;

    std::string program_;
    std::string directory_;
};

// How many lines `text` has (its line ends).
int line_count(const std::string& text);

#if defined(MESHDS_TESTS_HAVE_PNG)
// A decoded PNG: width, height and 8-bit RGB(A) rows as libpng gives them.
struct DecodedPng {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<unsigned char> pixels;
};
// Decodes the PNG at `file`; fails the test (width 0) when it is not one.
DecodedPng decode_png(const std::string& file);
#endif
