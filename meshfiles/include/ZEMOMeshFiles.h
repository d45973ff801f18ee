// Mesh files read into new mesh bodies and written out of them: the formats, encodings, options and
// reports of ZEMOMeshFilesCore.h, and the atomic output of ZEMOOutputFile.h, applied to the model.
//
// Streaming. The vertex and index arrays are built once and handed to the model in one call, so
// reading peaks at about twice the model. Writing goes straight from the model's own arrays
// through a fixed buffer.
//
// Ownership. Mesh bodies that the readers make are the kernel's (delete them with
// api_delete_entity); the writers only read the bodies they are given. Errors: file_error for
// anything about a file, std::bad_alloc when memory runs out. Threads: the functions keep no state
// of their own; the model itself is not thread-safe, so callers serialise calls that touch it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "ZEMOMeshFilesCore.h"
#include "ZEMOMeshFilesExport.h"
#include "ZEMOOutputFile.h"
#include "tavi_entity.h"

namespace meshfiles {

// Reads the file at `path` into one new mesh body holding one triangle set, and returns it. The
// format comes from the extension, or from `format`; within a format the encoding comes from the
// file (for STL from the size rule 84 + 50 x count before the first word is looked at). Refused
// with a file_error: a path that is not a regular file (a directory, a FIFO), a file that cannot
// be read, is malformed or cut short, holds nothing at all, is UTF-16 text, or holds more than a
// triangle set can (715827882 vertices or triangles), or holds no triangles (points or lines
// only: a triangle set keeps its vertices only with triangles, so they would be lost). On any
// failure no mesh body is left in the model.
ZEMO_MESH_FILES_API ENTITY* read_mesh_file(const std::string& path, const ReadOptions& options,
                                           ReadReport& report);
ZEMO_MESH_FILES_API ENTITY* read_mesh_file(const std::string& path, Format format,
                                           const ReadOptions& options, ReadReport& report);

// Writes every triangle set of every body, in order, into one file: each set's indices shifted
// past the vertices of the sets before it. A set with either count 0 holds no arrays, so it adds
// nothing. Refused with a file_error, before anything is written under the destination's name:
// an entity that is not a mesh body, an index outside its set's vertices, more vertices in all
// than the format's indices can name, an encoding the format does not have, or nothing to write
// (no vertex at all, or no triangle for STL: no reader would take the file). The path form writes
// through OutputFile, so the file appears whole or not at all.
ZEMO_MESH_FILES_API void write_mesh_file(const std::string& path,
                                         const std::vector<ENTITY*>& bodies, Format format,
                                         const WriteOptions& options, WriteReport& report);
// The same, written straight to `out` (flushed, not closed); what was written before a failure
// stays written. `name` is what error messages call the stream.
ZEMO_MESH_FILES_API void write_mesh_file(std::FILE* out, const std::string& name,
                                         const std::vector<ENTITY*>& bodies, Format format,
                                         const WriteOptions& options, WriteReport& report);

}  // namespace meshfiles
