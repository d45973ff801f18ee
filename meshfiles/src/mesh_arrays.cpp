// The mesh-file calls on plain arrays: names of formats and encodings, the format of a path, and
// reading and writing through the format units.
#include "ZEMOMeshFilesCore.h"

#include <algorithm>
#include <cctype>

#include "ZEMOOutputFile.h"
#include "formats.h"

namespace meshfiles {

using namespace detail;

// Turns a path into a format, then sends reading and writing to the reader or writer of that
// format. Reading opens a ByteInput and lets one switch pick the parser. Both kinds of writing, of
// one Mesh or of many views, check the indices and add up the totals first, then meet in
// write_sets, which picks the writer. That order matters, because write_sets itself looks only at
// the totals, not at arrays or indices. Refusals raised here while writing are thrown as
// file_error.
const char* name_of(Format format) {
    switch (format) {
        case Format::stl:
            return "STL";
        case Format::obj:
            return "OBJ";
        case Format::ply:
            return "PLY";
        case Format::off:
            return "OFF";
    }
    return "mesh";
}

const char* name_of(Encoding encoding) {
    switch (encoding) {
        case Encoding::ascii:
            return "ascii";
        case Encoding::binary:
            return "binary";
        case Encoding::binary_big_endian:
            return "binary big-endian";
    }
    return "unknown";
}

file_error::file_error(const std::string& message, int error_code)
    : std::runtime_error(message), error_code_(error_code) {}

// Takes what follows the last dot of the file's own name and compares it in lower case with the
// lower-case format names, so "part.STL" gives Format::stl.
Format format_from_extension(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    std::string extension;
    // A dot before the last slash belongs to a directory: in "v1.2/mesh" the dot is at 2 and the
    // slash at 4, so the extension stays empty and the path is refused.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        extension = path.substr(dot + 1);
    }
    std::string lower = extension;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The names from name_of double as the accepted extensions, so changing one there also changes
    // which files are recognised.
    for (Format format : {Format::stl, Format::obj, Format::ply, Format::off}) {
        std::string name = name_of(format);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower == name) {
            return format;
        }
    }
    throw file_error(path + ": unknown mesh file extension '" + extension +
                     "' (expected .stl, .obj, .ply or .off)");
}

namespace {

Mesh read_with(ByteInput& input, Format format, const ReadOptions& options, ReadReport& report) {
    // Clears whatever an earlier read left in the caller's report before the format's reader fills
    // it.
    report = ReadReport();
    report.format = format;
    const std::string start = input.peek(0, 2);
    // STL is exempt because a binary STL file starts with a free-form header, where these two
    // bytes can be legitimate.
    if (format != Format::stl && (start == "\xFE\xFF" || start == "\xFF\xFE")) {
        input.fail("UTF-16 text is not read (only ASCII or UTF-8)");
    }
    switch (format) {
        case Format::stl:
            return read_stl(input, options, report);
        case Format::obj:
            return read_obj(input, options, report);
        case Format::ply:
            return read_ply(input, options, report);
        case Format::off:
            return read_off(input, options, report);
    }
    // Reached only when `format` holds a value outside the four enumerators, as each case above
    // returns.
    input.fail("unknown format");
}

void write_sets(std::FILE* out, const std::string& name, const std::vector<SetView>& sets,
                const SetTotals& totals, Format format, const WriteOptions& options,
                WriteReport& report) {
    report = WriteReport();
    // Such a file would hold nothing that a reader takes.
    if (totals.vertices == 0) {
        throw file_error("cannot write " + name + ": no vertices or triangles to write");
    }
    // Vertices without triangles pass for the other formats: 5 vertices and 0 triangles can go out
    // as OBJ but not as STL.
    if (totals.triangles == 0 && format == Format::stl) {
        throw file_error("cannot write " + name + ": no triangles to write (STL holds only " +
                         "triangles)");
    }
    switch (format) {
        case Format::stl:
            // Only the STL writer is handed the report; for the other formats it stays as reset
            // above.
            write_stl(out, name, sets, totals, options, report);
            return;
        case Format::obj:
            write_obj(out, name, sets, totals, options);
            return;
        case Format::ply:
            write_ply(out, name, sets, totals, options);
            return;
        case Format::off:
            write_off(out, name, sets, totals, options);
            return;
    }
}

// Where the first index of `mesh` outside its vertices is in its index array, or -1.
long long first_index_out_of_range(const MeshView& mesh) {
    const int* end = mesh.indices + 3 * mesh.triangle_count;
    // With 4 vertices, 0 to 3 pass while -1 and 4 are caught. With no triangles the range is
    // empty, so the result is -1.
    const int* bad = std::find_if(
        mesh.indices, end, [&](int index) { return index < 0 || index >= mesh.vertex_count; });
    return bad == end ? -1 : bad - mesh.indices;
}

// "triangle 3 names vertex 9 of 4", the refusal of the index at `at` of `mesh`.
std::string bad_index_text(const MeshView& mesh, long long at, const std::string& which_set) {
    // Three indices make a triangle, so position 10 lies in triangle 3, counted from 0.
    return "triangle " + std::to_string(at / 3) + which_set + " names vertex " +
           std::to_string(mesh.indices[at]) + " of " + std::to_string(mesh.vertex_count);
}

}  // namespace

Mesh read_mesh(const std::string& path, Format format, const ReadOptions& options,
               ReadReport& report) {
    ByteInput input(path, options.progress);
    return read_with(input, format, options, report);
}

void write_mesh(std::FILE* out, const std::string& name, const Mesh& mesh, Format format,
                const WriteOptions& options, WriteReport& report) {
    // The view borrows the mesh's arrays without copying them, so the mesh must stay unchanged
    // until write_sets returns.
    const MeshView view{static_cast<long long>(mesh.coordinates.size() / 3),
                        mesh.coordinates.data(), static_cast<long long>(mesh.indices.size() / 3),
                        mesh.indices.data()};
    const long long bad = first_index_out_of_range(view);
    if (bad >= 0) {
        throw file_error("cannot write " + name + ": " + bad_index_text(view, bad, ""));
    }
    const SetTotals totals{static_cast<std::uint64_t>(view.vertex_count),
                           static_cast<std::uint64_t>(view.triangle_count)};
    write_sets(out, name, {view}, totals, format, options, report);
}

namespace {

// Counts that are not negative, and an array wherever its count is not 0: a view from the caller
// must not send the writers past its arrays.
bool arrays_match_counts(const MeshView& view) {
    // Null arrays are fine beside zero counts, so an empty set passes.
    return view.vertex_count >= 0 && view.triangle_count >= 0 &&
           (view.vertex_count == 0 || view.coordinates != nullptr) &&
           (view.triangle_count == 0 || view.indices != nullptr);
}

// What the meshes hold together, refusing a view whose arrays do not match its counts and an
// index outside its own mesh's vertices.
SetTotals checked_totals(const std::string& name, const std::vector<MeshView>& meshes) {
    SetTotals totals;
    for (std::size_t set = 0; set < meshes.size(); ++set) {
        const MeshView& view = meshes[set];
        // Must come before the index search, which reads through `indices` for the whole triangle
        // count.
        if (!arrays_match_counts(view)) {
            throw file_error("cannot write " + name + ": triangle set " + std::to_string(set) +
                             " has " + std::to_string(view.vertex_count) + " vertices and " +
                             std::to_string(view.triangle_count) +
                             " triangles, which its arrays cannot hold");
        }
        // Indices count from their own set's first vertex: in a set of 4 vertices index 4 is
        // refused, even if other sets hold more.
        const long long bad = first_index_out_of_range(view);
        if (bad >= 0) {
            throw file_error("cannot write " + name + ": " +
                             bad_index_text(view, bad, " of triangle set " + std::to_string(set)));
        }
        // The casts cannot wrap, since negative counts were refused above.
        totals.vertices += static_cast<std::uint64_t>(view.vertex_count);
        totals.triangles += static_cast<std::uint64_t>(view.triangle_count);
    }
    return totals;
}

}  // namespace

void write_meshes(std::FILE* out, const std::string& name, const std::vector<MeshView>& meshes,
                  Format format, const WriteOptions& options, WriteReport& report) {
    write_sets(out, name, meshes, checked_totals(name, meshes), format, options, report);
}

void write_meshes(const std::string& path, const std::vector<MeshView>& meshes, Format format,
                  const WriteOptions& options, WriteReport& report) {
    // Done before OutputFile is constructed, so a bad view or index is refused without opening the
    // output. The checks for empty totals in write_sets come only after that.
    const SetTotals totals = checked_totals(path, meshes);
    OutputFile file(path);
    write_sets(file.stream(), path, meshes, totals, format, options, report);
    // Reached only when write_sets returned normally; an exception from it skips the commit.
    file.commit();
}

}  // namespace meshfiles
