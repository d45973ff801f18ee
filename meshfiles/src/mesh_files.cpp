#include "ZEMOMeshFiles.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "ZEMITaviMeshApi.h"
#include "formats.h"
#include "tavi_model.h"

namespace meshfiles {

using namespace detail;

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

Format format_from_extension(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    std::string extension;
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        extension = path.substr(dot + 1);
    }
    std::string lower = extension;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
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
    report = ReadReport();
    report.format = format;
    const std::string start = input.peek(0, 2);
    if (format != Format::stl && (start == "\xFE\xFF" || start == "\xFF\xFE")) {
        input.fail("UTF-16 text is not read (only ASCII or UTF-8)");
    }
    switch (format) {
        case Format::stl:
            return read_stl(input, options, report);
        case Format::obj:
            return read_obj(input, report);
        case Format::ply:
            return read_ply(input, report);
        case Format::off:
            return read_off(input, report);
    }
    input.fail("unknown format");
}

[[noreturn]] void fail_model(const std::string& name, const char* what, const outcome& result) {
    throw file_error(name + ": " + what + " (kernel error " +
                     std::to_string(result.error_number()) + ")");
}

bool is_mesh_body(ENTITY* entity) {
    int answer = 0;
    return entity != nullptr && api_xtavi_mesh_is_mesh_entity(entity, answer).ok() && answer == 1;
}

// The triangle sets of the bodies, in order, with every index checked against its set.
std::vector<SetView> sets_of(const std::string& name, const std::vector<ENTITY*>& bodies,
                             SetTotals& totals) {
    std::vector<SetView> sets;
    for (std::size_t body = 0; body < bodies.size(); ++body) {
        if (!is_mesh_body(bodies[body])) {
            throw file_error("cannot write " + name + ": entity " + std::to_string(body) +
                             " is not a mesh body");
        }
        int count = 0;
        const outcome counted_sets = api_xtavi_mesh_get_number_triangle_sets(bodies[body], count);
        if (!counted_sets.ok()) {
            fail_model(name, "cannot count triangle sets", counted_sets);
        }
        for (int position = 0; position < count; ++position) {
            int vertex_count = 0, triangle_count = 0;
            double* coordinates = nullptr;
            int* indices = nullptr;
            const outcome fetched = api_xtavi_mesh_get_triangle_set(
                bodies[body], position, vertex_count, coordinates, triangle_count, indices);
            if (!fetched.ok()) {
                fail_model(name, "cannot fetch a triangle set", fetched);
            }
            if (coordinates == nullptr || indices == nullptr) {
                continue;
            }
            sets.push_back({vertex_count, coordinates, triangle_count, indices});
        }
    }
    for (std::size_t set = 0; set < sets.size(); ++set) {
        const SetView& view = sets[set];
        const auto bad =
            std::find_if(view.indices, view.indices + 3 * view.triangle_count,
                         [&](int index) { return index < 0 || index >= view.vertex_count; });
        if (bad != view.indices + 3 * view.triangle_count) {
            throw file_error("cannot write " + name + ": triangle " +
                             std::to_string((bad - view.indices) / 3) + " of triangle set " +
                             std::to_string(set) + " names vertex " + std::to_string(*bad) +
                             " of " + std::to_string(view.vertex_count));
        }
        totals.vertices += static_cast<std::uint64_t>(view.vertex_count);
        totals.triangles += static_cast<std::uint64_t>(view.triangle_count);
    }
    return sets;
}

void write_sets(std::FILE* out, const std::string& name, const std::vector<SetView>& sets,
                const SetTotals& totals, Format format, const WriteOptions& options,
                WriteReport& report) {
    report = WriteReport();
    switch (format) {
        case Format::stl:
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

}  // namespace

Mesh read_mesh(const std::string& path, Format format, const ReadOptions& options,
               ReadReport& report) {
    ByteInput input(path, options.progress);
    return read_with(input, format, options, report);
}

ENTITY* read_mesh_file(const std::string& path, const ReadOptions& options, ReadReport& report) {
    return read_mesh_file(path, format_from_extension(path), options, report);
}

ENTITY* read_mesh_file(const std::string& path, Format format, const ReadOptions& options,
                       ReadReport& report) {
    Mesh mesh = read_mesh(path, format, options, report);
    ENTITY* body = nullptr;
    const outcome created = api_xtavi_mesh_create_entity(body);
    if (!created.ok() || body == nullptr) {
        fail_model(path, "cannot make a mesh body", created);
    }
    const outcome added = api_xtavi_mesh_add_triangle_set(
        body, static_cast<int>(report.vertices), mesh.coordinates.data(),
        static_cast<int>(report.triangles), mesh.indices.data());
    if (!added.ok()) {
        api_delete_entity(body);
        fail_model(path, "cannot store the triangle set", added);
    }
    return body;
}

void write_mesh_file(std::FILE* out, const std::string& name, const std::vector<ENTITY*>& bodies,
                     Format format, const WriteOptions& options, WriteReport& report) {
    SetTotals totals;
    const std::vector<SetView> sets = sets_of(name, bodies, totals);
    write_sets(out, name, sets, totals, format, options, report);
}

void write_mesh_file(const std::string& path, const std::vector<ENTITY*>& bodies, Format format,
                     const WriteOptions& options, WriteReport& report) {
    SetTotals totals;
    const std::vector<SetView> sets = sets_of(path, bodies, totals);
    OutputFile file(path);
    write_sets(file.stream(), path, sets, totals, format, options, report);
    file.commit();
}

void write_mesh(std::FILE* out, const std::string& name, const Mesh& mesh, Format format,
                const WriteOptions& options, WriteReport& report) {
    const SetView view{static_cast<long long>(mesh.coordinates.size() / 3), mesh.coordinates.data(),
                       static_cast<long long>(mesh.indices.size() / 3), mesh.indices.data()};
    const auto bad = std::find_if(mesh.indices.begin(), mesh.indices.end(), [&](int index) {
        return index < 0 || index >= view.vertex_count;
    });
    if (bad != mesh.indices.end()) {
        throw file_error("cannot write " + name + ": triangle " +
                         std::to_string((bad - mesh.indices.begin()) / 3) + " names vertex " +
                         std::to_string(*bad) + " of " + std::to_string(view.vertex_count));
    }
    const SetTotals totals{static_cast<std::uint64_t>(view.vertex_count),
                           static_cast<std::uint64_t>(view.triangle_count)};
    write_sets(out, name, {view}, totals, format, options, report);
}

}  // namespace meshfiles
