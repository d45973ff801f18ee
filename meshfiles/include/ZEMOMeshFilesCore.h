// Mesh files as plain arrays: STL (ASCII and binary), OBJ, PLY (ASCII, binary little- and
// big-endian) and OFF, read into arrays of the caller's and written from them, exactly and a
// buffer at a time. Nothing here knows the model; ZEMOMeshFiles.h reads the same files into mesh
// bodies and writes them out of them.
//
// Exactness. Every coordinate of a file becomes the double it denotes: text digits are correctly
// rounded (a literal nearer to zero than any double gives the zero of its sign; one beyond the
// largest double denotes none and is refused as overflowing), binary floats are widened bit for bit
// (NaN payloads included), integer coordinates are taken exactly. Writers give the shortest text
// that reads back to the same double, binary PLY holds doubles, and binary STL holds floats by its
// nature (the writer counts what it rounds). Text keeps the sign of a NaN but not its payload;
// binary PLY keeps both.
//
// Streaming. A file is read through a fixed buffer, never whole; the vertex and index arrays are
// built once. Writing goes straight from the caller's arrays through a fixed buffer.
//
// Hostile input. A reader refuses, with a file_error, whatever would lose or invent data: a number
// that does not parse whole, a missing value, a count that disagrees with the data, an index out of
// range, a count larger than the rest of the file can hold (checked before anything is sized from
// it). What it skips without loss of geometry (texture and normal indices, colours, materials,
// groups, lines, points, extra PLY properties and elements) it reports in ReadReport::notes.
//
// Threads. OBJ, OFF, ASCII PLY and ASCII STL are read and written in chunks of whole lines on
// several threads at once, each chunk into memory of its own, merged in file order: the arrays,
// the file written, the notes and every error (its line and words) are the same for every number
// of threads, and memory stays the arrays plus a few MiB per thread.
//
// Errors: file_error for anything about a file, std::bad_alloc when memory runs out. The functions
// keep no state of their own and may run on several threads at once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ZEMOMeshFilesExport.h"

namespace meshfiles {

enum class Format { stl, obj, ply, off };
// Binary is little-endian. OBJ and OFF are always ASCII; STL has no big-endian form.
enum class Encoding { ascii, binary, binary_big_endian };

// "STL", "OBJ", "PLY", "OFF"; "ascii", "binary", "binary big-endian".
ZEMO_MESH_FILES_CORE_API const char* name_of(Format format);
ZEMO_MESH_FILES_CORE_API const char* name_of(Encoding encoding);

// Everything that goes wrong with a file. what() is one line naming the file, the place (line or
// byte offset) where one applies, and what was found there. error_code() is the errno of the
// system call that failed, 0 where the file's content (or the call's arguments) was refused.
class ZEMO_MESH_FILES_CORE_API file_error : public std::runtime_error {
  public:
    explicit file_error(const std::string& message, int error_code = 0);
    int error_code() const { return error_code_; }

  private:
    int error_code_;
};

// The format named by the extension of `path` (.stl, .obj, .ply, .off in any letter case); a
// file_error for any other.
ZEMO_MESH_FILES_CORE_API Format format_from_extension(const std::string& path);

// The most threads one read or write uses (the save file's limit, TAVI_MAX_FILE_THREADS).
constexpr int kMaxFileThreads = 64;

// The threads a read or write uses when its options ask for none, the caller's included: the
// environment variable TAVI_FILE_THREADS when it holds a whole number >= 1 (more than
// kMaxFileThreads is taken as that), else the processor count, at most 8. A variable that is not a
// whole decimal number is ignored; one ignored or clamped is reported once on standard error. The
// mesh bodies' calls (ZEMOMeshFiles.h) use the kernel's tavi_file_threads() instead, which reads
// the same variable the same way and follows tavi_set_file_threads().
ZEMO_MESH_FILES_CORE_API int file_threads();

// Called as work proceeds, with the bytes read or written so far and the total. Reading knows the
// total from the file's size; text writing estimates it from the share of the elements written, so
// it may grow, and the last call has done_bytes == total_bytes. Calls come at most once per buffer
// (about a MiB) and once at the end; an exception it throws abandons the work as any failure does.
using Progress = std::function<void(std::uint64_t done_bytes, std::uint64_t total_bytes)>;

struct ReadOptions {
    // STL repeats every corner: merge corners whose three coordinates have the same bit patterns
    // (NaN and -0.0 stay apart from other values). False keeps three vertices per triangle.
    bool merge_stl_vertices = true;
    Progress progress;
    // The threads to read with, the caller's included; 0 for file_threads().
    int threads = 0;
};

struct ReadReport {
    Format format = Format::stl;
    Encoding encoding = Encoding::ascii;
    long long vertices = 0;
    long long triangles = 0;
    // One line each for what was skipped or changed without losing geometry: polygons fanned into
    // triangles, lines and points, texture and normal indices, materials, groups, colours, extra
    // PLY properties and elements.
    std::vector<std::string> notes;
};

// One triangle mesh held by the caller: 3V coordinates, vertex after vertex, and 3T vertex indices
// counted from 0, triangle after triangle.
struct Mesh {
    std::vector<double> coordinates;
    std::vector<int> indices;
};

// A triangle mesh read in place from arrays held elsewhere, laid out as in Mesh: 3 x vertex_count
// coordinates and 3 x triangle_count indices. Either array may be null when its count is 0.
struct MeshView {
    long long vertex_count = 0;
    const double* coordinates = nullptr;
    long long triangle_count = 0;
    const int* indices = nullptr;
};

// Reads the file at `path` in `format` into new arrays; within a format the encoding comes from
// the file (for STL from the size rule 84 + 50 x count before the first word is looked at).
// Refused with a file_error: a path that is not a regular file (a directory, a FIFO), a file that
// cannot be read, is malformed or cut short, holds nothing at all, is UTF-16 text, or holds more
// than a triangle set can (715827882 vertices or triangles). A file of points or lines only gives
// its V vertices and no triangles, and a note says so.
ZEMO_MESH_FILES_CORE_API Mesh read_mesh(const std::string& path, Format format,
                                        const ReadOptions& options, ReadReport& report);

struct WriteOptions {
    // STL and PLY only; OBJ and OFF are ASCII whatever this says. STL refuses binary_big_endian.
    Encoding encoding = Encoding::binary;
    Progress progress;
    // The threads to write with, the caller's included; 0 for file_threads().
    int threads = 0;
};

struct WriteReport {
    // Coordinates whose bits binary STL could not hold as a float (rounded, or a NaN payload cut).
    long long coordinates_rounded_to_float = 0;
};

// Writes the mesh to `out` (flushed, not closed); what was written before a failure stays written.
// `name` is what error messages call the stream. Refused with a file_error, before anything is
// written: an index outside the mesh's vertices, more vertices than the format's indices can name,
// or an encoding the format does not have.
ZEMO_MESH_FILES_CORE_API void write_mesh(std::FILE* out, const std::string& name, const Mesh& mesh,
                                         Format format, const WriteOptions& options,
                                         WriteReport& report);
// The same for several meshes, in order, into one file: each mesh's indices shifted past the
// vertices of the meshes before it. Refused, naming the mesh (counted from 0 as "triangle set"
// N): a negative count, a null array for a count that is not 0, and an index outside its own
// mesh's vertices (naming the triangle too).
ZEMO_MESH_FILES_CORE_API void write_meshes(std::FILE* out, const std::string& name,
                                           const std::vector<MeshView>& meshes, Format format,
                                           const WriteOptions& options, WriteReport& report);
// The same into the file at `path`, through OutputFile (ZEMOOutputFile.h): the meshes are checked
// before anything is opened, and the file appears whole or not at all.
ZEMO_MESH_FILES_CORE_API void write_meshes(const std::string& path,
                                           const std::vector<MeshView>& meshes, Format format,
                                           const WriteOptions& options, WriteReport& report);

}  // namespace meshfiles
