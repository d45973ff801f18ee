// OFF: a header word ([ST][C][N]OFF, which may be left out), the counts "V F E", V vertex lines
// "x y z ..." and F face lines "n i1 ... in ...". '#' starts a comment anywhere. What follows x y z
// (normals, colours, texture coordinates) and what follows a face's indices (its colour) is skipped
// and reported.
#include <optional>

#include "formats.h"
#include "text_chunks.h"

namespace meshfiles::detail {

namespace {

class OffReader {
  public:
    explicit OffReader(ByteInput& input) : input_(input), mesh_(input) {}

    Mesh read(const ReadOptions& options, ReadReport& report) {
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
        vertices_ = vertices;
        faces_ = faces;
        last_line_ = input_.line_number();
        read_body(options);
        if (vertices_read_ < vertices_) {
            input_.fail_at_line(last_line_, "the file ends where a vertex was due");
        }
        if (faces_read_ < faces_) {
            input_.fail_at_line(last_line_, "the file ends where a face was due");
        }
        if (extra_vertex_values_ > 0) {
            report.notes.push_back("skipped the values after x y z (normals, colours) of " +
                                   counted(extra_vertex_values_, "vertex", "vertices"));
        }
        if (face_colours_ > 0) {
            report.notes.push_back("skipped the colours of " +
                                   counted(face_colours_, "face", "faces"));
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

    // What a chunk's parse makes: the vertices or the faces that its first lines plainly are (a
    // chunk lies among the vertices or among the faces, but for the one where they meet: its first
    // line says which), and where the lines it left begin. The merge takes them when they fall
    // where they belong, and reads the rest by the careful path.
    struct Part {
        std::optional<MeshBuilder> mesh;
        bool faces = false;
        long long plain_lines = 0;
        long long extra_values = 0;  // after x y z, or after a face's indices
        std::size_t rest = 0;        // the first byte left
        long long lines_before_rest = 0;
    };

    // The lines after the header, in chunks read on several threads and taken as vertices and
    // faces in file order.
    void read_body(const ReadOptions& options) {
        ChunkWorkers workers(threads_for(options.threads));
        mesh_.for_each_room([&](void* begin, std::size_t bytes) {
            prefer_large_pages(begin, bytes);
            fault_in(workers, begin, bytes);
        });
        read_parts_in_chunks<Part>(
            input_, workers, [&](Part& part, const TextChunk& chunk) { read_part(part, chunk); },
            [&](Part& part, const TextChunk& chunk) { return merge(part, chunk); });
    }

    // On any thread: reads nothing of the reader but the header's counts.
    void read_part(Part& part, const TextChunk& chunk) const {
        if (!part.mesh) {
            part.mesh.emplace(input_);
        }
        part.mesh->clear();
        part.faces = false;
        part.plain_lines = 0;
        part.extra_values = 0;
        std::vector<int> corners;
        ChunkLines lines(chunk);
        std::string_view line;
        std::size_t rest = 0;
        long long lines_before = 0;
        while (lines.next(line)) {
            const std::string_view content = without_comment(line);
            if (!is_blank(content)) {
                bool plain = false;
                if (part.plain_lines == 0) {
                    part.faces = plain_face(content, *part.mesh, corners, part.extra_values);
                    plain = part.faces || plain_vertex(content, *part.mesh, part.extra_values);
                } else {
                    plain = part.faces ? plain_face(content, *part.mesh, corners, part.extra_values)
                                       : plain_vertex(content, *part.mesh, part.extra_values);
                }
                if (!plain) {
                    break;
                }
                ++part.plain_lines;
            }
            rest = static_cast<std::size_t>(lines.rest() - chunk.text.data());
            lines_before = lines.line_number() - chunk.first_line + 1;
        }
        part.rest = rest;
        part.lines_before_rest = lines_before;
    }

    // Returns the number of lines in the chunk.
    long long merge(const Part& part, const TextChunk& chunk) {
        std::size_t rest = 0;
        long long lines_before = 0;
        const bool fits =
            part.faces ? vertices_read_ == vertices_ && faces_read_ + part.plain_lines <= faces_
                       : vertices_read_ + part.plain_lines <= vertices_;
        if (fits && mesh_.append(*part.mesh)) {
            (part.faces ? faces_read_ : vertices_read_) += part.plain_lines;
            (part.faces ? face_colours_ : extra_vertex_values_) += part.extra_values;
            rest = part.rest;
            lines_before = part.lines_before_rest;
        }
        ChunkLines lines(std::string_view(chunk.text).substr(rest),
                         chunk.first_line - 1 + lines_before);
        std::string_view line;
        while (lines.next(line)) {
            line_ = lines.line_number();
            std::string_view content = without_comment(line);
            if (is_blank(content)) {
                continue;
            }
            if (vertices_read_ < vertices_) {
                vertex_line(content);
            } else if (faces_read_ < faces_) {
                face_line(content);
            } else {
                fail("more data after the " + counted(faces_, "face", "faces") +
                     " that the header declares");
            }
        }
        last_line_ = lines.line_number();
        return last_line_ - (chunk.first_line - 1);
    }

    static std::string_view without_comment(std::string_view line) {
        return line.substr(0, line.find('#'));
    }

    static bool is_blank(std::string_view text) { return first_token(text).empty(); }

    // Most lines hold plain numbers, read without first cutting them into tokens; false, with
    // nothing taken, for any other line, which the careful path reads again.
    static bool plain_vertex(std::string_view line, MeshBuilder& mesh, long long& extra_values) {
        double xyz[3];
        for (double& value : xyz) {
            if (!plain_number(line, value)) {
                return false;
            }
        }
        extra_values += !is_blank(line);
        mesh.vertex(xyz[0], xyz[1], xyz[2]);
        return true;
    }

    bool plain_face(std::string_view line, MeshBuilder& mesh, std::vector<int>& corners,
                    long long& extra_values) const {
        long long size = 0;
        if (!plain_digits(line, size) || size < 3) {
            return false;
        }
        corners.clear();
        for (long long corner = 0; corner < size; ++corner) {
            long long index = 0;
            if (!plain_digits(line, index) || index >= vertices_) {
                return false;
            }
            corners.push_back(static_cast<int>(index));
        }
        extra_values += !is_blank(line);
        mesh.face(corners);
        return true;
    }

    void vertex_line(std::string_view values) {
        ++vertices_read_;
        if (plain_vertex(values, mesh_, extra_vertex_values_)) {
            return;
        }
        double xyz[3];
        for (double& value : xyz) {
            value = number(values);
        }
        extra_vertex_values_ += !first_token(values).empty();
        mesh_.vertex(xyz[0], xyz[1], xyz[2]);
    }

    void face_line(std::string_view values) {
        ++faces_read_;
        if (plain_face(values, mesh_, corners_, face_colours_)) {
            return;
        }
        read_face(values);
        face_colours_ += !first_token(values).empty();
    }

    [[noreturn]] void fail(const std::string& what) const { input_.fail_at_line(line_, what); }

    double number(std::string_view& values) {
        const std::string_view token = first_token(values);
        double value = 0;
        if (token.empty()) {
            fail("a vertex with fewer than three coordinates");
        }
        if (!parse_double(token, value)) {
            fail(not_a_number(token));
        }
        return value;
    }

    void read_face(std::string_view& values) {
        const std::string_view size_token = first_token(values);
        long long size = 0;
        if (!parse_integer(size_token, size) || size < 0) {
            fail("a face's number of corners " + quoted(size_token) + " is not a count");
        }
        if (size < 3) {
            fail("a face of " + counted(size, "corner", "corners"));
        }
        // Each corner needs at least two bytes of the line: a digit and a space.
        if (static_cast<std::uint64_t>(size) > values.size() / 2 + 1) {
            fail("a face of " + counted(size, "corner", "corners") + " on a line of " +
                 std::to_string(values.size()) + " bytes");
        }
        corners_.clear();
        for (long long corner = 0; corner < size; ++corner) {
            const std::string_view token = first_token(values);
            long long index = 0;
            if (token.empty()) {
                fail("a face of " + counted(size, "corner", "corners") + " lists only " +
                     std::to_string(corner));
            }
            if (!parse_integer(token, index) || index < 0 || index >= vertices_) {
                fail("index " + quoted(token) + " refers to no vertex (the file has " +
                     counted(vertices_, "vertex", "vertices") + ", counted from 0)");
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
    long long vertices_ = 0;
    long long faces_ = 0;
    long long vertices_read_ = 0;
    long long faces_read_ = 0;
    long long extra_vertex_values_ = 0;
    long long face_colours_ = 0;
    // The line being read, and the last one of the chunks merged so far (of the header before).
    long long line_ = 0;
    long long last_line_ = 0;
};

}  // namespace

Mesh read_off(ByteInput& input, const ReadOptions& options, ReadReport& report) {
    OffReader reader(input);
    return reader.read(options, report);
}

void write_off(std::FILE* out, const std::string& name, const std::vector<SetView>& sets,
               const SetTotals& totals, const WriteOptions& options) {
    ByteOutput output(out, name, options.progress, totals.vertices + totals.triangles, 0);
    output.text("OFF\n");
    output.integer(static_cast<long long>(totals.vertices), ' ');
    output.integer(static_cast<long long>(totals.triangles), ' ');
    output.text("0\n");
    write_text_vertices(output, sets, "", options.threads);
    write_text_triangles(output, sets, "3 ", 0, options.threads);
    output.finish();
}

}  // namespace meshfiles::detail
