// What the format units share: the mesh being built as a file is read, tokens of text lines, and
// the readers and writers of each format.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ZEMOMeshFilesCore.h"
#include "ZEMOTaviMeshSetLimit.h"
#include "byte_input.h"
#include "byte_output.h"

namespace meshfiles::detail {

// The most vertices or triangles one triangle set holds: three times the count fits in an int.
constexpr long long kMaxSetCount = zemo_max_set_count;

// "1 polygon", "3 polygons".
std::string counted(long long count, const char* singular, const char* plural);
// Why parse_double refused `token`: "'x' is not a number", or that it overflows a double.
std::string not_a_number(std::string_view token);

// The arrays a reader fills, checked against what a triangle set can hold as they grow.
class MeshBuilder {
  public:
    explicit MeshBuilder(const ByteInput& input) : input_(input) {}

    // Room for counts that have been checked against what the file can still hold.
    void reserve(long long vertices, long long triangles);
    // Calls use(begin, bytes) for each array's room that reserve() set aside and nothing fills
    // yet (for faulting its pages in ahead, on several threads).
    template <typename Use>
    void for_each_room(Use use) {
        use(mesh_.coordinates.data() + mesh_.coordinates.size(),
            (mesh_.coordinates.capacity() - mesh_.coordinates.size()) * sizeof(double));
        use(mesh_.indices.data() + mesh_.indices.size(),
            (mesh_.indices.capacity() - mesh_.indices.size()) * sizeof(int));
    }
    // Empty again, keeping the room (for a part built again and again, chunk after chunk).
    void clear() {
        mesh_.coordinates.clear();
        mesh_.indices.clear();
        vertex_count_ = triangle_count_ = fanned_faces_ = fan_triangles_ = 0;
    }

    void vertex(double x, double y, double z) {
        add(vertex_count_, "vertices", mesh_.coordinates, x, y, z);
    }
    void triangle(int a, int b, int c) {
        add(triangle_count_, "triangles", mesh_.indices, a, b, c);
    }
    // A face of three or more corners (the caller refuses fewer), fanned from its first corner.
    void face(const std::vector<int>& corners);
    // The same fan with three new vertices for each of its triangles: `coordinates` holds x, y
    // and z of each corner in turn.
    void face_of_own_corners(const std::vector<double>& coordinates);

    // Where a part built apart (a chunk of the file parsed on another thread) goes in the arrays.
    struct Place {
        std::size_t coordinates = 0;
        std::size_t indices = 0;
    };
    // Sets room aside at the end for a part's arrays and counts its vertices, triangles and
    // polygons in, leaving the arrays' values to copy_part (which may run on another thread,
    // beside later claims that do not move the arrays). False, with nothing added, when a count
    // would pass what a set holds.
    bool claim(const MeshBuilder& part, Place& place);
    // Whether claim(part) would move the arrays to grow their room.
    bool claim_moves(const MeshBuilder& part) const {
        return mesh_.coordinates.capacity() - mesh_.coordinates.size() <
                   part.mesh_.coordinates.size() ||
               mesh_.indices.capacity() - mesh_.indices.size() < part.mesh_.indices.size();
    }
    struct Arrays {
        double* coordinates = nullptr;
        int* indices = nullptr;
    };
    // Where the arrays are now (until the next claim that moves them or vertex() or triangle()).
    Arrays arrays() { return {mesh_.coordinates.data(), mesh_.indices.data()}; }
    // Copies a claimed part's vertices to its place in `arrays`, and each of its indices as
    // `index_of` maps it (every index must map to a vertex).
    template <typename IndexOf>
    static void copy_part(const MeshBuilder& part, const Place& place, Arrays arrays,
                          IndexOf index_of) {
        std::copy(part.mesh_.coordinates.begin(), part.mesh_.coordinates.end(),
                  arrays.coordinates + place.coordinates);
        int* into = arrays.indices + place.indices;
        for (const int index : part.mesh_.indices) {
            *into++ = static_cast<int>(index_of(index));
        }
    }
    // Adds the arrays of a part whose indices name the vertices of the whole file already.
    bool append(const MeshBuilder& part) {
        if (!has_room_for(part)) {
            return false;
        }
        mesh_.indices.insert(mesh_.indices.end(), part.mesh_.indices.begin(),
                             part.mesh_.indices.end());
        add_arrays_but_indices(part);
        return true;
    }

    long long vertex_count() const { return vertex_count_; }
    long long triangle_count() const { return triangle_count_; }
    // The coordinates of the vertex at `index` (for merging corners).
    const double* coordinates_of(std::uint32_t index) const {
        return mesh_.coordinates.data() + 3 * static_cast<std::size_t>(index);
    }

    // Hands over the arrays, refusing a file without vertices, and adds the fan note and, for a
    // file of points or lines only, a note that it has no triangles.
    Mesh finish(ReadReport& report);

    // Refuses `count` vertices or triangles (`what`) when a triangle set cannot hold so many.
    void check_count(long long count, const char* what) const {
        if (count > kMaxSetCount) {
            refuse_too_many(what);
        }
    }
    // Arrays built all at once, in place of what vertex() and triangle() have added; their counts
    // must have passed check_count.
    void adopt(std::vector<double>&& coordinates, std::vector<int>&& indices);

  private:
    template <typename T>
    void add(long long& count, const char* what, std::vector<T>& values, T a, T b, T c) {
        if (count == kMaxSetCount) {
            refuse_too_many(what);
        }
        ++count;
        values.push_back(a);
        values.push_back(b);
        values.push_back(c);
    }
    [[noreturn]] void refuse_too_many(const char* what) const;
    void count_fan(std::size_t corners);
    bool has_room_for(const MeshBuilder& part) const {
        return part.vertex_count_ <= kMaxSetCount - vertex_count_ &&
               part.triangle_count_ <= kMaxSetCount - triangle_count_;
    }
    void add_arrays_but_indices(const MeshBuilder& part) {
        mesh_.coordinates.insert(mesh_.coordinates.end(), part.mesh_.coordinates.begin(),
                                 part.mesh_.coordinates.end());
        add_counts(part);
    }
    void add_counts(const MeshBuilder& part) {
        vertex_count_ += part.vertex_count_;
        triangle_count_ += part.triangle_count_;
        fanned_faces_ += part.fanned_faces_;
        fan_triangles_ += part.fan_triangles_;
    }

    const ByteInput& input_;
    Mesh mesh_;
    long long vertex_count_ = 0;
    long long triangle_count_ = 0;
    long long fanned_faces_ = 0;
    long long fan_triangles_ = 0;
};

// Splits off the first token of `text` (spaces, tabs and other white space separate them); empty
// when none is left.
inline std::string_view first_token(std::string_view& text) {
    std::size_t begin = 0;
    const std::size_t size = text.size();
    while (begin < size && (text[begin] == ' ' || (text[begin] >= '\t' && text[begin] <= '\r'))) {
        ++begin;
    }
    std::size_t end = begin;
    while (end < size && text[end] != ' ' && (text[end] < '\t' || text[end] > '\r')) {
        ++end;
    }
    const std::string_view token = text.substr(begin, end - begin);
    text.remove_prefix(end);
    return token;
}

// The whitespace-separated tokens of a text file, line after line.
class TokenReader {
  public:
    explicit TokenReader(ByteInput& input) : input_(input) {}
    // The next token, reading further lines as needed; false at the end of the file.
    bool next(std::string_view& token) {
        for (;;) {
            token = first_token(rest_);
            if (!token.empty()) {
                return true;
            }
            if (!input_.next_line(rest_)) {
                return false;
            }
        }
    }
    // Drops what is left of the current line.
    void skip_rest_of_line() { rest_ = std::string_view(); }

  private:
    ByteInput& input_;
    std::string_view rest_;
};

bool equals_word_ignoring_case(std::string_view token, std::string_view lower_case_word);
// Case-insensitive equality with a lower-case word (most files write their keywords in it).
inline bool equals_word(std::string_view token, std::string_view lower_case_word) {
    return token == lower_case_word || equals_word_ignoring_case(token, lower_case_word);
}

// One triangle set to write.
using SetView = MeshView;

// What all the sets hold together.
struct SetTotals {
    std::uint64_t vertices = 0;
    std::uint64_t triangles = 0;
};

// Lines "PREFIX x y z" of every set's vertices, then lines "PREFIX a b c" of its triangles, the
// indices counted from `first_index` and shifted past the vertices of the sets before; formatted
// on `threads` threads (0 for file_threads()), the bytes the same for every number of them.
void write_text_vertices(ByteOutput& output, const std::vector<SetView>& sets,
                         std::string_view prefix, int threads);
void write_text_triangles(ByteOutput& output, const std::vector<SetView>& sets,
                          std::string_view prefix, long long first_index, int threads);
// For each triangle of every set: `before`, a line "CORNER x y z" for each of its corners, then
// `after`; formatted on `threads` threads as above.
void write_text_triangle_corners(ByteOutput& output, const std::vector<SetView>& sets,
                                 std::string_view before, std::string_view corner,
                                 std::string_view after, int threads);

Mesh read_stl(ByteInput& input, const ReadOptions& options, ReadReport& report);
Mesh read_obj(ByteInput& input, const ReadOptions& options, ReadReport& report);
Mesh read_ply(ByteInput& input, const ReadOptions& options, ReadReport& report);
Mesh read_off(ByteInput& input, const ReadOptions& options, ReadReport& report);

void write_stl(std::FILE* out, const std::string& name, const std::vector<SetView>& sets,
               const SetTotals& totals, const WriteOptions& options, WriteReport& report);
void write_obj(std::FILE* out, const std::string& name, const std::vector<SetView>& sets,
               const SetTotals& totals, const WriteOptions& options);
void write_ply(std::FILE* out, const std::string& name, const std::vector<SetView>& sets,
               const SetTotals& totals, const WriteOptions& options);
void write_off(std::FILE* out, const std::string& name, const std::vector<SetView>& sets,
               const SetTotals& totals, const WriteOptions& options);

}  // namespace meshfiles::detail
