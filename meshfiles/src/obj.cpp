// OBJ: one statement per line, up to a '#' that starts a comment. Vertices ("v x y z") and faces
// ("f" with corners "v", "v/t", "v//n" or "v/t/n", counted from 1, or from the end when negative)
// are read; faces of fewer than three corners (points and lines) and everything else are counted
// and reported as skipped.
#include <map>

#include "formats.h"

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

class ObjReader {
  public:
    explicit ObjReader(ByteInput& input) : input_(input), mesh_(input) {}

    Mesh read(ReadReport& report) {
        report.encoding = Encoding::ascii;
        std::string_view line;
        while (input_.next_line(line)) {
            std::string_view rest = line;
            std::string_view probe;
            const std::string_view keyword = first_token(rest);
            if (keyword.empty() || keyword.front() == '#') {
                continue;
            }
            if (keyword == "v") {
                vertex(rest);
            } else if (keyword == "f" && statement_token(probe = rest).empty()) {
                ++skipped_.empty_faces;
            } else if (keyword == "f") {
                face(rest);
            } else {
                skip(keyword);
            }
        }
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
    void skip(std::string_view keyword) {
        const auto found = skipped_.statements.find(keyword);
        if (found != skipped_.statements.end()) {
            ++found->second;
        } else {
            skipped_.statements.emplace(std::string(keyword), 1);
        }
    }

    void vertex(std::string_view rest) {
        double xyz[3];
        for (double& value : xyz) {
            const std::string_view token = statement_token(rest);
            if (token.empty()) {
                input_.fail_at_line("a vertex with fewer than three coordinates");
            }
            if (!parse_double(token, value)) {
                input_.fail_at_line(not_a_number(token));
            }
        }
        if (!statement_token(rest).empty()) {
            ++skipped_.extra_vertex_values;
        }
        mesh_.vertex(xyz[0], xyz[1], xyz[2]);
    }

    void face(std::string_view rest) {
        corners_.clear();
        bool other_indices = false;
        for (std::string_view corner = statement_token(rest); !corner.empty();
             corner = statement_token(rest)) {
            const std::size_t slash = corner.find('/');
            other_indices |= slash != std::string_view::npos;
            corners_.push_back(vertex_index(corner.substr(0, slash)));
        }
        // Points and lines bound no surface; their indices are checked all the same.
        if (corners_.size() < 3) {
            ++(corners_.size() == 1 ? skipped_.point_faces : skipped_.line_faces);
            return;
        }
        skipped_.texture_or_normal_corners += other_indices;
        mesh_.face(corners_);
    }

    int vertex_index(std::string_view token) {
        long long index = 0;
        const bool parsed = parse_integer(token, index);
        if (!parsed && !all_digits(token)) {
            input_.fail_at_line(quoted(token) + " is not a vertex index");
        }
        const long long count = mesh_.vertex_count();
        if (parsed && index < 0 && -index <= count) {
            return static_cast<int>(count + index);
        }
        if (parsed && index > 0 && index <= kMaxSetCount) {
            // A vertex further down the file is allowed; the largest such index is checked at the
            // end.
            if (index > count && index > forward_.value) {
                forward_ = {index, input_.line_number(), std::string(token)};
            }
            return static_cast<int>(index - 1);
        }
        input_.fail_at_line("index " + quoted(token) + " refers to no vertex (" +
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

    ByteInput& input_;
    MeshBuilder mesh_;
    Skipped skipped_;
    std::vector<int> corners_;
    ForwardIndex forward_;
};

}  // namespace

Mesh read_obj(ByteInput& input, ReadReport& report) {
    ObjReader reader(input);
    return reader.read(report);
}

void write_obj(std::FILE* out, const std::string& name, const std::vector<SetView>& sets,
               const SetTotals& totals, const WriteOptions& options) {
    ByteOutput output(out, name, options.progress, totals.vertices + totals.triangles, 0);
    write_text_vertices(output, sets, "v ");
    write_text_triangles(output, sets, "f ", 1);
    output.finish();
}

}  // namespace meshfiles::detail
