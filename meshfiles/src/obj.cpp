// OBJ: one statement per line, up to a '#' that starts a comment. Vertices ("v x y z") and faces
// ("f" with corners "v", "v/t", "v//n" or "v/t/n", counted from 1, or from the end when negative)
// are read; faces of fewer than three corners (points and lines) and everything else are counted
// and reported as skipped.
#include <algorithm>
#include <charconv>
#include <deque>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "formats.h"
#include "text_chunks.h"

namespace meshfiles::detail {

namespace {

// What the reader leaves out, in the words of its notes.
struct Skipped {
    long long extra_vertex_values = 0;
    long long texture_or_normal_corners = 0;
    long long empty_faces = 0;
    long long point_faces = 0;                                 // of one corner
    long long line_faces = 0;                                  // of two corners
    std::map<std::string, long long, std::less<>> statements;  // by keyword, found without a copy

    void statement(std::string_view keyword) {
        const auto found = statements.find(keyword);
        if (found != statements.end()) {
            ++found->second;
        } else {
            statements.emplace(std::string(keyword), 1);
        }
    }

    void add(const Skipped& other) {
        extra_vertex_values += other.extra_vertex_values;
        texture_or_normal_corners += other.texture_or_normal_corners;
        empty_faces += other.empty_faces;
        point_faces += other.point_faces;
        line_faces += other.line_faces;
        for (const auto& [keyword, count] : other.statements) {
            statements[keyword] += count;
        }
    }
};

// The next token of a statement; empty at its end, which a comment also makes.
std::string_view statement_token(std::string_view& rest) {
    const std::string_view token = first_token(rest);
    return !token.empty() && token.front() == '#' ? std::string_view() : token;
}

bool all_digits(std::string_view text) {
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// The statements of an OBJ file, line after line: into the mesh of the whole file, or, as a part,
// into the mesh of one chunk of lines parsed apart from the others. A part counts its vertices from
// its own first one; what it cannot read without the lines before it (an error, an index
// counted back past its first vertex) makes it give up, and the whole file's reader reads those
// lines instead.
class ObjStatements {
  public:
    ObjStatements(const ByteInput& input, bool part) : input_(input), mesh_(input), part_(part) {}

    // Empty again for the next chunk, keeping the arrays' room.
    void clear() {
        mesh_.clear();
        line_ = lines_read_ = 0;
        skipped_ = Skipped();
        forward_ = ForwardIndex();
        lowest_back_ = 0;
    }

    // Reads every line of `chunk`; false when a part gave up. In the whole file's reader the
    // arrays may move: not beside a part's copy.
    bool read_lines(const TextChunk& chunk) {
        if (part_) {
            return read_lines_of(chunk);
        }
        const std::unique_lock<std::shared_mutex> moving(arrays_in_use_);
        try {
            const bool read = read_lines_of(chunk);
            arrays_ = mesh_.arrays();
            return read;
        } catch (...) {
            // Copies that began before the failure was seen still write to the arrays.
            arrays_ = mesh_.arrays();
            throw;
        }
    }
    // The lines of the chunk read last.
    long long lines_read() const { return lines_read_; }

    // Where a part's arrays go, once claimed.
    struct Claim {
        MeshBuilder::Place place;
        long long base = 0;  // the vertices before the part's
    };

    // Takes in the counts and notes of a part that read all the lines of `chunk` (counting them
    // from its first) and came right after what this one read, and sets room aside for its arrays
    // (for copy(), which may run on another thread); false, with nothing taken, when the part's
    // indices or counts do not hold here. It takes as long whatever the part holds.
    bool claim(const ObjStatements& part, const TextChunk& chunk, Claim& claim) {
        claim.base = mesh_.vertex_count();
        if (claim.base + part.lowest_back_ < 0) {
            return false;
        }
        bool claimed = false;
        if (mesh_.claim_moves(part.mesh_)) {
            const std::unique_lock<std::shared_mutex> moving(arrays_in_use_);
            claimed = mesh_.claim(part.mesh_, claim.place);
            arrays_ = mesh_.arrays();
        } else {
            claimed = mesh_.claim(part.mesh_, claim.place);
        }
        if (!claimed) {
            return false;
        }
        skipped_.add(part.skipped_);
        if (part.forward_.value > forward_.value) {
            forward_ = part.forward_;
            forward_.line += chunk.first_line - 1;
        }
        return true;
    }
    // Copies a claimed part's vertices and indices to their room, beside other such copies and
    // later claims.
    void copy(const ObjStatements& part, const Claim& claim) {
        const std::shared_lock<std::shared_mutex> in_use(arrays_in_use_);
        const long long base = claim.base;
        MeshBuilder::copy_part(part.mesh_, claim.place, arrays_, [base](int index) {
            return index >= 0 ? index : base + (static_cast<long long>(index) - kCountedBack);
        });
    }

    struct Counts {
        long long vertices = 0;
        long long triangles = 0;
    };
    Counts counts() const { return {mesh_.vertex_count(), mesh_.triangle_count()}; }

    // Room, after the chunk that took the counts from `before` to now, for what the rest of the
    // file (`bytes_left`) holds if it goes on like that chunk, so that the arrays grow in a few
    // large steps instead of doubling (each copy and its fresh pages cost more than the parse of
    // what they hold). A step is at most kMostGrowth times what the arrays hold; room that goes
    // unused is address space that nothing touches.
    void make_room(const Counts& before, std::size_t chunk_bytes, std::uint64_t bytes_left) {
        const Counts now = counts();
        std::size_t room[2] = {0, 0};
        int array = 0;
        mesh_.for_each_room([&](void*, std::size_t bytes) { room[array++] = bytes; });
        const long long vertex_room = static_cast<long long>(room[0] / (3 * sizeof(double)));
        const long long triangle_room = static_cast<long long>(room[1] / (3 * sizeof(int)));
        const long long vertices = foreseen(now.vertices, before.vertices, chunk_bytes, bytes_left);
        const long long triangles =
            foreseen(now.triangles, before.triangles, chunk_bytes, bytes_left);
        const long long vertex_capacity = now.vertices + vertex_room;
        const long long triangle_capacity = now.triangles + triangle_room;
        // Only an array that another such chunk would overflow grows, and at least to double, as
        // it would on its own.
        const bool more_vertices =
            vertices > vertex_capacity && vertex_room < now.vertices - before.vertices;
        const bool more_triangles =
            triangles > triangle_capacity && triangle_room < now.triangles - before.triangles;
        if (more_vertices || more_triangles) {
            const std::unique_lock<std::shared_mutex> moving(arrays_in_use_);
            mesh_.reserve(
                more_vertices ? std::max(vertices, 2 * vertex_capacity) : vertex_capacity,
                more_triangles ? std::max(triangles, 2 * triangle_capacity) : triangle_capacity);
            mesh_.for_each_room(prefer_large_pages);
            arrays_ = mesh_.arrays();
        }
    }

    Mesh finish(ReadReport& report) {
        if (forward_.value > mesh_.vertex_count()) {
            throw file_error(input_.name() + ": line " + std::to_string(forward_.line) +
                             ": index " + quoted(forward_.token) +
                             " refers to no vertex (the file has " +
                             counted(mesh_.vertex_count(), "vertex", "vertices") + ")");
        }
        add_notes(report);
        return mesh_.finish(report);
    }

  private:
    // A part's index counted back from its vertices: kCountedBack plus the index from the part's
    // first vertex (negative when before it), kept below 0 and apart from every index counted
    // from the file's first vertex.
    static constexpr long long kCountedBack = -(1LL << 30);

    struct GaveUp {};

    bool read_lines_of(const TextChunk& chunk) {
        ChunkLines lines(chunk);
        std::string_view line;
        try {
            while (lines.next(line)) {
                line_ = lines.line_number();
                statement(line);
            }
        } catch (const GaveUp&) {
            return false;
        }
        lines_read_ = lines.line_number() - (chunk.first_line - 1);
        return true;
    }

    static constexpr long long kMostGrowth = 8;

    static long long foreseen(long long now, long long before, std::size_t chunk_bytes,
                              std::uint64_t bytes_left) {
        const double rest = static_cast<double>(now - before) * static_cast<double>(bytes_left) /
                            static_cast<double>(std::max<std::size_t>(chunk_bytes, 1));
        return static_cast<long long>(
            std::min(static_cast<double>(now) + rest, static_cast<double>(kMostGrowth * now)));
    }

    void statement(std::string_view line) {
        std::string_view rest = line;
        std::string_view probe;
        const std::string_view keyword = first_token(rest);
        if (keyword.empty() || keyword.front() == '#') {
            return;
        }
        if (keyword == "v") {
            vertex(rest);
        } else if (keyword == "f" && statement_token(probe = rest).empty()) {
            ++skipped_.empty_faces;
        } else if (keyword == "f") {
            face(rest);
        } else {
            skipped_.statement(keyword);
        }
    }

    // "NAME: line N: what", or, in a part, giving up so that the whole file's reader says it.
    [[noreturn]] void fail(const std::string& what) const {
        if (part_) {
            throw GaveUp();
        }
        throw file_error(input_.name() + ": line " + std::to_string(line_) + ": " + what);
    }

    // Most lines hold plain numbers: read without first cutting them into tokens. A line that is
    // anything else is read again, token by token, by the careful path and its errors.
    bool plain_vertex(std::string_view rest) {
        double xyz[3];
        for (double& value : xyz) {
            if (!plain_number(rest, value)) {
                return false;
            }
        }
        if (!statement_token(rest).empty()) {
            ++skipped_.extra_vertex_values;
        }
        mesh_.vertex(xyz[0], xyz[1], xyz[2]);
        return true;
    }

    void vertex(std::string_view rest) {
        if (plain_vertex(rest)) {
            return;
        }
        double xyz[3];
        for (double& value : xyz) {
            const std::string_view token = statement_token(rest);
            if (token.empty()) {
                fail("a vertex with fewer than three coordinates");
            }
            if (!parse_double(token, value)) {
                fail(not_a_number(token));
            }
        }
        if (!statement_token(rest).empty()) {
            ++skipped_.extra_vertex_values;
        }
        mesh_.vertex(xyz[0], xyz[1], xyz[2]);
    }

    bool plain_face(std::string_view rest) {
        corners_.clear();
        bool other_indices = false;
        for (;;) {
            skip_space(rest);
            if (rest.empty() || rest.front() == '#') {
                break;
            }
            long long index = 0;
            const char* end = rest.data() + rest.size();
            const auto [stop, error] = std::from_chars(rest.data(), end, index);
            if (error != std::errc() || (stop != end && *stop != '/' && !is_space(*stop))) {
                return false;
            }
            const std::string_view digits(rest.data(),
                                          static_cast<std::size_t>(stop - rest.data()));
            rest.remove_prefix(digits.size());
            if (!rest.empty() && rest.front() == '/') {
                other_indices = true;
                while (!rest.empty() && !is_space(rest.front())) {
                    rest.remove_prefix(1);
                }
            }
            corners_.push_back(resolve_index(index, digits));
        }
        end_face(other_indices);
        return true;
    }

    // A face of the corners read, or a point or line skipped.
    void end_face(bool other_indices) {
        // Points and lines bound no surface; their indices are checked all the same.
        if (corners_.size() < 3) {
            ++(corners_.size() == 1 ? skipped_.point_faces : skipped_.line_faces);
            return;
        }
        skipped_.texture_or_normal_corners += other_indices;
        mesh_.face(corners_);
    }

    void face(std::string_view rest) {
        if (plain_face(rest)) {
            return;
        }
        corners_.clear();
        bool other_indices = false;
        for (std::string_view corner = statement_token(rest); !corner.empty();
             corner = statement_token(rest)) {
            const std::size_t slash = corner.find('/');
            other_indices |= slash != std::string_view::npos;
            corners_.push_back(vertex_index(corner.substr(0, slash)));
        }
        end_face(other_indices);
    }

    int vertex_index(std::string_view token) {
        long long index = 0;
        const bool parsed = parse_integer(token, index);
        if (!parsed && !all_digits(token)) {
            fail(quoted(token) + " is not a vertex index");
        }
        // Digits beyond 64 bits name no vertex either.
        return resolve_index(parsed ? index : 0, token);
    }

    // The vertex that `index` (written as `token`) names, counted from 1 or back from the last.
    int resolve_index(long long index, std::string_view token) {
        const long long count = mesh_.vertex_count();
        // Compared as written: the negation of the most negative index would overflow.
        if (index < 0 && index >= -count) {
            return static_cast<int>(part_ ? kCountedBack + count + index : count + index);
        }
        if (index < 0 && part_ && index >= -kMaxSetCount) {
            lowest_back_ = std::min(lowest_back_, count + index);
            return static_cast<int>(kCountedBack + count + index);
        }
        if (index > 0 && index <= kMaxSetCount) {
            // A vertex further down the file is allowed; the largest such index is checked at the
            // end.
            if (index > count && index > forward_.value) {
                forward_ = {index, line_, std::string(token)};
            }
            return static_cast<int>(index - 1);
        }
        fail("index " + quoted(token) + " refers to no vertex (" +
             counted(count, "vertex", "vertices") + " so far; OBJ counts from 1)");
    }

    void add_notes(ReadReport& report) const {
        if (skipped_.extra_vertex_values > 0) {
            report.notes.push_back("skipped the values after x y z (colours or weights) of " +
                                   counted(skipped_.extra_vertex_values, "vertex", "vertices"));
        }
        if (skipped_.texture_or_normal_corners > 0) {
            report.notes.push_back("skipped the texture and normal indices of " +
                                   counted(skipped_.texture_or_normal_corners, "face", "faces"));
        }
        if (skipped_.point_faces > 0) {
            report.notes.push_back("skipped " + counted(skipped_.point_faces, "face", "faces") +
                                   " of 1 corner (points)");
        }
        if (skipped_.line_faces > 0) {
            report.notes.push_back("skipped " + counted(skipped_.line_faces, "face", "faces") +
                                   " of 2 corners (lines)");
        }
        if (skipped_.empty_faces > 0) {
            report.notes.push_back("skipped " + counted(skipped_.empty_faces, "face", "faces") +
                                   " without corners");
        }
        for (const auto& [keyword, count] : skipped_.statements) {
            report.notes.push_back("skipped " + counted(count, "statement", "statements") + " " +
                                   quoted(keyword) + " (" + meaning_of(keyword) + ")");
        }
    }

    static const char* meaning_of(const std::string& keyword) {
        static const std::map<std::string, const char*> meanings = {
            {"vt", "texture coordinates"},
            {"vn", "normals"},
            {"vp", "parameter values"},
            {"l", "lines"},
            {"p", "points"},
            {"g", "groups"},
            {"o", "objects"},
            {"s", "smoothing groups"},
            {"usemtl", "materials"},
            {"mtllib", "material libraries"}};
        const auto found = meanings.find(keyword);
        return found == meanings.end() ? "not a mesh statement" : found->second;
    }

    struct ForwardIndex {
        long long value = 0;
        long long line = 0;
        std::string token;
    };

    const ByteInput& input_;
    MeshBuilder mesh_;
    bool part_;
    long long line_ = 0;
    long long lines_read_ = 0;
    Skipped skipped_;
    std::vector<int> corners_;
    ForwardIndex forward_;
    // In a part: the lowest index, counted from its first vertex, that an index counted back names.
    long long lowest_back_ = 0;
    // The whole file's arrays, where the parts' copies write them; moved only when no copy runs.
    std::shared_mutex arrays_in_use_;
    MeshBuilder::Arrays arrays_;
};

}  // namespace

Mesh read_obj(ByteInput& input, const ReadOptions& options, ReadReport& report) {
    report.encoding = Encoding::ascii;
    ObjStatements file(input, false);
    ChunkWorkers workers(threads_for(options.threads));
    // Each slot's part is built once and cleared for each chunk, so that its arrays keep their
    // room and pages.
    std::deque<ObjStatements> parts;
    for (std::size_t slot = 0; slot < slot_count(workers); ++slot) {
        parts.emplace_back(input, true);
    }
    std::vector<char> complete(parts.size());
    std::vector<char> claimed(parts.size());
    std::vector<ObjStatements::Claim> claims(parts.size());
    std::uint64_t bytes_read = 0;
    read_in_chunks(
        input, workers,
        [&](std::size_t slot, const TextChunk& chunk) {
            parts[slot].clear();
            complete[slot] = parts[slot].read_lines(chunk);
        },
        [&](std::size_t slot, const TextChunk& chunk, bool parsed) {
            const auto before = file.counts();
            long long lines = 0;
            claimed[slot] =
                parsed && complete[slot] && file.claim(parts[slot], chunk, claims[slot]);
            if (claimed[slot]) {
                lines = parts[slot].lines_read();
            } else {
                file.read_lines(chunk);
                lines = file.lines_read();
            }
            bytes_read += chunk.text.size();
            file.make_room(before, chunk.text.size(),
                           input.size() - std::min(input.size(), bytes_read));
            return lines;
        },
        [&](std::size_t slot) {
            if (claimed[slot]) {
                file.copy(parts[slot], claims[slot]);
            }
        });
    return file.finish(report);
}

void write_obj(std::FILE* out, const std::string& name, const std::vector<SetView>& sets,
               const SetTotals& totals, const WriteOptions& options) {
    ByteOutput output(out, name, options.progress, totals.vertices + totals.triangles, 0);
    write_text_vertices(output, sets, "v ", options.threads);
    write_text_triangles(output, sets, "f ", 1, options.threads);
    output.finish();
}

}  // namespace meshfiles::detail
