/*
 * Reads STL, OBJ, PLY and OFF files into triangle meshes and writes triangle sets back out, with
 * CGAL doing the parsing and formatting. read_mesh_file takes the format from the extension, loads
 * the whole file, feeds it to the CGAL reader through a stream that reports progress, and flattens
 * the points and polygons into coordinate and index arrays. write_mesh_file joins the sets into
 * one soup, formats it in memory and puts the bytes out in a single write. Failures raise, so a
 * caller never receives a half-filled mesh.
 */
#include "mesh_files.h"

#include <CGAL/IO/OBJ.h>
#include <CGAL/IO/OFF.h>
#include <CGAL/IO/PLY.h>
#include <CGAL/IO/STL.h>
#include <CGAL/Simple_cartesian.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <streambuf>

#include "output_file.h"
#include "tool_error.h"

namespace {

// Plain double coordinates: the readers parse text digits with the C library's correctly rounded
// conversion and binary doubles as they are.
using Kernel = CGAL::Simple_cartesian<double>;
using Point = Kernel::Point_3;
using Polygon = std::vector<std::size_t>;

std::string lower_case(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Returns the extension in lower case and without its dot: parts/Wheel.STL gives stl. A dot before
// the last slash belongs to a directory, so v1.2/wheel has no extension.
std::string extension_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return "";
    }
    return lower_case(path.substr(dot + 1));
}

const char* format_name(MeshFormat format) {
    switch (format) {
        case MeshFormat::stl:
            return "STL";
        case MeshFormat::obj:
            return "OBJ";
        case MeshFormat::ply:
            return "PLY";
        case MeshFormat::off:
            return "OFF";
    }
    return "mesh";
}

// Hands the readers a file held in memory a window at a time, so that reading can report how far
// it has come. The bytes before the window stay readable, as the readers step back over bytes they
// peeked at and seek back to the start.
class ProgressBuffer : public std::streambuf {
  public:
    // Keeps pointers into content, which must therefore outlive the buffer and must not be changed
    // or moved meanwhile. The window starts empty, so the first read goes through underflow.
    ProgressBuffer(std::string& content, Progress& progress)
        : begin_(content.data()), end_(content.data() + content.size()), progress_(progress) {
        setg(begin_, begin_, begin_);
    }

  protected:
    int_type underflow() override {
        if (gptr() < egptr()) {
            return traits_type::to_int_type(*gptr());
        }
        // The test for the end comes after the one for bytes left in the window, and is what
        // finally stops the reader.
        if (gptr() == end_) {
            return traits_type::eof();
        }
        // Reports the bytes passed so far, then opens the next window. A file of 100,000 bytes
        // reports 0, then 65,536, and the next call finds the end.
        progress_.update(static_cast<std::uint64_t>(gptr() - begin_),
                         static_cast<std::uint64_t>(end_ - begin_));
        setg(begin_, gptr(), std::min(gptr() + kWindow, end_));
        return traits_type::to_int_type(*gptr());
    }

    pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                     std::ios_base::openmode) override {
        // Positions are offsets from the start of the content. A target equal to the size is
        // allowed and makes the next read meet the end; one outside the content fails and leaves
        // the position alone.
        const off_type origin = direction == std::ios_base::beg   ? 0
                                : direction == std::ios_base::cur ? gptr() - begin_
                                                                  : end_ - begin_;
        const off_type target = origin + offset;
        if (target < 0 || target > end_ - begin_) {
            return pos_type(off_type(-1));
        }
        // Leaves the window empty at the target, so the next read calls underflow, which reports
        // the new position. Asking for the current position comes through here too and moves
        // nothing.
        setg(begin_, begin_ + target, begin_ + target);
        return pos_type(target);
    }

    pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
        return seekoff(off_type(position), std::ios_base::beg, which);
    }

  private:
    static constexpr std::ptrdiff_t kWindow = 1 << 16;
    char* begin_;
    char* end_;
    Progress& progress_;
};

// The PLY reader parses a coordinate declared float as a float even in an ASCII file, rounding
// digits that a double would keep. In ASCII the declared type only chooses the parser, so such a
// header is rewritten to declare doubles; binary files keep their types, which fix their layout.
std::string ascii_ply_with_double_coordinates(std::string content) {
    const std::size_t header_end = content.find("end_header");
    // find returns npos, the largest value, when the text is absent, so a header without "format
    // ascii" also passes the second test and the content is returned untouched.
    if (header_end == std::string::npos || content.find("format ascii") > header_end) {
        return content;
    }
    std::istringstream header(content.substr(0, header_end));
    std::string rewritten;
    std::string line;
    while (std::getline(header, line)) {
        std::istringstream words(line);
        std::string keyword, type, name;
        // "property float x" becomes "property double x". A line such as "property list uchar int
        // vertex_indices" has list as its second word and stays as it is, as do lines of fewer
        // than three words.
        if (words >> keyword >> type >> name && keyword == "property" &&
            (type == "float" || type == "float32")) {
            line = "property double " + name;
        }
        rewritten += line + "\n";
    }
    // Everything from end_header on is appended unchanged, so only the header can differ.
    return rewritten + content.substr(header_end);
}

std::string whole_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        fail_work("cannot read " + path + ": " + std::strerror(errno));
    }
    std::ostringstream content;
    // An empty file sets the fail bit on content, not on file, and comes back as an empty string;
    // read_mesh_file refuses it later, at the latest for having no triangles.
    content << file.rdbuf();
    if (file.bad()) {
        fail_work("cannot read " + path + ": input error");
    }
    return content.str();
}

bool read_soup(MeshFormat format, std::istream& input, std::vector<Point>& points,
               std::vector<Polygon>& polygons) {
    const auto quiet = CGAL::parameters::verbose(false);
    switch (format) {
        case MeshFormat::stl: {
            // STL faces come as fixed triples, while the other readers fill polygons of any
            // length. Copying the triples gives triangulate one type to work on.
            std::vector<std::array<std::size_t, 3>> triangles;
            if (!CGAL::IO::read_STL(input, points, triangles, quiet)) {
                return false;
            }
            for (const auto& triangle : triangles) {
                polygons.emplace_back(triangle.begin(), triangle.end());
            }
            return true;
        }
        case MeshFormat::obj:
            return CGAL::IO::read_OBJ(input, points, polygons, quiet);
        case MeshFormat::ply:
            return CGAL::IO::read_PLY(input, points, polygons, quiet);
        case MeshFormat::off:
            return CGAL::IO::read_OFF(input, points, polygons, quiet);
    }
    return false;
}

// Vertex and triangle numbers are ints, and each takes three array entries. The limit is
// 715,827,882, as three times that is 2,147,483,646, the last multiple of three an int can hold.
void require_fits_triangle_set(const std::string& path, std::size_t count, const char* what) {
    if (count > static_cast<std::size_t>(INT_MAX / 3)) {
        fail_work(path + ": " + std::to_string(count) + " " + what +
                  " are more than a triangle set holds (" + std::to_string(INT_MAX / 3) + ")");
    }
}

// Fans faces of more than three corners, leaves out those of fewer, and refuses an index past
// the vertices, which some readers let through.
std::vector<int> triangulate(const std::string& path, const std::vector<Polygon>& polygons,
                             std::size_t vertex_count, ReadReport& report) {
    std::vector<int> indices;
    // Exact when all faces are triangles; faces of more corners make the array grow.
    indices.reserve(polygons.size() * 3);
    for (std::size_t face = 0; face < polygons.size(); ++face) {
        const Polygon& polygon = polygons[face];
        // Runs before the face is measured, so a bad index raises even in a face that would be
        // left out.
        for (std::size_t corner : polygon) {
            if (corner >= vertex_count) {
                fail_work(path + ": face " + std::to_string(face) + " refers to vertex " +
                          std::to_string(corner) + " but the file has " +
                          std::to_string(vertex_count) + " vertices");
            }
        }
        if (polygon.size() < 3) {
            ++report.skipped_faces;
            continue;
        }
        if (polygon.size() > 3) {
            ++report.split_polygons;
            // A fan over n corners gives n - 2 triangles.
            report.triangles_from_splits += static_cast<long long>(polygon.size()) - 2;
        }
        // Each triangle joins the first corner to two neighbours further on: a face 4 5 6 7 8
        // gives 4 5 6, 4 6 7 and 4 7 8. The order of the corners is kept, and with it the side the
        // face looks to. The casts rely on the vertex count having been checked by the caller.
        for (std::size_t corner = 1; corner + 1 < polygon.size(); ++corner) {
            indices.push_back(static_cast<int>(polygon[0]));
            indices.push_back(static_cast<int>(polygon[corner]));
            indices.push_back(static_cast<int>(polygon[corner + 1]));
        }
    }
    return indices;
}

}  // namespace

// Goes by the name alone and never opens the file, so callers can use it to refuse a path early.
MeshFormat mesh_format_of(const std::string& path) {
    const std::string extension = extension_of(path);
    if (extension == "stl") {
        return MeshFormat::stl;
    }
    if (extension == "obj") {
        return MeshFormat::obj;
    }
    if (extension == "ply") {
        return MeshFormat::ply;
    }
    if (extension == "off") {
        return MeshFormat::off;
    }
    fail_usage(path + ": unknown mesh file extension '" + extension +
               "' (expected .stl, .obj, .ply or .off)");
}

TriangleMesh read_mesh_file(const std::string& path, ReadReport& report, Progress& progress) {
    const MeshFormat format = mesh_format_of(path);
    std::string content = whole_file(path);
    // Must happen before the stage is announced and the buffer is built, because the rewritten
    // header changes the size and the storage of the content.
    if (format == MeshFormat::ply) {
        content = ascii_ply_with_double_coordinates(std::move(content));
    }
    progress.stage("reading " + path, static_cast<std::uint64_t>(content.size()));
    ProgressBuffer counted(content, progress);
    std::istream input(&counted);
    CGAL::IO::set_mode(input, CGAL::IO::BINARY);

    std::vector<Point> points;
    std::vector<Polygon> polygons;
    if (!read_soup(format, input, points, polygons) || input.bad()) {
        fail_work("cannot read " + path + ": not a valid " + format_name(format) +
                  " file (malformed, cut short or without faces)");
    }
    // Checked before triangulate, which narrows vertex numbers to int.
    require_fits_triangle_set(path, points.size(), "vertices");
    TriangleMesh mesh;
    mesh.indices = triangulate(path, polygons, points.size(), report);
    // Checked again after the fan, as splitting can make far more triangles than the file has
    // faces.
    require_fits_triangle_set(path, mesh.indices.size() / 3, "triangles");
    // Reached when the reader accepted the file but every face had fewer than three corners, or
    // there was none.
    if (mesh.indices.empty()) {
        fail_work(path + ": no triangles in the file");
    }
    mesh.coordinates.reserve(points.size() * 3);
    // All points are kept in file order, even those no face uses, because the indices count on
    // their positions.
    for (const Point& point : points) {
        mesh.coordinates.insert(mesh.coordinates.end(), {point.x(), point.y(), point.z()});
    }
    return mesh;
}

namespace {

struct Soup {
    std::vector<Point> points;
    std::vector<std::array<std::size_t, 3>> triangles;
};

// Places the sets one after another and shifts their indices to match. Indices must already lie in
// 0 to V - 1: they are not tested here, and a negative one would wrap round when converted. A set
// lacking either array adds nothing.
Soup merged_soup(const std::vector<TriangleSetView>& sets) {
    Soup soup;
    for (const TriangleSetView& set : sets) {
        if (set.coordinates == nullptr || set.indices == nullptr) {
            continue;
        }
        // Taken before this set's points are added. After a first set of 8 vertices, index 0 of
        // the second becomes 8.
        const std::size_t base = soup.points.size();
        for (int vertex = 0; vertex < set.vertex_count; ++vertex) {
            const double* xyz = set.coordinates + 3 * static_cast<std::size_t>(vertex);
            soup.points.emplace_back(xyz[0], xyz[1], xyz[2]);
        }
        for (int triangle = 0; triangle < set.triangle_count; ++triangle) {
            const int* corner = set.indices + 3 * static_cast<std::size_t>(triangle);
            soup.triangles.push_back({base + static_cast<std::size_t>(corner[0]),
                                      base + static_cast<std::size_t>(corner[1]),
                                      base + static_cast<std::size_t>(corner[2])});
        }
    }
    return soup;
}

// Counts single coordinates, not points. 0.5 survives the trip through float and is not counted;
// 0.1 comes back changed and is. A NaN is counted too, as it differs from itself.
long long coordinates_not_floats(const std::vector<Point>& points) {
    long long count = 0;
    for (const Point& point : points) {
        for (int axis = 0; axis < 3; ++axis) {
            const double value = point[axis];
            count += static_cast<double>(static_cast<float>(value)) != value ? 1 : 0;
        }
    }
    return count;
}

bool write_soup(MeshFormat format, std::ostream& output, const Soup& soup, bool ascii) {
    // Seventeen significant digits are enough for any finite double to be read back unchanged;
    // this matters for the text forms.
    const auto exact = CGAL::parameters::stream_precision(17);
    CGAL::IO::set_mode(output, ascii ? CGAL::IO::ASCII : CGAL::IO::BINARY);
    switch (format) {
        case MeshFormat::stl:
            return CGAL::IO::write_STL(output, soup.points, soup.triangles, exact);
        case MeshFormat::obj:
            return CGAL::IO::write_OBJ(output, soup.points, soup.triangles, exact);
        case MeshFormat::ply:
            return CGAL::IO::write_PLY(output, soup.points, soup.triangles, exact);
        case MeshFormat::off:
            return CGAL::IO::write_OFF(output, soup.points, soup.triangles, exact);
    }
    return false;
}

}  // namespace

long long write_mesh_file(const std::string& path, const std::vector<TriangleSetView>& sets,
                          const WriteOptions& options, Progress& progress) {
    const MeshFormat format = mesh_format_of(path);
    // OBJ and OFF are text whatever the option says, so the option decides for STL and PLY alone.
    const bool ascii = options.ascii || format == MeshFormat::obj || format == MeshFormat::off;
    OutputFile file(path);
    const Soup soup = merged_soup(sets);
    std::ostringstream content;
    // Formatting goes to memory, so a failing writer raises before a byte is sent to the file.
    if (!write_soup(format, content, soup, ascii)) {
        fail_work("cannot write " + path + ": the " + format_name(format) + " writer failed");
    }
    const std::string bytes = content.str();
    progress.stage("writing " + path, bytes.size());
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.stream()) != bytes.size()) {
        fail_work("cannot write " + path + ": " + std::strerror(errno));
    }
    // Comes last, after fwrite has taken all the bytes; a failure above raises and never reaches
    // it.
    file.commit();
    // Binary STL stores 32-bit floats, so the caller learns how many coordinates lost digits.
    // Other outputs return 0.
    return format == MeshFormat::stl && !ascii ? coordinates_not_floats(soup.points) : 0;
}
