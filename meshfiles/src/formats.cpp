// What the format units share: the mesh built as a file is read (faces fanned into triangles, the
// per-set limits enforced) and the words of text lines.
#include "formats.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "text_chunks.h"

namespace meshfiles::detail {

// Grows one mesh out of vertices, faces and separately built parts, and formats triangle sets as
// text lines. A part enters the mesh in two steps: claim() makes the gap and counts the part in,
// then copy_part() fills the gap; finish() comes last, as it moves the arrays out. The text
// writers share write_items_of_sets, which numbers the items of all sets in one sequence so that a
// run can start at any item, even in the middle of a set.
std::string counted(long long count, const char* singular, const char* plural) {
    return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

// Expects a token that has already been refused: it tests only for overflow, so a valid number
// would also be called "not a number".
std::string not_a_number(std::string_view token) {
    if (overflows_double(token)) {
        return quoted(token) +
               " overflows a double (its magnitude is beyond 1.7976931348623157e308)";
    }
    return quoted(token) + " is not a number";
}

// Only `token` is lowered, so a capital in `lower_case_word` never matches. The sizes are compared
// first because std::equal reads as many characters of the word as the token has. The cast matters
// for bytes above 127, which std::tolower must not get as negative values.
bool equals_word_ignoring_case(std::string_view token, std::string_view lower_case_word) {
    return token.size() == lower_case_word.size() &&
           std::equal(token.begin(), token.end(), lower_case_word.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

bool MeshBuilder::claim(const MeshBuilder& part, Place& place) {
    if (!has_room_for(part)) {
        return false;
    }
    // The old sizes are the part's place, so they are taken before the arrays grow. With 4
    // vertices and 2 triangles held, the place is {12, 6}. Either resize may move its array, which
    // leaves pointers from an earlier arrays() dangling.
    place = {mesh_.coordinates.size(), mesh_.indices.size()};
    mesh_.coordinates.resize(place.coordinates + part.mesh_.coordinates.size());
    mesh_.indices.resize(place.indices + part.mesh_.indices.size());
    add_counts(part);
    return true;
}

// Sets capacity only; sizes and counts stay as they are. A negative count would turn into a huge
// size in the cast.
void MeshBuilder::reserve(long long vertices, long long triangles) {
    mesh_.coordinates.reserve(3 * static_cast<std::size_t>(std::min(vertices, kMaxSetCount)));
    mesh_.indices.reserve(3 * static_cast<std::size_t>(std::min(triangles, kMaxSetCount)));
}

// A plain triangle is not counted, so the note in finish() covers split polygons only. A face of 5
// corners adds 1 polygon and 3 triangles.
void MeshBuilder::count_fan(std::size_t corners) {
    if (corners > 3) {
        ++fanned_faces_;
        fan_triangles_ += static_cast<long long>(corners) - 2;
    }
}

void MeshBuilder::face(const std::vector<int>& corners) {
    count_fan(corners.size());
    // Corners {7, 8, 9, 10} give (7, 8, 9) and (7, 9, 10), which keeps the direction of the face.
    // Writing the test as corner + 1 < size avoids an unsigned wrap on an empty list.
    for (std::size_t corner = 1; corner + 1 < corners.size(); ++corner) {
        triangle(corners[0], corners[corner], corners[corner + 1]);
    }
}

void MeshBuilder::face_of_own_corners(const std::vector<double>& coordinates) {
    const std::size_t corners = coordinates.size() / 3;
    count_fan(corners);
    for (std::size_t corner = 1; corner + 1 < corners; ++corner) {
        // Taken before the three vertex() calls, which raise the count. A quad thus becomes 6
        // vertices and the triangles (0, 1, 2) and (3, 4, 5) when the mesh was empty.
        const int first = static_cast<int>(vertex_count_);
        for (const std::size_t taken : {std::size_t{0}, corner, corner + 1}) {
            const double* xyz = &coordinates[3 * taken];
            vertex(xyz[0], xyz[1], xyz[2]);
        }
        triangle(first, first + 1, first + 2);
    }
}

Mesh MeshBuilder::finish(ReadReport& report) {
    if (triangle_count_ == 0) {
        if (vertex_count_ == 0) {
            input_.fail("neither vertices nor triangles in the file");
        }
        report.notes.push_back("no triangles in the file, only " +
                               counted(vertex_count_, "vertex", "vertices") + " (points or lines)");
    }
    if (fanned_faces_ > 0) {
        report.notes.push_back("fanned " + counted(fanned_faces_, "polygon", "polygons") +
                               " of more than three corners into " +
                               counted(fan_triangles_, "triangle", "triangles"));
    }
    report.vertices = vertex_count_;
    report.triangles = triangle_count_;
    input_.report_done();
    // A member is not moved implicitly on return; without std::move the arrays would be copied.
    return std::move(mesh_);
}

namespace {

// Writes one line for each item of the sets, in order, on the threads `threads` asks for:
// write_item(out, set, item) writes that of the set's item `item` at `out` and returns the end.
template <typename WriteItem>
void write_items_of_sets(ByteOutput& output, const std::vector<SetView>& sets, int threads,
                         long long SetView::*count, std::size_t max_item_bytes,
                         WriteItem write_item) {
    std::vector<std::uint64_t> starts;  // the first item of each set
    std::uint64_t items = 0;
    for (const SetView& set : sets) {
        starts.push_back(items);
        items += static_cast<std::uint64_t>(set.*count);
    }
    ChunkWorkers workers(threads_for(threads));
    write_in_runs(
        output, workers, items, max_item_bytes,
        [&](std::uint64_t first, std::uint64_t end, char* out) {
            // The last set that starts at or before `first`. Sets of 2, 0 and 3 items have starts
            // {0, 2, 2}: item 1 gives set 0, and item 2 gives set 2, past the empty one. starts[0]
            // is 0, so the subtraction cannot go below the first set.
            std::size_t set = static_cast<std::size_t>(
                std::upper_bound(starts.begin(), starts.end(), first) - starts.begin() - 1);
            for (std::uint64_t item = first; item < end; ++item) {
                // A loop rather than a single step, since empty sets may lie between two items. It
                // ends because `item` is below the total of all counts.
                while (item - starts[set] >= static_cast<std::uint64_t>(sets[set].*count)) {
                    ++set;
                }
                out = write_item(out, sets[set], item - starts[set], set);
            }
            return out;
        });
}

// Writes no terminator and checks no room: the caller must have counted these bytes in its
// max_item_bytes.
char* put(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

}  // namespace

void write_text_vertices(ByteOutput& output, const std::vector<SetView>& sets,
                         std::string_view prefix, int threads) {
    // The + 1 for each number is the space or newline that follows it.
    write_items_of_sets(output, sets, threads, &SetView::vertex_count,
                        prefix.size() + 3 * (kMaxNumberText + 1),
                        [prefix](char* out, const SetView& set, std::uint64_t vertex, std::size_t) {
                            const double* xyz = set.coordinates + 3 * vertex;
                            out = put(out, prefix);
                            out = format_double(out, xyz[0]);
                            *out++ = ' ';
                            out = format_double(out, xyz[1]);
                            *out++ = ' ';
                            out = format_double(out, xyz[2]);
                            *out++ = '\n';
                            return out;
                        });
}

void write_text_triangles(ByteOutput& output, const std::vector<SetView>& sets,
                          std::string_view prefix, long long first_index, int threads) {
    std::vector<long long> bases;  // what each set's indices are shifted by
    long long base = first_index;
    // With first_index 1 and sets of 4 and 3 vertices the bases are 1 and 5, so corner 0 of the
    // second set is written as 5. This matches the file only if write_text_vertices got the same
    // sets in the same order.
    for (const SetView& set : sets) {
        bases.push_back(base);
        base += set.vertex_count;
    }
    write_items_of_sets(
        output, sets, threads, &SetView::triangle_count, prefix.size() + 3 * (kMaxNumberText + 1),
        [prefix, &bases](char* out, const SetView& set, std::uint64_t triangle, std::size_t index) {
            const int* corners = set.indices + 3 * triangle;
            out = put(out, prefix);
            out = format_integer(out, bases[index] + corners[0]);
            *out++ = ' ';
            out = format_integer(out, bases[index] + corners[1]);
            *out++ = ' ';
            out = format_integer(out, bases[index] + corners[2]);
            *out++ = '\n';
            return out;
        });
}

void write_text_triangle_corners(ByteOutput& output, const std::vector<SetView>& sets,
                                 std::string_view before, std::string_view corner,
                                 std::string_view after, int threads) {
    const std::size_t corner_bytes = corner.size() + 3 * (kMaxNumberText + 1);
    write_items_of_sets(output, sets, threads, &SetView::triangle_count,
                        before.size() + 3 * corner_bytes + after.size(),
                        [before, corner, after](char* out, const SetView& set,
                                                std::uint64_t triangle, std::size_t) {
                            out = put(out, before);
                            for (int c = 0; c < 3; ++c) {
                                // Indices are local to their set, so no base is added here.
                                const double* xyz =
                                    set.coordinates +
                                    3 * static_cast<std::size_t>(set.indices[3 * triangle + c]);
                                out = put(out, corner);
                                out = format_double(out, xyz[0]);
                                *out++ = ' ';
                                out = format_double(out, xyz[1]);
                                *out++ = ' ';
                                out = format_double(out, xyz[2]);
                                *out++ = '\n';
                            }
                            return put(out, after);
                        });
}

// Must not return: add() would go on to store an item beyond the limit.
void MeshBuilder::refuse_too_many(const char* what) const {
    input_.fail(std::string("more ") + what + " than a triangle set holds (" +
                std::to_string(kMaxSetCount) + ")");
}

void MeshBuilder::adopt(std::vector<double>&& coordinates, std::vector<int>&& indices) {
    // Counted before the moves, which leave the parameters empty. The fan counters are not
    // touched.
    vertex_count_ = static_cast<long long>(coordinates.size() / 3);
    triangle_count_ = static_cast<long long>(indices.size() / 3);
    mesh_.coordinates = std::move(coordinates);
    mesh_.indices = std::move(indices);
}

}  // namespace meshfiles::detail
