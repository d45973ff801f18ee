// import_mesh_file and export_mesh_file: mesh files read into new mesh bodies and written from
// them by path, through the mesh-file library, with the GIL released meanwhile.
#include "mesh_files.h"

#include <pybind11/stl.h>

#include <optional>

#include <algorithm>
#include <cctype>
#include <string>

#include "ZEMOMeshFiles.h"
#include "arguments.h"
#include "entities.h"
#include "errors.h"
#include "kernel_lock.h"
#include "typed_objects.h"

namespace py = pybind11;

namespace {

std::string lower_case(std::string text) {
    // The characters pass as unsigned char because std::tolower is undefined for negative values,
    // which plain char can have for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Both sides are lowered, since the library's names are in capitals: 'stl', 'STL' and 'Stl' all
// match. The error message repeats the name as the caller wrote it. Needs the GIL only for what
// the translator does later, not for the search.
meshfiles::Format format_named(const std::string& name) {
    const std::string lower = lower_case(name);
    for (meshfiles::Format format : {meshfiles::Format::stl, meshfiles::Format::obj,
                                     meshfiles::Format::ply, meshfiles::Format::off}) {
        if (lower == lower_case(meshfiles::name_of(format))) {
            return format;
        }
    }
    throw py::value_error("format: expected 'stl', 'obj', 'ply' or 'off', found '" + name + "'");
}

// The encoding asked for, checked against the format as the command-line tool checks it; the
// format's own (binary where it has one) when none is.
meshfiles::Encoding encoding_for(meshfiles::Format format, const std::optional<std::string>& name) {
    // These two formats have no binary form, which decides both the default below and the refusal
    // further down.
    const bool text_only = format == meshfiles::Format::obj || format == meshfiles::Format::off;
    if (!name) {
        return text_only ? meshfiles::Encoding::ascii : meshfiles::Encoding::binary;
    }
    // Encoding names are compared exactly, unlike format names: 'ASCII' is refused. 'ascii' is
    // accepted for every format, so it can return before the format is looked at.
    if (*name == "ascii") {
        return meshfiles::Encoding::ascii;
    }
    if (*name != "binary" && *name != "binary_big_endian") {
        throw py::value_error(
            "encoding: expected 'ascii', 'binary' or 'binary_big_endian', found '" + *name + "'");
    }
    // Reached only with one of the two binary names. A misspelt encoding for an OBJ file has
    // therefore already been answered with the list of valid names, and 'binary' gets this more
    // exact message.
    if (text_only) {
        throw py::value_error("encoding: " + std::string(meshfiles::name_of(format)) +
                              " files are always ASCII, found '" + *name + "'");
    }
    return *name == "binary" ? meshfiles::Encoding::binary : meshfiles::Encoding::binary_big_endian;
}

typed::import_result import_mesh_file(const typed::path& path,
                                      const std::optional<std::string>& format,
                                      bool merge_stl_vertices) {
    // Everything that needs Python objects, or can refuse an argument, comes before the lock and
    // the release of the GIL. A wrong format name thus fails without the file being opened.
    const std::string file = path_of(path);
    const std::optional<meshfiles::Format> named =
        format ? std::optional(format_named(*format)) : std::nullopt;
    meshfiles::ReadOptions options;
    options.merge_stl_vertices = merge_stl_vertices;
    meshfiles::ReadReport report;
    // Taken while the GIL is held, which kernel_lock allows by giving the GIL up if it has to
    // wait. It stays held until the function returns, so no other thread can undo the new body
    // between the read and its registration in handle_of().
    kernel_lock lock;
    ENTITY* body = nullptr;
    {
        // Covers the read alone. At the end of this block the thread waits for the GIL while
        // holding the kernel lock, the one order that the rule in kernel_lock.h permits. No Python
        // object may be touched inside.
        py::gil_scoped_release unlocked;
        // A file_error becomes a file_failure that carries the path. It is a plain C++ exception,
        // so it can cross this block without the GIL; the translator turns it into a Python error
        // afterwards.
        body = naming_file_errors(file, [&] {
            return named ? meshfiles::read_mesh_file(file, *named, options, report)
                         : meshfiles::read_mesh_file(file, options, report);
        });
    }
    // Back under the GIL, with the kernel lock still held: handle_of() makes a Python object and
    // needs both.
    return typed::import_result(py::make_tuple(handle_of(body), report));
}

long long export_mesh_file(const typed::path& path, const typed::bodies& bodies,
                           const std::optional<std::string>& format,
                           const std::optional<std::string>& encoding) {
    const std::string file = path_of(path);
    // Keeps references to the Python objects as well as the raw handles. Without them another
    // thread could drop the last reference to a body while the GIL is released, and the pointers
    // would dangle.
    const entity_handles handles = entity_handles_of(bodies);
    // A format given by name wins over the extension, which is then not looked at. An extension
    // that the library refuses is reported as a MeshFileError with the path, a wrong name as a
    // ValueError.
    const meshfiles::Format chosen =
        format ? format_named(*format)
               : naming_file_errors(file, [&] { return meshfiles::format_from_extension(file); });
    meshfiles::WriteOptions options;
    // Checked before the write begins, so a refused encoding leaves an existing file at the path
    // as it was.
    options.encoding = encoding_for(chosen, encoding);
    meshfiles::WriteReport report;
    {
        // The GIL goes first and the lock second, so waiting for the lock holds up no Python
        // thread. Leaving the block undoes them in reverse: the lock is free before this thread
        // asks for the GIL again.
        py::gil_scoped_release unlocked;
        kernel_lock lock;
        // Looked up under the same lock as the write, so the entities cannot be deleted in
        // between. One deleted handle throws here, before the file is touched.
        const std::vector<ENTITY*> entities = live_entities_of(handles.handles);
        naming_file_errors(
            file, [&] { meshfiles::write_mesh_file(file, entities, chosen, options, report); });
    }
    return report.coordinates_rounded_to_float;
}

}  // namespace

void bind_mesh_files(py::module_& module) {
    // The class must be registered before import_mesh_file is first called, because its result
    // tuple converts a ReadReport to Python.
    py::class_<meshfiles::ReadReport>(module, "MeshFileReport",
                                      "What import_mesh_file found in a file.")
        .def_property_readonly(
            "format", [](const meshfiles::ReadReport& r) { return meshfiles::name_of(r.format); },
            "'STL', 'OBJ', 'PLY' or 'OFF'.")
        .def_property_readonly(
            "encoding",
            [](const meshfiles::ReadReport& r) { return meshfiles::name_of(r.encoding); },
            "'ascii', 'binary' or 'binary big-endian'.")
        .def_readonly("vertices", &meshfiles::ReadReport::vertices)
        .def_readonly("triangles", &meshfiles::ReadReport::triangles)
        .def_readonly("notes", &meshfiles::ReadReport::notes,
                      "One line for each thing skipped or changed without losing geometry.")
        .def("__repr__", [](const meshfiles::ReadReport& r) {
            // Gives, for example, "<tavimesh.MeshFileReport: STL binary, 8 vertices, 12 triangles,
            // 1 note>": each noun is singular for a count of exactly 1, and 0 takes the plural.
            return "<tavimesh.MeshFileReport: " + std::string(meshfiles::name_of(r.format)) + " " +
                   meshfiles::name_of(r.encoding) + ", " + std::to_string(r.vertices) +
                   (r.vertices == 1 ? " vertex, " : " vertices, ") + std::to_string(r.triangles) +
                   (r.triangles == 1 ? " triangle, " : " triangles, ") +
                   std::to_string(r.notes.size()) + (r.notes.size() == 1 ? " note>" : " notes>");
        });

    module.def("import_mesh_file", &import_mesh_file, py::arg("path"), py::kw_only(),
               py::arg("format") = py::none(), py::arg("merge_stl_vertices") = true,
               R"(Reads an STL, OBJ, PLY or OFF file into a new mesh body with one triangle set.

Returns (MeshBody, MeshFileReport). The format comes from the extension unless `format` names
it ('stl', 'obj', 'ply', 'off'); the encoding comes from the file. Every coordinate is the double
the file holds. `merge_stl_vertices` merges STL corners with the same bits. A file the library
refuses raises MeshFileError (an OSError with `errno` and `filename`) and leaves no mesh body
behind.)");
    module.def("export_mesh_file", &export_mesh_file, py::arg("path"), py::arg("bodies"),
               py::kw_only(), py::arg("format") = py::none(), py::arg("encoding") = py::none(),
               R"(Writes every triangle set of the mesh bodies, in order, into one mesh file.

The format comes from the extension unless `format` names it. `encoding`: by default the format's
own (binary for STL and PLY, ASCII for OBJ and OFF); 'ascii', 'binary', or 'binary_big_endian' for
PLY. OBJ and OFF are always ASCII: 'binary' is refused for them (ValueError), as the command-line
tool refuses it. The file appears whole or not at all. Returns how many coordinates binary STL had to round to float (0 for every other format).)");
}
