// STL: binary (an 80-byte header, a 32-bit triangle count, 50 bytes per triangle) or ASCII
// ("solid ... facet normal ... outer loop vertex x y z ... endloop endfacet ... endsolid"). The
// size rule 84 + 50 x count tells the two apart before any word is looked at: a binary header may
// begin with "solid", and an ASCII file may begin with "solid" and a tab.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

#include "corner_merge.h"
#include "file_threads.h"
#include "formats.h"
#include "numbers.h"
#include "text_chunks.h"

namespace meshfiles::detail {

namespace {

constexpr std::uint64_t kBinaryHeader = 84;
constexpr std::uint64_t kBinaryRecord = 50;
// Up to this many triangles, a binary STL's corners are merged one by one through a table.
constexpr std::uint32_t kSmallBinaryTriangles = 1 << 15;

std::uint32_t little_endian_32(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void put_little_endian_32(char* out, std::uint32_t value) {
    for (int byte = 0; byte < 4; ++byte) {
        out[byte] = static_cast<char>(value >> (8 * byte));
    }
}

std::uint64_t bits_of(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Asks for the cache line at `address` ahead of its use. GCC drops a __builtin_prefetch that it
// reaches through calls it has found to have no effects, so x86 asks in its own words.
void prefetch(const void* address) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(address)));
#else
    __builtin_prefetch(address);
#endif
}

std::size_t hash_of(const double xyz[3]) {
    std::uint64_t h = bits_of(xyz[0]) * 0x9e3779b97f4a7c15ull;
    h ^= (bits_of(xyz[1]) + (h >> 29)) * 0xc2b2ae3d27d4eb4full;
    h ^= (bits_of(xyz[2]) + (h >> 31)) * 0x165667b19e3779f9ull;
    return static_cast<std::size_t>(h ^ (h >> 32));
}

// Corners already seen, found by the bit patterns of their three coordinates: an open-addressed
// table of vertex numbers plus one, grown to stay at most half full.
class CornerTable {
  public:
    CornerTable(MeshBuilder& mesh, long long expected_vertices) : mesh_(mesh) {
        std::size_t size = 1024;
        while (static_cast<long long>(size) < 2 * expected_vertices) {
            size *= 2;
        }
        slots_.assign(size, 0);
        mask_ = size - 1;
    }

    // The vertex with these coordinates (whose hash_of is `hash`), added when it is new.
    int vertex_of(const double xyz[3]) { return vertex_of(xyz, hash_of(xyz)); }
    int vertex_of(const double xyz[3], std::size_t hash) {
        std::size_t slot = hash & mask_;
        while (slots_[slot] != 0) {
            const std::uint32_t vertex = slots_[slot] - 1;
            if (std::memcmp(mesh_.coordinates_of(vertex), xyz, 3 * sizeof(double)) == 0) {
                return static_cast<int>(vertex);
            }
            slot = (slot + 1) & mask_;
        }
        const int vertex = static_cast<int>(mesh_.vertex_count());
        mesh_.vertex(xyz[0], xyz[1], xyz[2]);
        slots_[slot] = static_cast<std::uint32_t>(vertex) + 1;
        if (2 * mesh_.vertex_count() > static_cast<long long>(slots_.size())) {
            grow();
        }
        return vertex;
    }

    // Corners looked for in turn wait on memory at random places: the slot of a corner some way
    // ahead, and the vertex in the slot of a nearer one, are fetched while others are looked for.
    void prefetch_slot(std::size_t hash) const { prefetch(&slots_[hash & mask_]); }
    void prefetch_vertex(std::size_t hash) const {
        const std::uint32_t held = slots_[hash & mask_];
        if (held != 0) {
            prefetch(mesh_.coordinates_of(held - 1));
        }
    }

  private:
    void grow() {
        slots_.assign(slots_.size() * 2, 0);
        mask_ = slots_.size() - 1;
        for (long long vertex = 0; vertex < mesh_.vertex_count(); ++vertex) {
            std::size_t slot =
                hash_of(mesh_.coordinates_of(static_cast<std::uint32_t>(vertex))) & mask_;
            while (slots_[slot] != 0) {
                slot = (slot + 1) & mask_;
            }
            slots_[slot] = static_cast<std::uint32_t>(vertex) + 1;
        }
    }

    MeshBuilder& mesh_;
    std::vector<std::uint32_t> slots_;
    std::size_t mask_ = 0;
};

// Turns the corners of an ASCII STL into vertices: merged through the table, or one vertex per
// corner.
class CornerSink {
  public:
    // `triangles` sizes the table: a closed surface has about half as many vertices.
    CornerSink(MeshBuilder& mesh, bool merge, long long triangles) : mesh_(mesh) {
        if (merge) {
            table_ = std::make_unique<CornerTable>(mesh, triangles / 2);
        }
    }
    // The table, when corners are merged.
    CornerTable* table() const { return table_.get(); }

    int vertex_of(const double xyz[3]) {
        if (table_) {
            return table_->vertex_of(xyz);
        }
        const int vertex = static_cast<int>(mesh_.vertex_count());
        mesh_.vertex(xyz[0], xyz[1], xyz[2]);
        return vertex;
    }

  private:
    MeshBuilder& mesh_;
    std::unique_ptr<CornerTable> table_;
};

// The corners in file order, each made a vertex by `corners`.
long long read_corners_in_order(ByteInput& input, std::uint32_t count, MeshBuilder& mesh,
                                CornerSink& corners) {
    constexpr std::uint32_t kBatch = ByteInput::kBufferBytes / kBinaryRecord;
    long long attributes = 0;
    for (std::uint32_t done = 0; done < count;) {
        const std::uint32_t batch = std::min(kBatch, count - done);
        const unsigned char* records = input.take(batch * kBinaryRecord, "a triangle");
        for (std::uint32_t triangle = 0; triangle < batch; ++triangle) {
            const unsigned char* record = records + triangle * kBinaryRecord;
            int vertices[3];
            for (int corner = 0; corner < 3; ++corner) {
                const unsigned char* values = record + 12 + 12 * corner;
                const double xyz[3] = {float_bits_to_double(little_endian_32(values)),
                                       float_bits_to_double(little_endian_32(values + 4)),
                                       float_bits_to_double(little_endian_32(values + 8))};
                vertices[corner] = corners.vertex_of(xyz);
            }
            mesh.triangle(vertices[0], vertices[1], vertices[2]);
            attributes += (record[48] | record[49]) != 0;
        }
        done += batch;
    }
    return attributes;
}

Mesh read_binary(ByteInput& input, std::uint32_t count, const ReadOptions& options,
                 ReadReport& report) {
    report.encoding = Encoding::binary;
    MeshBuilder mesh(input);
    long long attributes = 0;
    // A small file's corners and table stay in the cache whatever their order, and one pass over
    // them costs less than the buckets' several.
    if (options.merge_stl_vertices && count > kSmallBinaryTriangles) {
        attributes = read_merged_binary_stl(input, count, threads_for(options.threads), mesh);
    } else {
        mesh.reserve(options.merge_stl_vertices ? count / 2 : 3 * static_cast<long long>(count),
                     count);
        CornerSink corners(mesh, options.merge_stl_vertices, count);
        input.take(kBinaryHeader, "the header");
        attributes = read_corners_in_order(input, count, mesh, corners);
    }
    if (attributes > 0) {
        report.notes.push_back("skipped the attribute bytes (colours) of " +
                               counted(attributes, "triangle", "triangles"));
    }
    return mesh.finish(report);
}

// What a token of an ASCII STL is to the grammar: one of its words, a number, anything else, or
// the most common run of tokens (a facet of three corners whose normal is three numbers), which
// the grammar takes whole where a facet may begin and token by token anywhere else.
enum class StlWord : unsigned char {
    solid,
    endsolid,
    facet,
    normal,
    outer,
    loop,
    vertex,
    endloop,
    endfacet,
    number,
    other,
    triangle_facet,
};

constexpr StlWord kTriangleFacet[] = {
    StlWord::facet,   StlWord::normal, StlWord::number, StlWord::number, StlWord::number,
    StlWord::outer,   StlWord::loop,   StlWord::vertex, StlWord::number, StlWord::number,
    StlWord::number,  StlWord::vertex, StlWord::number, StlWord::number, StlWord::number,
    StlWord::vertex,  StlWord::number, StlWord::number, StlWord::number, StlWord::endloop,
    StlWord::endfacet};
constexpr std::size_t kTriangleFacetTokens = sizeof kTriangleFacet / sizeof kTriangleFacet[0];
constexpr std::size_t numbers_in(const StlWord* words, std::size_t count) {
    std::size_t numbers = 0;
    for (std::size_t at = 0; at < count; ++at) {
        numbers += words[at] == StlWord::number;
    }
    return numbers;
}
constexpr std::size_t kTriangleFacetNumbers = numbers_in(kTriangleFacet, kTriangleFacetTokens);

StlWord keyword_of(std::string_view token) {
    using namespace std::string_view_literals;
    static constexpr struct {
        std::string_view text;
        StlWord word;
    } kWords[] = {{"vertex"sv, StlWord::vertex},     {"facet"sv, StlWord::facet},
                  {"normal"sv, StlWord::normal},     {"outer"sv, StlWord::outer},
                  {"loop"sv, StlWord::loop},         {"endloop"sv, StlWord::endloop},
                  {"endfacet"sv, StlWord::endfacet}, {"solid"sv, StlWord::solid},
                  {"endsolid"sv, StlWord::endsolid}};
    // Most files write the words in lower case: those are looked for first.
    for (const auto& [text, word] : kWords) {
        if (token == text) {
            return word;
        }
    }
    for (const auto& [text, word] : kWords) {
        if (equals_word_ignoring_case(token, text)) {
            return word;
        }
    }
    return StlWord::other;
}

StlWord word_of(std::string_view token, double& value) {
    const char first = token[0];
    if ((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z')) {
        const StlWord word = keyword_of(token);
        if (word != StlWord::other) {
            return word;
        }
    }
    return parse_double(token, value) ? StlWord::number : StlWord::other;
}

// The tokens of a chunk of lines, as ChunkLines and first_token would cut them, in one pass over
// its text.
class ChunkTokens {
  public:
    explicit ChunkTokens(const TextChunk& chunk)
        : at_(chunk.text.data()),
          end_(at_ + chunk.text.size()),
          ends_in_line_end_(!chunk.text.empty() && chunk.text.back() == '\n') {
        if (chunk.starts_file && chunk.text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
            at_ += 3;  // UTF-8's byte-order mark
        }
    }

    // Goes to the next token; false at the end of the chunk.
    bool skip_space() {
        while (at_ < end_ && is_space(*at_)) {
            line_ends_ += *at_++ == '\n';
        }
        return at_ < end_;
    }
    // The token skip_space() went to.
    std::string_view token() {
        const char* begin = at_;
        while (at_ < end_ && !is_space(*at_)) {
            ++at_;
        }
        return std::string_view(begin, static_cast<std::size_t>(at_ - begin));
    }
    // The same when it is a number that std::from_chars reads whole (no sign but '-', no infinity
    // or NaN, within range), read straight off the text; false, with the token left, for anything
    // else.
    bool plain_number(double& value) {
        const char first = at_[*at_ == '-' && at_ + 1 < end_ ? 1 : 0];
        if ((first < '0' || first > '9') && first != '.') {
            return false;
        }
        const auto [stop, error] = std::from_chars(at_, end_, value);
        if (error != std::errc() || (stop != end_ && !is_space(*stop))) {
            return false;
        }
        at_ = stop;
        return true;
    }
    bool next(std::string_view& token_text) {
        if (!skip_space()) {
            return false;
        }
        token_text = token();
        return true;
    }

    // The line ends passed so far: those before the token skip_space() went to.
    long long line_ends() const { return line_ends_; }
    // The lines of the chunk, as ChunkLines counts them, once every token has been taken.
    long long lines() const { return line_ends_ + (ends_in_line_end_ ? 0 : 1); }

  private:
    static bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

    const char* at_;
    const char* end_;
    bool ends_in_line_end_;
    long long line_ends_ = 0;
};

// The tokens of a chunk of lines as the grammar sees them: their words, the values of the numbers
// in order, and for each first 'solid' or 'endsolid' of a line the tokens after it on the line
// (its name, which the grammar skips when it takes the word as a keyword). Those tokens are never
// part of a triangle facet, so that the grammar can skip them one by one.
struct StlTokens {
    std::vector<StlWord> words;
    std::vector<double> numbers;
    std::vector<std::uint32_t> rests;
    // When corners are merged: the hash_of of each corner of each triangle facet.
    std::vector<std::size_t> hashes;
    long long lines = 0;

    void read(const TextChunk& chunk, bool merge) {
        words.clear();
        numbers.clear();
        rests.clear();
        hashes.clear();
        hash_ = merge;
        plain_from_ = 0;
        ChunkTokens tokens(chunk);
        long long naming_line = -1;  // the line ends before the name being read
        while (tokens.skip_space()) {
            double value = 0;
            const StlWord word =
                tokens.plain_number(value) ? StlWord::number : word_of(tokens.token(), value);
            if (word == StlWord::number) {
                numbers.push_back(value);
            }
            words.push_back(word);
            if (naming_line == tokens.line_ends()) {
                ++rests.back();
                plain_from_ = words.size();
            } else if (word == StlWord::solid || word == StlWord::endsolid) {
                naming_line = tokens.line_ends();
                rests.push_back(0);
                plain_from_ = words.size();
            } else if (word == StlWord::endfacet) {
                take_triangle_facet();
            }
        }
        lines = tokens.lines();
    }

  private:
    // The facet that has just ended, when it is one of three corners, as one word.
    void take_triangle_facet() {
        if (words.size() < plain_from_ + kTriangleFacetTokens) {
            return;
        }
        const std::size_t begin = words.size() - kTriangleFacetTokens;
        if (std::memcmp(words.data() + begin, kTriangleFacet, sizeof kTriangleFacet) == 0) {
            words.resize(begin);
            words.push_back(StlWord::triangle_facet);
            if (hash_) {
                const double* corners = numbers.data() + numbers.size() - 9;  // the last nine
                for (int corner = 0; corner < 3; ++corner) {
                    hashes.push_back(hash_of(corners + 3 * corner));
                }
            }
        }
    }

    // No triangle facet begins before this word: those before it end in a solid's name.
    std::size_t plain_from_ = 0;
    bool hash_ = false;
};

// The text and line of a chunk's token, counted from its first token.
struct LocatedToken {
    std::string_view text;
    long long line = 0;
};

LocatedToken locate_token(const TextChunk& chunk, std::uint64_t index) {
    ChunkTokens tokens(chunk);
    std::string_view token;
    while (tokens.next(token)) {
        if (index-- == 0) {
            return {token, chunk.first_line + tokens.line_ends()};
        }
    }
    return {};
}

// The grammar of an ASCII STL over the tokens of its chunks in file order, and the mesh it makes.
class StlStatements {
  public:
    StlStatements(const ByteInput& input, const ReadOptions& options)
        : input_(input),
          mesh_(input),
          merge_(options.merge_stl_vertices),
          corners_(mesh_, merge_, static_cast<long long>(input.size() / 256)),
          table_(corners_.table()) {}

    // Takes the tokens of the chunk after those taken so far.
    void take(const TextChunk& chunk, const StlTokens& tokens) {
        chunk_ = &chunk;
        token_ = 0;
        const double* numbers = tokens.numbers.data();
        const std::uint32_t* rests = tokens.rests.data();
        const std::size_t* hashes = tokens.hashes.data();
        const std::size_t* hashes_end = hashes + tokens.hashes.size();
        // The tokens after the first 'solid' or 'endsolid' of a line: a name, skipped when the
        // word was taken as the keyword.
        std::uint32_t name_left = 0;
        bool skip_name = false;
        for (const StlWord word : tokens.words) {
            if (word == StlWord::triangle_facet) {
                if (table_ != nullptr) {
                    look_ahead(hashes, hashes_end);
                    triangle_facet(numbers, hashes);
                    hashes += 3;
                } else {
                    triangle_facet(numbers, nullptr);
                }
                numbers += kTriangleFacetNumbers;
                continue;
            }
            const double* value = word == StlWord::number ? numbers++ : nullptr;
            if (name_left > 0) {
                --name_left;
                if (!skip_name) {
                    // A keyword of the name's line names the rest of it in its turn.
                    skip_name = statement(word, value);
                }
            } else {
                const bool taken = statement(word, value);
                if (word == StlWord::solid || word == StlWord::endsolid) {
                    name_left = *rests++;
                    skip_name = taken;
                }
            }
            ++token_;
        }
        last_line_ = chunk.first_line + tokens.lines - 1;
        chunk_ = nullptr;
    }

    Mesh finish(ReadReport& report) {
        report.encoding = Encoding::ascii;
        if (state_ != State::ended && state_ != State::in_solid) {
            fail_at(last_line_, ending_of(state_));
        }
        if (state_ == State::in_solid) {
            report.notes.push_back("the file ends without 'endsolid'");
        }
        if (unreadable_normals_ > 0) {
            report.notes.push_back("skipped " +
                                   counted(unreadable_normals_, "normal value that is not a number",
                                           "normal values that are not numbers") +
                                   " (the first " + first_unreadable_normal_ + ")");
        }
        if (solids_ > 1) {
            report.notes.push_back("joined " + counted(solids_, "solid", "solids") +
                                   " into one triangle set");
        }
        return mesh_.finish(report);
    }

  private:
    enum class State {
        ended,     // 'solid' is due
        in_solid,  // 'facet', 'endsolid' or 'solid'
        normal,    // 'normal'
        normal_values,
        outer,
        loop,
        in_loop,  // 'vertex' or 'endloop'
        coordinates,
        endfacet,
    };

    static const char* ending_of(State state) {
        switch (state) {
            case State::normal:
                return "the file ends where 'normal' was due";
            case State::normal_values:
                return "the file ends where a normal was due";
            case State::outer:
                return "the file ends where 'outer' was due";
            case State::loop:
                return "the file ends where 'loop' was due";
            case State::in_loop:
                return "the file ends inside a facet";
            case State::coordinates:
                return "the file ends where a number was due";
            default:
                return "the file ends where 'endfacet' was due";
        }
    }

    // The facet of three corners whose numbers start at `numbers`, and, when corners are merged,
    // the hashes of its corners.
    void triangle_facet(const double* numbers, const std::size_t* hashes) {
        if (state_ != State::in_solid) {
            for (const StlWord word : kTriangleFacet) {
                statement(word, word == StlWord::number ? numbers++ : nullptr);
                ++token_;
            }
            return;
        }
        const double* corners = numbers + 3;
        if (table_ != nullptr) {
            int vertices[3];
            for (int corner = 0; corner < 3; ++corner) {
                vertices[corner] = table_->vertex_of(corners + 3 * corner, hashes[corner]);
            }
            mesh_.triangle(vertices[0], vertices[1], vertices[2]);
        } else {
            const int first = static_cast<int>(mesh_.vertex_count());
            for (int corner = 0; corner < 3; ++corner) {
                mesh_.vertex(corners[3 * corner], corners[3 * corner + 1], corners[3 * corner + 2]);
            }
            mesh_.triangle(first, first + 1, first + 2);
        }
        token_ += kTriangleFacetTokens;
    }

    // Prefetches for the triangle facets ahead of the one whose hashes start at `hashes`.
    void look_ahead(const std::size_t* hashes, const std::size_t* end) const {
        constexpr std::ptrdiff_t kSlotsAhead = 3 * 16;
        constexpr std::ptrdiff_t kVerticesAhead = 3 * 8;
        for (int corner = 0; corner < 3; ++corner) {
            if (end - hashes > kSlotsAhead + corner) {
                table_->prefetch_slot(hashes[kSlotsAhead + corner]);
            }
            if (end - hashes > kVerticesAhead + corner) {
                table_->prefetch_vertex(hashes[kVerticesAhead + corner]);
            }
        }
    }

    // Takes one token (`value` is that of a number); for 'solid' and 'endsolid', true when taken
    // as the keyword, whose line's rest is then skipped.
    bool statement(StlWord word, const double* value) {
        switch (state_) {
            case State::ended:
            case State::in_solid:
                return solid_statement(word);
            case State::normal:
                expect(word, StlWord::normal, "'normal'", State::normal_values);
                values_left_ = 3;
                return false;
            case State::normal_values:
                if (value == nullptr) {
                    unreadable_normal();
                }
                if (--values_left_ == 0) {
                    state_ = State::outer;
                }
                return false;
            case State::outer:
                expect(word, StlWord::outer, "'outer'", State::loop);
                return false;
            case State::loop:
                expect(word, StlWord::loop, "'loop'", State::in_loop);
                polygon_.clear();
                polygon_coordinates_.clear();
                return false;
            case State::in_loop:
                loop_statement(word);
                return false;
            case State::coordinates:
                coordinate(value);
                return false;
            case State::endfacet:
                expect(word, StlWord::endfacet, "'endfacet'", State::in_solid);
                end_facet();
                return false;
        }
        return false;
    }

    bool solid_statement(StlWord word) {
        const bool ended = state_ == State::ended;
        if (word == StlWord::solid) {
            ++solids_;
            state_ = State::in_solid;
            return true;
        }
        if (word == StlWord::endsolid && !ended) {
            state_ = State::ended;
            return true;
        }
        if (word == StlWord::facet && !ended) {
            state_ = State::normal;
            return false;
        }
        fail_at_token("expected " + std::string(ended ? "'solid'" : "'facet' or 'endsolid'") +
                      ", found " + quoted(token().text));
    }

    void loop_statement(StlWord word) {
        if (word == StlWord::vertex) {
            state_ = State::coordinates;
            values_left_ = 3;
        } else if (word == StlWord::endloop) {
            state_ = State::endfacet;
        } else {
            fail_at_token("expected 'vertex' or 'endloop', found " + quoted(token().text));
        }
    }

    void coordinate(const double* value) {
        if (value == nullptr) {
            fail_at_token(not_a_number(token().text));
        }
        xyz_[3 - values_left_] = *value;
        if (--values_left_ > 0) {
            return;
        }
        state_ = State::in_loop;
        // Merged corners become vertices as they come; kept ones wait for the facet's fan, which
        // gives each of its triangles three vertices of its own.
        if (merge_) {
            polygon_.push_back(corners_.vertex_of(xyz_));
        } else {
            polygon_coordinates_.insert(polygon_coordinates_.end(), xyz_, xyz_ + 3);
        }
    }

    void end_facet() {
        const std::size_t corners = merge_ ? polygon_.size() : polygon_coordinates_.size() / 3;
        if (corners < 3) {
            fail_at_token("a facet of " +
                          counted(static_cast<long long>(corners), "corner", "corners"));
        }
        if (merge_) {
            mesh_.face(polygon_);
        } else {
            mesh_.face_of_own_corners(polygon_coordinates_);
        }
    }

    // The normal is not kept, so one that does not parse (some writers spell a NaN their own
    // way) loses nothing; it is only counted.
    void unreadable_normal() {
        if (++unreadable_normals_ == 1) {
            const LocatedToken located = token();
            first_unreadable_normal_ =
                quoted(located.text) + " on line " + std::to_string(located.line);
        }
    }

    void expect(StlWord word, StlWord expected, const char* text, State next) {
        if (word != expected) {
            fail_at_token(std::string("expected ") + text + ", found " + quoted(token().text));
        }
        state_ = next;
    }

    LocatedToken token() const { return locate_token(*chunk_, token_); }

    [[noreturn]] void fail_at_token(const std::string& what) const { fail_at(token().line, what); }

    [[noreturn]] void fail_at(long long line, const std::string& what) const {
        throw file_error(input_.name() + ": line " + std::to_string(line) + ": " + what);
    }

    const ByteInput& input_;
    MeshBuilder mesh_;
    bool merge_;
    CornerSink corners_;
    CornerTable* table_;
    State state_ = State::ended;
    int values_left_ = 0;
    double xyz_[3] = {0, 0, 0};
    std::vector<int> polygon_;
    std::vector<double> polygon_coordinates_;
    long long solids_ = 0;
    long long unreadable_normals_ = 0;
    std::string first_unreadable_normal_;
    const TextChunk* chunk_ = nullptr;
    std::uint64_t token_ = 0;  // of the chunk: the one being taken
    long long last_line_ = 0;
};

// The chunks' tokens are found on several threads and the grammar runs over them in file order,
// so that a facet may straddle chunks and every error is found where one thread would find it.
// The parse of a chunk also hashes the corners of its triangle facets, which is most of what
// merging them costs short of the table's lookups.
Mesh read_ascii(ByteInput& input, const ReadOptions& options, ReadReport& report) {
    StlStatements file(input, options);
    ChunkWorkers workers(threads_for(options.threads));
    std::vector<StlTokens> parts(slot_count(workers));
    StlTokens unparsed;
    read_in_chunks(
        input, workers,
        [&](std::size_t slot, const TextChunk& chunk) {
            parts[slot].read(chunk, options.merge_stl_vertices);
        },
        [&](std::size_t slot, const TextChunk& chunk, bool parsed) {
            StlTokens& tokens = parsed ? parts[slot] : unparsed;
            if (!parsed) {
                tokens.read(chunk, options.merge_stl_vertices);
            }
            file.take(chunk, tokens);
            return tokens.lines;
        });
    return file.finish(report);
}

bool starts_with_solid(const std::string& head) {
    std::size_t begin = head.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (begin < head.size() && std::isspace(static_cast<unsigned char>(head[begin]))) {
        ++begin;
    }
    std::string_view rest(head.data() + begin, head.size() - begin);
    const std::string_view word = first_token(rest);
    return equals_word(word, "solid");
}

}  // namespace

Mesh read_stl(ByteInput& input, const ReadOptions& options, ReadReport& report) {
    const std::uint64_t size = input.size();
    const std::string header = input.peek(0, kBinaryHeader);
    std::uint64_t count = 0;
    if (size >= kBinaryHeader) {
        count = little_endian_32(reinterpret_cast<const unsigned char*>(header.data()) + 80);
        if (kBinaryHeader + kBinaryRecord * count == size) {
            return read_binary(input, static_cast<std::uint32_t>(count), options, report);
        }
    }
    if (starts_with_solid(header)) {
        return read_ascii(input, options, report);
    }
    if (size < kBinaryHeader) {
        input.fail("not an STL file: " + std::to_string(size) +
                   " bytes, too short for a binary STL, and it does not begin with 'solid'");
    }
    input.fail("a binary STL of " + counted(count, "triangle", "triangles") + " takes " +
               std::to_string(kBinaryHeader + kBinaryRecord * count) + " bytes, but the file has " +
               std::to_string(size) + " (and it does not begin with 'solid')");
}

namespace {

// Puts `count` floats at `out` as little-endian 32-bit values: on a little-endian host, as they
// lie.
void put_floats(char* out, const float* values, int count) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(out, values, static_cast<std::size_t>(count) * sizeof(float));
#else
    for (int value = 0; value < count; ++value) {
        std::uint32_t bits;
        std::memcpy(&bits, &values[value], sizeof bits);
        put_little_endian_32(out + 4 * value, bits);
    }
#endif
}

// Puts the triangle of the vertex indices `corners` at `record` as binary STL's 50 bytes: the
// normal, then the three corners, as floats. Returns how many of the nine coordinates a float
// could not hold.
inline int put_binary_record(char* record, const double* coordinates, const int* corners) {
    // Corners within a float's range convert in one straight run the compiler can vectorise; a
    // NaN or an overflow takes the exact path one value at a time.
    double wide[9];
    for (int c = 0; c < 3; ++c) {
        std::memcpy(wide + 3 * c, coordinates + 3 * static_cast<std::size_t>(corners[c]),
                    3 * sizeof(double));
    }
    float narrow[9];
    bool in_range = true;
    for (int i = 0; i < 9; ++i) {
        in_range &= std::fabs(wide[i]) <= 3.4028234663852886e38;
    }
    int rounded = 0;
    if (in_range) {
        for (int i = 0; i < 9; ++i) {
            narrow[i] = static_cast<float>(wide[i]);
            rounded += static_cast<double>(narrow[i]) != wide[i];
        }
    } else {
        for (int i = 0; i < 9; ++i) {
            bool exact = true;
            const std::uint32_t bits = double_to_float_bits(wide[i], exact);
            rounded += exact ? 0 : 1;
            std::memcpy(&narrow[i], &bits, sizeof(float));
        }
    }
    const float u[3] = {narrow[3] - narrow[0], narrow[4] - narrow[1], narrow[5] - narrow[2]};
    const float v[3] = {narrow[6] - narrow[0], narrow[7] - narrow[1], narrow[8] - narrow[2]};
    const float normal[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                             u[0] * v[1] - u[1] * v[0]};
    const float length =
        std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    const float scale = length > 0 && std::isfinite(length) ? 1.0f / length : 0.0f;
    const float unit[3] = {normal[0] * scale, normal[1] * scale, normal[2] * scale};
    put_floats(record, unit, 3);
    put_floats(record + 12, narrow, 9);
    record[48] = record[49] = 0;
    return rounded;
}

// Puts the records of triangles [first, end) at `record`; returns how many coordinates rounded.
// The arrays come as values, not through anything the records' bytes might alias, so that they
// stay in registers.
long long put_binary_records(char* record, const double* coordinates, const int* indices,
                             std::uint64_t first, std::uint64_t end) {
    long long rounded = 0;
    for (std::uint64_t triangle = first; triangle < end; ++triangle) {
        rounded += put_binary_record(record, coordinates, indices + 3 * triangle);
        record += kBinaryRecord;
    }
    return rounded;
}

// One thread puts the records straight into the output's buffer, which stays in the cache, where
// runs formatted apart would pass through two buffers of their own.
long long put_binary_records(ByteOutput& output, const SetView& set) {
    long long rounded = 0;
    for (long long triangle = 0; triangle < set.triangle_count; ++triangle) {
        char* record = output.room(kBinaryRecord);
        rounded += put_binary_record(record, set.coordinates, set.indices + 3 * triangle);
        output.advance(record + kBinaryRecord);
        output.item_done();
    }
    return rounded;
}

// The records are computed in runs on the file threads while the caller writes the runs before;
// each record depends on its own triangle alone, so the bytes are the same for every thread count.
void write_binary(std::FILE* out, const std::string& name, const std::vector<SetView>& sets,
                  const SetTotals& totals, const WriteOptions& options, WriteReport& report) {
    if (totals.triangles > 0xffffffffull) {
        throw file_error("cannot write " + name + ": " + std::to_string(totals.triangles) +
                         " triangles are more than a binary STL counts");
    }
    ByteOutput output(out, name, options.progress, totals.triangles,
                      kBinaryHeader + kBinaryRecord * totals.triangles);
    char header[kBinaryHeader] = "binary STL";
    put_little_endian_32(header + 80, static_cast<std::uint32_t>(totals.triangles));
    output.bytes(header, sizeof header);
    ChunkWorkers workers(threads_for(options.threads));
    std::atomic<long long> rounded{0};
    for (const SetView& set : sets) {
        if (workers.threads() == 1) {
            rounded += put_binary_records(output, set);
            continue;
        }
        write_in_runs(output, workers, static_cast<std::uint64_t>(set.triangle_count),
                      kBinaryRecord,
                      [&set, &rounded](std::uint64_t first, std::uint64_t end, char* record) {
                          rounded.fetch_add(
                              put_binary_records(record, set.coordinates, set.indices, first, end),
                              std::memory_order_relaxed);
                          return record + kBinaryRecord * (end - first);
                      });
    }
    output.finish();
    report.coordinates_rounded_to_float = rounded.load();
}

void write_ascii(std::FILE* out, const std::string& name, const std::vector<SetView>& sets,
                 const SetTotals& totals, const WriteOptions& options) {
    ByteOutput output(out, name, options.progress, totals.triangles, 0);
    output.text("solid mesh\n");
    write_text_triangle_corners(output, sets, "facet normal 0 0 0\nouter loop\n", "vertex ",
                                "endloop\nendfacet\n", options.threads);
    output.text("endsolid mesh\n");
    output.finish();
}

}  // namespace

void write_stl(std::FILE* out, const std::string& name, const std::vector<SetView>& sets,
               const SetTotals& totals, const WriteOptions& options, WriteReport& report) {
    switch (options.encoding) {
        case Encoding::ascii:
            write_ascii(out, name, sets, totals, options);
            return;
        case Encoding::binary:
            write_binary(out, name, sets, totals, options, report);
            return;
        case Encoding::binary_big_endian:
            break;
    }
    throw file_error("cannot write " + name + ": STL has no big-endian encoding");
}

}  // namespace meshfiles::detail
