// Unusual and malformed files: each is imported with the counts it holds, or refused with a message
// that names the place and what was found there.
#include <cmath>

#include "ZEMITaviMeshApi.h"
#include "mesh_files_support.h"
#include "tavi_test_support.h"

namespace {

using meshfiles::Format;

// Feeds the mesh readers small files built in memory and checks what comes out. Most of them are
// rows of one table: a loop writes each row's bytes to the scratch directory, imports the file
// into the model, and compares counts and notes, or the error message when both counts are 0. The
// other tests mostly call read_mesh directly, without a model body, to look at coordinates bit by
// bit and at indices. They share the header and triangle snippets below, and one helper puts the
// same number literal into all four text formats.
struct FileCase {
    const char* name;  // the file's name; its extension gives the format
    std::string bytes;
    long long vertices;  // when imported; both counts 0 for a file that is refused
    long long triangles;
    const char* fragment;  // of the error, or of one of the notes when imported ("" for none)
    bool merge = true;

    // Two zeros cannot stand for an import: a file without triangles is itself refused, as the
    // rows named points_only expect even though they hold 3 vertices.
    bool refused() const { return vertices == 0 && triangles == 0; }
};

std::string ply_header(const std::string& format, const std::string& elements) {
    return "ply\nformat " + format + " 1.0\n" + elements + "end_header\n";
}

// A binary PLY of one triangle whose vertices and indices take the given types.
std::string typed_binary_ply(const std::string& coordinate, const std::string& count,
                             const std::string& index, const std::string& vertex_bytes,
                             const std::string& face_bytes) {
    // The type names reach the header alone; nothing converts the bytes, so the caller has to
    // build them with the same types and sizes. Vertex bytes come before face bytes because PLY
    // data follows the order in which the header declares its elements.
    return ply_header("binary_little_endian",
                      "element vertex 3\nproperty " + coordinate + " x\nproperty " + coordinate +
                          " y\nproperty " + coordinate + " z\nelement face 1\nproperty list " +
                          count + " " + index + " vertex_indices\n") +
           vertex_bytes + face_bytes;
}

// Callers name T because it sets the width of each value: int literals would otherwise give four
// bytes apiece. Big-endian reverses each value by itself and leaves their order alone: the 16-bit
// values 0 and 1 give 00 00 01 00 by default and 00 00 00 01 when reversed.
template <typename T>
std::string values(std::initializer_list<T> list, bool big_endian = false) {
    std::string bytes;
    for (T value : list) {
        bytes += binary(value, big_endian);
    }
    return bytes;
}

const std::string kTriangleObj = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
// The first normal component is the character at offset 13, after the 13 characters of "facet
// normal "; the bom_odd_normal row replaces it by that offset, so a change to the opening words or
// their spacing has to change the row as well.
const std::string kFacet =
    "facet normal 0 0 1\n outer loop\n  vertex 0 0 0\n  vertex 1 0 0\n  vertex 0 1 0\n endloop\n"
    "endfacet\n";
// The header lines of a PLY of float vertices and int index lists.
const std::string kTriangleElements =
    "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
    "element face 1\nproperty list uchar int vertex_indices\n";
// The same with two faces.
const std::string kTwoTriangleElements =
    "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
    "element face 2\nproperty list uchar int vertex_indices\n";
// Serves both OFF and ASCII PLY, whose face lines have the same shape: a corner count, then
// indices that start at 0. The headers differ and are put in front by each row.
const std::string kTriangleOffBody = "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";

// Built on the first call and kept until the program ends, so the reference stays valid. The first
// call comes from a running test, after the strings above have been constructed. A new row needs a
// name whose extension selects the reader, and a fragment copied exactly, escapes included,
// because it is searched for as plain text.
const std::vector<FileCase>& cases() {
    // Both triangles of the bits.stl row get this one pattern, so their NaN corners are equal by
    // bits although NaN compares unequal to itself. Merged, the six corners come down to 0, -0,
    // NaN and 1 in x, hence 4 vertices; the kept.stl row turns merging off and expects all 6.
    const float nan = float_of_bits(0x7fc00000u);
    // Numbers in the fragments follow from the bytes of their row. A binary STL takes 80 + 4 + 50
    // bytes per triangle: 134 for the one that short_count.stl declares, 184 for the two it holds.
    // In plain_range.ply the header takes 169 bytes, the vertices 36 and the first face 13, so the
    // second face starts at offset 218; after its count byte the indices lie at 219, 223 and 227,
    // and the bad 7 is reported at byte 227, counted from 0. Editing a header snippet shifts such
    // offsets and line numbers.
    static const std::vector<FileCase> table = {
        // STL: the size rule first, then the first word.
        {"tab.stl", "solid\tname\n" + kFacet + "endsolid\n", 3, 1, ""},
        {"capitals.stl", "SOLID X\n" + kFacet + "ENDSOLID X\n", 3, 1, ""},
        {"bom_odd_normal.stl",
         "\xEF\xBB\xBFsolid x\n" + std::string(kFacet).replace(13, 1, "1.#QNAN") + "endsolid\n", 3,
         1, "skipped 1 normal value that is not a number (the first '1.#QNAN' on line 2)"},
        {"no_end.stl", "solid x\n" + kFacet, 3, 1, "without 'endsolid'"},
        // A solid's name is the rest of the line of the word taken as 'solid' or 'endsolid'.
        {"one_line.stl",
         "solid a\nfacet normal endsolid 0 0 outer loop vertex 0 0 0 vertex 1 0 0 vertex 0 1 0 "
         "endloop endfacet endsolid b c\nsolid d\n" +
             kFacet,
         3, 2, "skipped 1 normal value that is not a number (the first 'endsolid' on line 2)"},
        {"solid_header.stl", binary_stl({{0, 0, 0, 1, 0, 0, 0, 1, 0}}, "solid looks like text"), 3,
         1, ""},
        {"short_count.stl",
         binary_stl({{0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 0, 1, 0, 0, 0, 1, 0}}, "binary", 1), 0, 0,
         "a binary STL of 1 triangle takes 134 bytes, but the file has 184"},
        {"empty.stl", "", 0, 0, "too short for a binary STL"},
        {"cut_facet.stl", "solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 18", 0,
         0, "line 5: the file ends inside a facet"},
        {"two_corners.stl",
         "solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nendloop\nendfacet\n",
         0, 0, "line 7: a facet of 2 corners"},
        // Corners merge by bits: NaN merges only with its own bits, -0.0 stays apart from 0.0.
        {"bits.stl", binary_stl({{0, 0, 0, -0.0f, 0, 0, nan, 0, 0}, {0, 0, 0, 1, 0, 0, nan, 0, 0}}),
         4, 2, ""},
        {"kept.stl", binary_stl({{0, 0, 0, -0.0f, 0, 0, nan, 0, 0}, {0, 0, 0, 1, 0, 0, nan, 0, 0}}),
         6, 2, "", false},
        // OBJ.
        {"tabs.obj", kTriangleObj + "f\t1\t2\t3\n", 3, 1, ""},
        {"bom.obj", "\xEF\xBB\xBF" + kTriangleObj + "f 1 2 3\n", 3, 1, ""},
        {"skipped.obj",
         "mtllib m.mtl\no thing\ng part\ns 1\nusemtl red\n" + kTriangleObj +
             "vt 0 0\nvn 0 0 1\nl 1 2\np 1\nf 1/1/1 2/1/1 3/1/1\n",
         3, 1, "skipped 1 statement 'l' (lines)"},
        {"texture_indices.obj", kTriangleObj + "vt 0 0\nvn 0 0 1\nf 1/1/1 2//1 3/1\n", 3, 1,
         "skipped the texture and normal indices of 1 face"},
        {"relative.obj", kTriangleObj + "f -3 -2 -1\nv 1 1 0\nf -4 -2 -1\n", 4, 2, ""},
        {"quad.obj", kTriangleObj + "v 1 1 0\nf 1 2 4 3\n", 4, 2,
         "fanned 1 polygon of more than three corners into 2 triangles"},
        {"forward.obj", "f 1 2 3\n" + kTriangleObj, 3, 1, ""},
        {"range.obj", kTriangleObj + "f 1 2 4\n", 0, 0,
         "line 4: index '4' refers to no vertex (the file has 3 vertices)"},
        {"huge.obj", kTriangleObj + "f 1 2 18446744073709551615\n", 0, 0,
         "line 4: index '18446744073709551615' refers to no vertex"},
        {"zero.obj", kTriangleObj + "f 0 1 2\n", 0, 0, "index '0' refers to no vertex"},
        {"back_too_far.obj", kTriangleObj + "f -1 -2 -4\n", 0, 0, "index '-4' refers to no vertex"},
        {"exponent.obj", "v 3.1+e2 0 0\n" + kTriangleObj + "f 1 2 3\n", 0, 0,
         "line 1: '3.1+e2' is not a number"},
        {"missing_z.obj", "v 0 0\n", 0, 0, "line 1: a vertex with fewer than three coordinates"},
        // Faces of one or two corners are points and lines: skipped, their indices checked.
        {"line_face.obj", kTriangleObj + "f 1 2 3\nf 1 2\n", 3, 1,
         "skipped 1 face of 2 corners (lines)"},
        {"point_faces.obj", kTriangleObj + "f 1 2 3\nf 2/1\nf -1\n", 3, 1,
         "skipped 2 faces of 1 corner (points)"},
        {"line_face_range.obj", kTriangleObj + "f 1 2 3\nf 1 9\n", 0, 0,
         "index '9' refers to no vertex (the file has 3 vertices)"},
        // A '#' token ends a statement.
        {"comment_face.obj", kTriangleObj + "f 1 2 3 # note\n", 3, 1, ""},
        {"comment_quad.obj", kTriangleObj + "v 1 1 0 #d\nf 1 2 4 3 #2 3\n", 4, 2,
         "fanned 1 polygon of more than three corners into 2 triangles"},
        {"comment_only_face.obj", kTriangleObj + "f 1 2 3\nf # nothing\n", 3, 1,
         "skipped 1 face without corners"},
        {"comment_in_vertex.obj", "v 0 0 # z\n", 0, 0,
         "line 1: a vertex with fewer than three coordinates"},
        // A triangle set keeps vertices only with triangles: a file of points or lines is refused.
        {"points_only.obj", kTriangleObj + "p 1 2 3\n", 0, 0,
         "no triangles in the file, only 3 vertices (points or lines), which a mesh body does not "
         "hold"},
        {"lines_only.obj", kTriangleObj + "f 1 2\nl 2 3\n", 0, 0,
         "no triangles in the file, only 3 vertices"},
        {"nothing.obj", "# empty\n", 0, 0, "neither vertices nor triangles in the file"},
        {"utf16.obj", std::string("\xFF\xFE#\0", 4), 0, 0, "UTF-16 text is not read"},
        // A file's bytes are quoted into messages and notes escaped, never raw to a terminal.
        {"control.obj", "v 0 \x10 0\n", 0, 0, "line 1: '\\x10' is not a number"},
        {"escape.obj", "v 0 \x1b[2J 0\n", 0, 0, "'\\x1b[2J' is not a number"},
        {"backslash.obj", "v 0 a\\x10 0\n", 0, 0, "'a\\\\x10' is not a number"},
        {"utf8.obj", "v 0 \xC3\xA9 0\n", 0, 0, "'\xC3\xA9' is not a number"},
        {"c1_control.obj",
         "v 0 \xC2\x9B"
         "2J 0\n",
         0, 0, "'\\xc2\\x9b2J' is not a number"},
        {"stray_byte.obj", "v 0 \xFF\xC3 0\n", 0, 0, "'\\xff\\xc3' is not a number"},
        {"control_keyword.obj", kTriangleObj + "\x1b]0;x\x07 1\nf 1 2 3\n", 3, 1,
         "skipped 1 statement '\\x1b]0;x\\x07' (not a mesh statement)"},
        // PLY: every scalar type, both byte orders, header words in comments.
        {"int.ply",
         typed_binary_ply("int", "uchar", "int", values<std::int32_t>({0, 0, 0, 1, 0, 0, 0, 1, 0}),
                          binary<std::uint8_t>(3) + values<std::int32_t>({0, 1, 2})),
         3, 1, ""},
        {"short_indices.ply",
         typed_binary_ply("short", "ushort", "short",
                          values<std::int16_t>({0, 0, 0, 1, 0, 0, 0, 1, 0}),
                          binary<std::uint16_t>(3) + values<std::int16_t>({0, 1, 2})),
         3, 1, ""},
        {"char_indices.ply",
         typed_binary_ply("uint8", "char", "uint8",
                          values<std::uint8_t>({0, 0, 0, 1, 0, 0, 0, 1, 0}),
                          binary<std::int8_t>(3) + values<std::uint8_t>({0, 1, 2})),
         3, 1, ""},
        {"double_uint.ply",
         typed_binary_ply("float64", "uint32", "uint32",
                          values<double>({0, 0, 0, 1, 0, 0, 0, 1, 0}),
                          binary<std::uint32_t>(3) + values<std::uint32_t>({0, 1, 2})),
         3, 1, ""},
        {"big_endian.ply",
         ply_header("binary_big_endian", kTriangleElements) +
             values<float>({0, 0, 0, 1, 0, 0, 0, 1, 0}, true) + binary<std::uint8_t>(3) +
             values<std::int32_t>({0, 1, 2}, true),
         3, 1, ""},
        {"comment_words.ply",
         "ply\ncomment format ascii 1.0\nformat binary_little_endian 1.0\ncomment end_header\n"
         "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
         "element face 1\nproperty list uchar int vertex_indices\nend_header\n" +
             values<float>({0, 0, 0, 1, 0, 0, 0, 1, 0}) + binary<std::uint8_t>(3) +
             values<std::int32_t>({0, 1, 2}),
         3, 1, ""},
        {"ascii_int.ply",
         ply_header("ascii",
                    "element vertex 3\nproperty int x\nproperty int y\nproperty int z\n"
                    "element face 1\nproperty list uchar int vertex_indices\n") +
             kTriangleOffBody,
         3, 1, ""},
        {"extras.ply",
         ply_header("ascii",
                    "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                    "property uchar red\nelement face 1\nproperty list uchar int vertex_indices\n"
                    "property list uchar float texcoord\nelement edge 1\nproperty int a\n") +
             "0 0 0 9\n1 0 0 9\n0 1 0 9\n3 0 1 2 2 0.5 0.5\n7\n",
         3, 1, "skipped the element 'edge' (1 item)"},
        {"empty_element.ply",
         ply_header("ascii",
                    "element vertex 3\nproperty float x\nproperty float y\n"
                    "property float z\nelement nothing 0\nelement face 1\n"
                    "property list uchar int vertex_indices\n") +
             kTriangleOffBody,
         3, 1, "skipped the element 'nothing' (0 items)"},
        {"empty_binary_element.ply",
         typed_binary_ply("float", "uchar", "int", values<float>({0, 0, 0, 1, 0, 0, 0, 1, 0}),
                          binary<std::uint8_t>(3) + values<std::int32_t>({0, 1, 2}))
             .replace(0, 4, "ply\nelement nothing 0\n"),
         3, 1, "skipped the element 'nothing' (0 items)"},
        {"control_element.ply",
         ply_header("ascii", kTriangleElements + "element \x1b[0m 1\nproperty int \x07"
                                                 "a\n") +
             kTriangleOffBody + "7\n",
         3, 1, "skipped the element '\\x1b[0m' (1 item)"},
        {"points_only.ply",
         ply_header("ascii",
                    "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n") +
             "0 0 0\n1 0 0\n0 1 0\n",
         0, 0, "no triangles in the file, only 3 vertices"},
        {"no_z.ply",
         ply_header("ascii",
                    "element vertex 3\nproperty float x\nproperty float y\n"
                    "element face 1\nproperty list uchar int vertex_indices\n") +
             "0 0\n1 0\n0 1\n3 0 1 2\n",
         0, 0, "the vertex element (header line 3) has no 'z' property"},
        {"cut.ply", ply_header("ascii", kTriangleElements) + "0 0 0\n1 0 0\n0 1 0\n3 0 1", 0, 0,
         "line 13: the file ends inside the element 'face'"},
        {"huge_list.ply",
         ply_header("binary_little_endian",
                    "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                    "element face 1\nproperty list uint int vertex_indices\n") +
             values<float>({0, 0, 0, 1, 0, 0, 0, 1, 0}) + binary<std::uint32_t>(300000000) +
             values<std::int32_t>({0, 1, 2}),
         0, 0, "a list of 300000000 values in element 'face' 0, more than the file holds"},
        {"huge_count.ply",
         ply_header("ascii",
                    "element vertex 4000000000\nproperty float x\nproperty float y\n"
                    "property float z\n") +
             "0 0 0\n",
         0, 0, "declares 4000000000 items, more than the 6 bytes left in the file hold"},
        {"ply_range.ply", ply_header("ascii", kTriangleElements) + "0 0 0\n1 0 0\n0 1 0\n3 0 1 7\n",
         0, 0, "line 13: face 0 names vertex 7, but the file has 3 vertices"},
        {"trailing.ply",
         typed_binary_ply("float", "uchar", "int", values<float>({0, 0, 0, 1, 0, 0, 0, 1, 0}),
                          binary<std::uint8_t>(3) + values<std::int32_t>({0, 1, 2}) + "xy"),
         0, 0, "2 bytes after the elements that the header declares"},
        // Faces counted in a byte with 32-bit indices, as nearly every binary PLY has them.
        {"plain_faces.ply",
         ply_header("binary_little_endian",
                    "element vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
                    "element face 2\nproperty list uchar uint vertex_indices\n") +
             values<float>({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}) + binary<std::uint8_t>(4) +
             values<std::uint32_t>({0, 1, 2, 3}) + binary<std::uint8_t>(3) +
             values<std::uint32_t>({0, 2, 3}),
         4, 3, "1 polygon"},
        {"plain_range.ply",
         ply_header("binary_little_endian", kTwoTriangleElements) +
             values<float>({0, 0, 0, 1, 0, 0, 0, 1, 0}) + binary<std::uint8_t>(3) +
             values<std::int32_t>({0, 1, 2}) + binary<std::uint8_t>(3) +
             values<std::int32_t>({0, 1, 7}),
         0, 0, "byte 227: face 1 names vertex 7, but the file has 3 vertices"},
        {"plain_cut.ply",
         ply_header("binary_little_endian", kTwoTriangleElements) +
             values<float>({0, 0, 0, 1, 0, 0, 0, 1, 0}) + binary<std::uint8_t>(3) +
             values<std::int32_t>({0, 1, 2}) + binary<std::uint8_t>(3) +
             values<std::int32_t>({0, 1}),
         0, 0, "a list of 3 values in element 'face' 1, more than the file holds"},
        {"plain_negative_count.ply",
         typed_binary_ply("float", "char", "int", values<float>({0, 0, 0, 1, 0, 0, 0, 1, 0}),
                          binary<std::int8_t>(-1) + values<std::int32_t>({0, 1, 2})),
         0, 0, "a list of -1 values in element 'face' 0"},
        // OFF and its variants.
        {"bom.off", "\xEF\xBB\xBFOFF\n3 1 0\n" + kTriangleOffBody, 3, 1, ""},
        {"comments.off", "# made by hand\nOFF\n3 1 0 # counts\n" + kTriangleOffBody, 3, 1, ""},
        {"colours.off",
         "COFF\n3 1 0\n0 0 0 255 0 0 255\n1 0 0 0 255 0 255\n0 1 0 0 0 255 255\n"
         "3 0 1 2 255 255 255\n",
         3, 1, "skipped the colours of 1 face"},
        {"normals.off", "NOFF\n3 1 0\n0 0 0 0 0 1\n1 0 0 0 0 1\n0 1 0 0 0 1\n3 0 1 2\n", 3, 1,
         "skipped the values after x y z (normals, colours) of 3 vertices"},
        {"counts_on_header.off", "OFF 3 1 0\n" + kTriangleOffBody, 3, 1, ""},
        {"points_only.off", "OFF\n3 0 0\n0 0 0\n1 0 0\n0 1 0\n", 0, 0,
         "no triangles in the file, only 3 vertices"},
        // The header word may be left out.
        {"headerless.off", "3 1 0\n" + kTriangleOffBody, 3, 1, ""},
        {"headerless_comment.off", "# by hand\n\n3 1 # no edges\n" + kTriangleOffBody, 3, 1, ""},
        {"headerless_short.off", "3\n" + kTriangleOffBody, 0, 0,
         "line 1: the count of faces is missing"},
        {"not_a_header.off", "OF 3 1 0\n" + kTriangleOffBody, 0, 0,
         "expected an 'OFF' header, found 'OF'"},
        {"huge_face.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n200000000 0 1 2\n", 0, 0,
         "line 6: a face of 200000000 corners on a line of"},
        {"huge_counts.off", "OFF\n100000000 1 0\n0 0 0\n", 0, 0, "cannot fit in the"},
        {"cut_vertex.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 18\n# the faces are gone\n", 0, 0,
         "the file ends where a face was due"},
        {"extra_face.off", "OFF\n3 1 0\n" + kTriangleOffBody + "3 0 1 2\n", 0, 0,
         "line 7: more data after the 1 face that the header declares"},
        {"four_d.off", "4OFF\n3 1 0\n", 0, 0, "the OFF variant '4OFF' is not read"},
    };
    return table;
}

using Readers = MeshFilesTest;

// The cast matters where char is signed: the bytes of UTF-8 text such as 0xC3 would be negative
// there and count as below 0x20. A newline counts as a control byte too, so a message has to be a
// single line. Bytes from 0x80 up pass this check; the escaping of C1 controls is pinned by the
// fragment of the c1_control.obj row instead.
bool has_control_byte(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// One pass serves both outcomes: the try block checks an import, the handler a refusal, and each
// first checks that its outcome was the one the row asked for. Those checks are EXPECTs, so a bad
// row is reported and the loop goes on to the next.
TEST_F(Readers, ImportOrRefuseEachFileAsItDeserves) {
    for (const FileCase& c : cases()) {
        SCOPED_TRACE(c.name);
        const std::string file = write_file(c.name, c.bytes);
        meshfiles::ReadOptions options;
        options.merge_stl_vertices = c.merge;
        // A fresh report for each row, so that a note from an earlier file cannot satisfy a later
        // row's fragment.
        meshfiles::ReadReport report;
        // Taken anew for each row because the bodies imported by earlier rows are not deleted in
        // this loop and are still in the count.
        const std::size_t entities_before = tavi_test::live_entities().size();
        try {
            ENTITY* body = meshfiles::read_mesh_file(file, options, report);
            EXPECT_FALSE(c.refused()) << "imported a file that should be refused";
            EXPECT_EQ(report.vertices, c.vertices);
            EXPECT_EQ(report.triangles, c.triangles);
            int vertex_count = 0, triangle_count = 0;
            double* coordinates = nullptr;
            int* indices = nullptr;
            // A failed query ends the whole test, since the counts and pointers below would mean
            // nothing.
            ASSERT_TRUE(api_xtavi_mesh_get_triangle_set(body, 0, vertex_count, coordinates,
                                                        triangle_count, indices)
                            .ok());
            // The import may add the body and nothing more; a helper entity left alive by the
            // reader would show here as a second one.
            EXPECT_EQ(tavi_test::live_entities().size(), entities_before + 1);
            EXPECT_EQ(vertex_count, c.vertices);
            EXPECT_EQ(triangle_count, c.triangles);
            // An empty fragment makes no claim about the notes, not even that there are none.
            if (*c.fragment != '\0') {
                std::string notes;
                for (const std::string& note : report.notes) {
                    // Checked note by note, before the newline that joins them is added: that
                    // newline would itself count as a control byte.
                    EXPECT_FALSE(has_control_byte(note)) << note;
                    notes += note + "\n";
                }
                EXPECT_NE(notes.find(c.fragment), std::string::npos) << notes;
            }
        } catch (const meshfiles::file_error& error) {
            EXPECT_TRUE(c.refused()) << error.what();
            const std::string message = error.what();
            // rfind with position 0 can match at the start alone, so this asks that the message
            // begin with the file's path.
            EXPECT_EQ(message.rfind(file, 0), 0u) << message;
            EXPECT_NE(message.find(c.fragment), std::string::npos) << message;
            EXPECT_FALSE(has_control_byte(message)) << message;
            // A refused file must leave the model as it was, with no half-built body behind.
            EXPECT_EQ(tavi_test::live_entities().size(), entities_before);
        }
    }
}

TEST_F(Readers, KeepTheValuesAndOrderOfTheFile) {
    const std::string file =
        write_file("values.obj", "v 0.1 -0 1e-320\nv 0x1p3 0 0\n" + kTriangleObj + "f -3 -2 -1\n");
    meshfiles::ReadReport report;
    EXPECT_THROW(meshfiles::read_mesh(file, Format::obj, {}, report), meshfiles::file_error);
    // The face mixes both ways of naming a vertex. With three vertices read, 3 becomes index 2, -2
    // counts back from the end to 3 - 2 = 1, and 1 becomes 0, so the expected indices are 2, 1, 0
    // in the order of the file.
    const std::string good =
        write_file("good.obj",
                   "v 0.1 -0 4.9406564584124654e-324\nv +2.5 -inf NaN\nv 1 2 3\n"
                   "f 3 -2 1\n");
    const meshfiles::Mesh mesh = meshfiles::read_mesh(good, Format::obj, {}, report);
    ASSERT_EQ(mesh.coordinates.size(), 9u);
    // Zero signs need the comparison by bits, because -0.0 == 0.0 holds and a lost sign would pass
    // unnoticed. The NaN further down is tested with isnan instead, as it equals nothing, itself
    // included.
    EXPECT_EQ(bits_of(mesh.coordinates[0]), bits_of(0.1));
    EXPECT_EQ(bits_of(mesh.coordinates[1]), bits_of(-0.0));
    EXPECT_EQ(bits_of(mesh.coordinates[2]), 1u);  // the smallest subnormal
    EXPECT_EQ(mesh.coordinates[3], 2.5);
    EXPECT_EQ(mesh.coordinates[4], -INFINITY);
    EXPECT_TRUE(std::isnan(mesh.coordinates[5]));
    EXPECT_EQ(mesh.indices, (std::vector<int>{2, 1, 0}));
}

// A file of each text format holding one triangle whose first coordinate is `literal`.
std::vector<std::pair<std::string, std::string>> files_with_first_coordinate(
    const std::string& literal) {
    // The tail of the first vertex line and the two other vertices, shared by OFF and PLY, which
    // both write a vertex as three bare numbers.
    const std::string rest = " 0 0\n1 0 0\n0 1 0\n";
    // Each pair is a file name and its bytes; the callers derive the format from the name's
    // extension. The literal is always the x of the first corner, so it lands in coordinates[0]
    // whichever reader runs.
    return {
        {"literal.obj", "v " + literal + " 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"},
        {"literal.off", "OFF\n3 1 0\n" + literal + rest + "3 0 1 2\n"},
        {"literal.ply", ply_header("ascii", kTriangleElements) + literal + rest + "3 0 1 2\n"},
        {"literal.stl", "solid x\nfacet normal 0 0 1\nouter loop\nvertex " + literal +
                            " 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid\n"},
    };
}

TEST_F(Readers, RoundLiteralsBelowTheSmallestDoubleToZeroOrTheNearestSubnormal) {
    // Half the smallest subnormal is about 2.47032822920623272e-324, and the third and fourth rows
    // lie on either side of it. Exponent and digits have to be weighed together: +0.000001e-318 is
    // 1e-324, less than that half, and 123456789e-340 is about 1.2e-332, so both become 0. The row
    // with the twenty-digit exponent has one that no 64-bit integer holds; it must still give a
    // zero, with its sign kept.
    const struct {
        const char* literal;
        std::uint64_t bits;
    } cases[] = {
        {"1e-400", 0},
        {"-1e-400", 0x8000000000000000ull},  // the zero keeps the sign
        {"2.4703282292062327e-324", 0},      // just below half the smallest subnormal
        {"2.4703282292062328e-324", 1},      // just above: the smallest subnormal
        {"+0.000001e-318", 0},
        {"123456789e-340", 0},
        {"-.5e-99999999999999999999", 0x8000000000000000ull},
        {"4.9406564584124654e-324", 1},
    };
    for (const auto& c : cases) {
        // Eight literals in four formats make 32 reads. The same four file names are written again
        // for each literal, so the trace names both the file and the literal.
        for (const auto& [name, bytes] : files_with_first_coordinate(c.literal)) {
            SCOPED_TRACE(name + ": " + c.literal);
            meshfiles::ReadReport report;
            const meshfiles::Mesh mesh = meshfiles::read_mesh(
                write_file(name, bytes), meshfiles::format_from_extension(name), {}, report);
            // Three vertices of three coordinates; the access below relies on it.
            ASSERT_EQ(mesh.coordinates.size(), 9u);
            // By bits, since a comparison of doubles would take -0.0 for 0.0 and miss a dropped
            // sign.
            EXPECT_EQ(bits_of(mesh.coordinates[0]), c.bits);
        }
    }
}

TEST_F(Readers, RefuseLiteralsBeyondTheLargestDoubleAsOverflowing) {
    // 1.7976931348623159e308 lies just past the point where rounding would still give the largest
    // double, 1.7976931348623157e308. The fourth literal is the same value written as a 17-digit
    // integer: 16 places of the point turn e292 into e308. The last has an exponent too large for
    // a 32-bit integer.
    for (const char* literal :
         {"1e400", "-1e400", "1.7976931348623159e308", "17976931348623159e292", "1e99999999999"}) {
        for (const auto& [name, bytes] : files_with_first_coordinate(literal)) {
            SCOPED_TRACE(name + ": " + literal);
            meshfiles::ReadReport report;
            try {
                meshfiles::read_mesh(write_file(name, bytes),
                                     meshfiles::format_from_extension(name), {}, report);
                // Reached when read_mesh returns instead of throwing; without it, a reader that
                // quietly gave infinity would pass.
                ADD_FAILURE() << "read an overflowing literal";
            } catch (const meshfiles::file_error& error) {
                // The message has to quote the literal whole, sign and exponent included, and call
                // it an overflow, which sets it apart from text that is not a number.
                EXPECT_NE(std::string(error.what())
                              .find("'" + std::string(literal) + "' overflows a double"),
                          std::string::npos)
                    << error.what();
            }
        }
    }
    // The largest double itself is read.
    for (const auto& [name, bytes] : files_with_first_coordinate("-1.7976931348623157e308")) {
        meshfiles::ReadReport report;
        EXPECT_EQ(meshfiles::read_mesh(write_file(name, bytes),
                                       meshfiles::format_from_extension(name), {}, report)
                      .coordinates[0],
                  -1.7976931348623157e308)
            << name;
    }
}

TEST_F(Readers, TakeACommentAsTheEndOfAnObjStatement) {
    // Comments stand in the places that could be misread: after the coordinates with text, after
    // them as a bare '#', after the face's indices, and on a line of their own.
    const std::string file = write_file(
        "comments.obj", "v 0.5 0 0 # first\nv 1 0 0 #\nv 0 1 0\nf 1 2 3 # a note\n# done\n");
    meshfiles::ReadReport report;
    const meshfiles::Mesh mesh = meshfiles::read_mesh(file, Format::obj, {}, report);
    EXPECT_EQ(mesh.coordinates, (std::vector<double>{0.5, 0, 0, 1, 0, 0, 0, 1, 0}));
    EXPECT_EQ(mesh.indices, (std::vector<int>{0, 1, 2}));
    // The message calls front() on the notes, which is fine because gtest evaluates it when the
    // check fails, and then there is at least one note.
    EXPECT_TRUE(report.notes.empty()) << report.notes.front();  // no values after x y z skipped
}

// A facet of more than three corners is fanned like any polygon; kept unmerged, each triangle of
// the fan has three vertices of its own, holding the corners the merged triangles name.
TEST_F(Readers, UnmergedStlFacetsOfManyCornersGiveEveryTriangleItsOwnCorners) {
    // Five corners fan into 5 - 2 = 3 triangles, and kFacet adds a fourth. Two of kFacet's
    // corners, 0 0 0 and 1 0 0, are also corners of the pentagon, so merging leaves 5 + 1 = 6
    // vertices, while the unmerged reading has 4 * 3 = 12.
    const std::string file = write_file(
        "pentagon.stl",
        "solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 1.5 1 0\n"
        "vertex 0.5 2 0.25\nvertex -0.5 1 0\nendloop\nendfacet\n" +
            kFacet + "endsolid x\n");
    meshfiles::ReadReport report;
    const meshfiles::Mesh merged = meshfiles::read_mesh(file, Format::stl, {}, report);
    ASSERT_EQ(merged.coordinates.size(), 3u * 6);
    ASSERT_EQ(merged.indices.size(), 3u * 4);
    meshfiles::ReadOptions keep;
    keep.merge_stl_vertices = false;
    meshfiles::ReadReport kept_report;
    const meshfiles::Mesh kept = meshfiles::read_mesh(file, Format::stl, keep, kept_report);
    ASSERT_EQ(kept.indices.size(), merged.indices.size());
    // One vertex of three coordinates for each index: 36 coordinates for 12 indices.
    ASSERT_EQ(kept.coordinates.size(), 3 * kept.indices.size());
    for (std::size_t corner = 0; corner < kept.indices.size(); ++corner) {
        SCOPED_TRACE(corner);
        // Without merging, corners are numbered in the order they are stored, so the indices
        // simply run from 0 to 11.
        EXPECT_EQ(kept.indices[corner], static_cast<int>(corner));
        for (std::size_t axis = 0; axis < 3; ++axis) {
            // The two readings number their vertices differently, so they are compared through the
            // indices: corner 9, for example, has its values at 27 to 29 in the unmerged array,
            // and at three times merged.indices[9] onwards in the merged one.
            EXPECT_EQ(bits_of(kept.coordinates[3 * corner + axis]),
                      bits_of(merged.coordinates[3 * merged.indices[corner] + axis]));
        }
    }
    // Merging must not change what is reported: the fan is counted as one polygon and 3 triangles
    // in both readings, and kFacet, already a triangle, adds no note.
    EXPECT_EQ(kept_report.notes, report.notes);
    EXPECT_EQ(
        kept_report.notes,
        std::vector<std::string>{"fanned 1 polygon of more than three corners into 3 triangles"});
}

TEST_F(Readers, RefuseWhatIsNotARegularFileAndUnknownExtensions) {
    meshfiles::ReadReport report;
    // The directory carries an .stl extension, so that the refusal is about its being a directory
    // and not about an unknown format.
    std::filesystem::create_directory(path("folder.stl"));
    try {
        meshfiles::read_mesh_file(path("folder.stl"), {}, report);
        ADD_FAILURE() << "read a directory";
    } catch (const meshfiles::file_error& error) {
        EXPECT_NE(std::string(error.what()).find("it is a directory"), std::string::npos);
    }
    EXPECT_THROW(meshfiles::read_mesh_file(path("missing.obj"), {}, report), meshfiles::file_error);
    // The last extension decides: .gz is not a mesh format, and the .stl before it does not help.
    EXPECT_THROW(meshfiles::format_from_extension("mesh.stl.gz"), meshfiles::file_error);
    // The dot in the directory's name must not be taken for the start of the extension, and its
    // case does not matter. No such file is created here; the name alone is enough.
    EXPECT_EQ(meshfiles::format_from_extension("dir.v2/MESH.Ply"), Format::ply);
}

}  // namespace
