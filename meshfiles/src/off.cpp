// OFF: a header word ([ST][C][N]OFF, which may be left out), the counts "V F E", V vertex lines
// "x y z ..." and F face lines "n i1 ... in ...". '#' starts a comment anywhere. What follows x y z
// (normals, colours, texture coordinates) and what follows a face's indices (its colour) is skipped
// and reported.
#include "formats.h"

namespace meshfiles::detail {

namespace {

class OffReader {
  public:
    explicit OffReader(ByteInput& input) : input_(input), mesh_(input) {}

    Mesh read(ReadReport& report) {
        report.encoding = Encoding::ascii;
        std::string_view rest = content_line("the 'OFF' header");
        std::string_view after_word = rest;
        const std::string_view word = first_token(after_word);
        long long ignored = 0;
        // The format lets the header word out: then the first line is the counts line.
        if (!parse_integer(word, ignored)) {
            header(word, after_word);
            rest = after_word;
            std::string_view probe = rest;
            if (first_token(probe).empty()) {
                rest = content_line("the counts of vertices and faces");
            }
        }
        const long long vertices = count(rest, "vertices");
        const long long faces = count(rest, "faces");
        // The smallest vertex line ("0 0 0") and face line ("3 0 1 2") bound what the rest of the
        // file can hold.
        const std::uint64_t room = input_.remaining() + 2;
        if (static_cast<std::uint64_t>(vertices) > room ||
            static_cast<std::uint64_t>(faces) > room ||
            static_cast<std::uint64_t>(vertices) * 6 + static_cast<std::uint64_t>(faces) * 8 >
                room) {
            input_.fail_at_line(counted(vertices, "vertex", "vertices") + " and " +
                                counted(faces, "face", "faces") + " cannot fit in the " +
                                std::to_string(input_.remaining()) + " bytes left in the file");
        }
        mesh_.reserve(vertices, faces);
        long long extra_vertex_values = 0;
        for (long long vertex = 0; vertex < vertices; ++vertex) {
            std::string_view values = content_line("a vertex");
            double xyz[3];
            for (double& value : xyz) {
                value = number(values);
            }
            extra_vertex_values += !first_token(values).empty();
            mesh_.vertex(xyz[0], xyz[1], xyz[2]);
        }
        long long face_colours = 0;
        for (long long face = 0; face < faces; ++face) {
            std::string_view values = content_line("a face");
            read_face(values, vertices);
            face_colours += !first_token(values).empty();
        }
        std::string_view line;
        while (next_content_line(line)) {
            if (!first_token(line).empty()) {
                input_.fail_at_line("more data after the " + counted(faces, "face", "faces") +
                                    " that the header declares");
            }
        }
        if (extra_vertex_values > 0) {
            report.notes.push_back("skipped the values after x y z (normals, colours) of " +
                                   counted(extra_vertex_values, "vertex", "vertices"));
        }
        if (face_colours > 0) {
            report.notes.push_back("skipped the colours of " +
                                   counted(face_colours, "face", "faces"));
        }
        return mesh_.finish(report);
    }

  private:
    // [ST][C][N][4][n]OFF; the 4-dimensional and n-dimensional forms and binary OFF would not
    // become triangles of points in space, so they are refused.
    void header(std::string_view word, std::string_view rest) {
        const std::string text(word);
        if (text.size() < 3 || text.compare(text.size() - 3, 3, "OFF") != 0) {
            input_.fail_at_line("expected an 'OFF' header, found " + quoted(word));
        }
        std::string_view prefix = word.substr(0, word.size() - 3);
        for (const char* letters : {"ST", "C", "N"}) {
            const std::string_view part(letters);
            if (prefix.substr(0, part.size()) == part) {
                prefix.remove_prefix(part.size());
            }
        }
        if (!prefix.empty()) {
            input_.fail_at_line("the OFF variant " + quoted(word) + " is not read (only " +
                                "[ST][C][N]OFF, in three dimensions)");
        }
        if (first_token(rest) == "BINARY") {
            input_.fail_at_line("binary OFF is not read");
        }
    }

    long long count(std::string_view& values, const char* what) {
        const std::string_view token = first_token(values);
        long long value = 0;
        if (token.empty()) {
            input_.fail_at_line(std::string("the count of ") + what + " is missing");
        }
        if (!parse_integer(token, value) || value < 0) {
            input_.fail_at_line(std::string("the count of ") + what + " " + quoted(token) +
                                " is not a count");
        }
        return value;
    }

    double number(std::string_view& values) {
        const std::string_view token = first_token(values);
        double value = 0;
        if (token.empty()) {
            input_.fail_at_line("a vertex with fewer than three coordinates");
        }
        if (!parse_double(token, value)) {
            input_.fail_at_line(not_a_number(token));
        }
        return value;
    }

    void read_face(std::string_view& values, long long vertices) {
        const std::string_view size_token = first_token(values);
        long long size = 0;
        if (!parse_integer(size_token, size) || size < 0) {
            input_.fail_at_line("a face's number of corners " + quoted(size_token) +
                                " is not a count");
        }
        if (size < 3) {
            input_.fail_at_line("a face of " + counted(size, "corner", "corners"));
        }
        // Each corner needs at least two bytes of the line: a digit and a space.
        if (static_cast<std::uint64_t>(size) > values.size() / 2 + 1) {
            input_.fail_at_line("a face of " + counted(size, "corner", "corners") +
                                " on a line of " + std::to_string(values.size()) + " bytes");
        }
        corners_.clear();
        for (long long corner = 0; corner < size; ++corner) {
            const std::string_view token = first_token(values);
            long long index = 0;
            if (token.empty()) {
                input_.fail_at_line("a face of " + counted(size, "corner", "corners") +
                                    " lists only " + std::to_string(corner));
            }
            if (!parse_integer(token, index) || index < 0 || index >= vertices) {
                input_.fail_at_line("index " + quoted(token) +
                                    " refers to no vertex (the file has " +
                                    counted(vertices, "vertex", "vertices") + ", counted from 0)");
            }
            corners_.push_back(static_cast<int>(index));
        }
        mesh_.face(corners_);
    }

    // The next line with something besides a comment, comment removed; false at the end.
    bool next_content_line(std::string_view& line) {
        while (input_.next_line(line)) {
            const std::size_t hash = line.find('#');
            if (hash != std::string_view::npos) {
                line = line.substr(0, hash);
            }
            std::string_view probe = line;
            if (!first_token(probe).empty()) {
                return true;
            }
        }
        return false;
    }

    std::string_view content_line(const char* what) {
        std::string_view line;
        if (!next_content_line(line)) {
            input_.fail_at_line(std::string("the file ends where ") + what + " was due");
        }
        return line;
    }

    ByteInput& input_;
    MeshBuilder mesh_;
    std::vector<int> corners_;
};

}  // namespace

Mesh read_off(ByteInput& input, ReadReport& report) {
    OffReader reader(input);
    return reader.read(report);
}

void write_off(std::FILE* out, const std::string& name, const std::vector<SetView>& sets,
               const SetTotals& totals, const WriteOptions& options) {
    ByteOutput output(out, name, options.progress, totals.vertices + totals.triangles, 0);
    output.text("OFF\n");
    output.integer(static_cast<long long>(totals.vertices), ' ');
    output.integer(static_cast<long long>(totals.triangles), ' ');
    output.text("0\n");
    write_text_vertices(output, sets, "");
    write_text_triangles(output, sets, "3 ", 0);
    output.finish();
}

}  // namespace meshfiles::detail
