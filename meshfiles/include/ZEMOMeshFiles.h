// Mesh files: STL (ASCII and binary), OBJ, PLY (ASCII, binary little- and big-endian) and OFF, read
// into new mesh bodies and written out of them, exactly and a buffer at a time.
//
// Exactness. Every coordinate of a file becomes the double it denotes: text digits are correctly
// rounded, binary floats are widened bit for bit (NaN payloads included), integer coordinates are
// taken exactly. Writers give the shortest text that reads back to the same double, binary PLY
// holds doubles, and binary STL holds floats by its nature (the writer counts what it rounds).
// Text keeps the sign of a NaN but not its payload; binary PLY keeps both.
//
// Streaming. A file is read through a fixed buffer, never whole; the vertex and index arrays are
// built once and handed to the model in one call, so reading peaks at about twice the model.
// Writing goes straight from the model's own arrays through a fixed buffer.
//
// Hostile input. A reader refuses, with a file_error, whatever would lose or invent data: a number
// that does not parse whole, a missing value, a count that disagrees with the data, an index out of
// range, a count larger than the rest of the file can hold (checked before anything is sized from
// it). What it skips without loss of geometry (texture and normal indices, colours, materials,
// groups, lines, points, extra PLY properties and elements) it reports in ReadReport::notes.
//
// Ownership. Mesh bodies that the readers make are the kernel's (delete them with
// api_delete_entity); the writers only read the bodies they are given. Errors: file_error for
// anything about a file, std::bad_alloc when memory runs out. Threads: the functions keep no state
// of their own; the model itself is not thread-safe, so callers serialise calls that touch it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavi_entity.h"

#if defined(_WIN32)
#if defined(ZEMO_MESH_FILES_BUILD)
#define ZEMO_MESH_FILES_API __declspec(dllexport)
#else
#define ZEMO_MESH_FILES_API __declspec(dllimport)
#endif
#else
#define ZEMO_MESH_FILES_API __attribute__((visibility("default")))
#endif

namespace meshfiles {

enum class Format { stl, obj, ply, off };
// Binary is little-endian. OBJ and OFF are always ASCII; STL has no big-endian form.
enum class Encoding { ascii, binary, binary_big_endian };

// "STL", "OBJ", "PLY", "OFF"; "ascii", "binary", "binary big-endian".
ZEMO_MESH_FILES_API const char* name_of(Format format);
ZEMO_MESH_FILES_API const char* name_of(Encoding encoding);

// Everything that goes wrong with a file. what() is one line naming the file, the place (line or
// byte offset) where one applies, and what was found there. error_code() is the errno of the
// system call that failed, 0 where the file's content (or the call's arguments) was refused.
class ZEMO_MESH_FILES_API file_error : public std::runtime_error {
  public:
    explicit file_error(const std::string& message, int error_code = 0);
    int error_code() const { return error_code_; }

  private:
    int error_code_;
};

// The format named by the extension of `path` (.stl, .obj, .ply, .off in any letter case); a
// file_error for any other.
ZEMO_MESH_FILES_API Format format_from_extension(const std::string& path);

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

// Reads the file at `path` into one new mesh body holding one triangle set, and returns it. The
// format comes from the extension, or from `format`; within a format the encoding comes from the
// file (for STL from the size rule 84 + 50 x count before the first word is looked at). Refused
// with a file_error: a path that is not a regular file (a directory, a FIFO), a file that cannot
// be read, is malformed or cut short, holds nothing at all, is UTF-16 text, or holds more than a
// triangle set can (715827882 vertices or triangles). A file of points or lines only gives a set
// of V vertices and no triangles, which the model keeps as counts without arrays, and a note
// says so. On any failure no mesh body is left in the model.
ZEMO_MESH_FILES_API ENTITY* read_mesh_file(const std::string& path, const ReadOptions& options,
                                           ReadReport& report);
ZEMO_MESH_FILES_API ENTITY* read_mesh_file(const std::string& path, Format format,
                                           const ReadOptions& options, ReadReport& report);
// The same reading into arrays of the caller's, without touching the model (a file of points
// keeps its coordinates here).
ZEMO_MESH_FILES_API Mesh read_mesh(const std::string& path, Format format,
                                   const ReadOptions& options, ReadReport& report);

struct WriteOptions {
    // STL and PLY only; OBJ and OFF are ASCII whatever this says. STL refuses binary_big_endian.
    Encoding encoding = Encoding::binary;
    Progress progress;
};

struct WriteReport {
    // Coordinates whose bits binary STL could not hold as a float (rounded, or a NaN payload cut).
    long long coordinates_rounded_to_float = 0;
};

// Writes every triangle set of every body, in order, into one file: each set's indices shifted
// past the vertices of the sets before it. Refused with a file_error, before anything is written
// under the destination's name: an entity that is not a mesh body, an index outside its set's
// vertices, more vertices in all than the format's indices can name, or an encoding the format
// does not have. The path form writes through OutputFile, so the file appears whole or not at all.
ZEMO_MESH_FILES_API void write_mesh_file(const std::string& path,
                                         const std::vector<ENTITY*>& bodies, Format format,
                                         const WriteOptions& options, WriteReport& report);
// The same, written straight to `out` (flushed, not closed); what was written before a failure
// stays written. `name` is what error messages call the stream.
ZEMO_MESH_FILES_API void write_mesh_file(std::FILE* out, const std::string& name,
                                         const std::vector<ENTITY*>& bodies, Format format,
                                         const WriteOptions& options, WriteReport& report);
// The same, from arrays of the caller's rather than mesh bodies.
ZEMO_MESH_FILES_API void write_mesh(std::FILE* out, const std::string& name, const Mesh& mesh,
                                    Format format, const WriteOptions& options,
                                    WriteReport& report);

// An output that appears under its name whole or not at all.
//
// For a regular file (new or existing) the content goes to an unnamed temporary file in the
// destination's directory (O_TMPFILE). commit() links a new file in under its name; over an
// existing one it links it in under a hidden temporary name and renames that over the file (link
// cannot replace), so only a SIGKILL in that instant leaves the hidden name behind. Until commit()
// nothing exists under any name, so no failure or signal, SIGKILL included, leaves anything
// behind. Where /proc is not mounted the link needs the privilege of linking a descriptor
// (AT_EMPTY_PATH); without it commit() fails. Where the file system refuses unnamed files, a
// named temporary ".NAME.partial-XXXXXX" beside the destination is used instead and renamed by
// commit(); remove_pending_temporaries() removes those from a signal handler.
//
// A symbolic link is followed: its target is replaced and the link stays. A FIFO or a character
// device is written straight, as cp would (what was written stays written). A directory, or any
// other kind of file, is refused.
// The new file gets the usual permissions (0666 less the umask); an existing one keeps its mode.
//
// Errors: file_error naming the destination and the reason. Ownership: the object owns its stream.
// Not copyable. Threads: one object per thread; remove_pending_temporaries is async-signal-safe.
class ZEMO_MESH_FILES_API OutputFile {
  public:
    explicit OutputFile(const std::string& destination);
    // Abandons an output that was not committed: the temporary disappears, the destination keeps
    // what it held.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& destination() const { return destination_; }
    // True when the destination is a FIFO or a device, written straight.
    bool writes_straight() const { return straight_; }
    // The stream to write to, owned by this object; null after commit().
    std::FILE* stream() const { return stream_; }

    // Flushes and syncs the content, then puts it in place under the destination's name. A failure
    // (a full disk included) throws file_error and leaves the destination as it was.
    void commit();

    // Unlinks every named temporary not yet committed. Only these fallback files need it; for use
    // in a signal handler before the signal's default action.
    static void remove_pending_temporaries() noexcept;

  private:
    void open_temporary(const std::string& directory);
    void abandon() noexcept;

    std::string destination_;  // as given
    std::string target_;       // the file that commit() replaces (a symbolic link's target)
    std::string temporary_;    // the named fallback temporary, empty for an unnamed one
    std::FILE* stream_ = nullptr;
    int mode_ = -1;  // the replaced file's permissions, -1 for a new file
    bool straight_ = false;
    int pending_slot_ = -1;
};

}  // namespace meshfiles
