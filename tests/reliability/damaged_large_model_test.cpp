// Damaged copies of a model large enough for the save-file layer's threaded paths (binary arrays
// read in parts with pread, text read a whole buffer at a time and parsed in parts), each restored
// from a regular file under several numbers of file threads: every number gives the same outcome,
// error text or restored values alike, and a failed restore leaves nothing behind.
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "reliability_support.h"
#include "tavi_fixture.h"

namespace {

using namespace reliability;

// Above the least array read in parts (2 MiB of binary) and the text reader's 4 MiB buffer.
constexpr int vertex_count = 120000;
constexpr int triangle_count = 240000;

const int thread_counts[] = {1, 2, 4, 7};

// What one restore gave: the error, or a fingerprint of every value restored.
struct restore_outcome {
    err_mess_type error = 0;
    std::string text;
    std::vector<int> counts;
    std::uint64_t fingerprint = 0;

    bool operator==(const restore_outcome& other) const {
        return error == other.error && text == other.text && counts == other.counts &&
               fingerprint == other.fingerprint;
    }
};

void PrintTo(const restore_outcome& outcome, std::ostream* out) {
    *out << "error " << outcome.error << " \"" << outcome.text << "\", " << outcome.counts.size()
         << " counts, fingerprint " << outcome.fingerprint;
}

std::uint64_t mixed(std::uint64_t hash, const void* bytes, std::size_t length) {
    const unsigned char* byte = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < length; ++i) {
        hash = (hash ^ byte[i]) * 1099511628211ULL;
    }
    return hash;
}

class DamagedLargeModel : public TaviFixture {
  protected:
    ~DamagedLargeModel() override { tavi_set_file_threads(0); }

    // The saved bytes of one mesh body holding one large set, in the given encoding.
    static std::string saved_model(int text_mode) {
        std::vector<double> coordinates(3 * static_cast<std::size_t>(vertex_count));
        for (std::size_t i = 0; i < coordinates.size(); ++i) {
            coordinates[i] = std::ldexp(static_cast<double>((i * 2654435761u) % 1000003), -7) -
                             static_cast<double>(i % 977) / 3.0;
        }
        std::vector<int> indices(3 * static_cast<std::size_t>(triangle_count));
        for (std::size_t i = 0; i < indices.size(); ++i) {
            indices[i] = static_cast<int>((i * 7919) % vertex_count);
        }
        ENTITY* body = nullptr;
        EXPECT_TRUE(api_xtavi_mesh_create_entity(body).ok());
        EXPECT_TRUE(api_xtavi_mesh_add_triangle_set(body, vertex_count, coordinates.data(),
                                                    triangle_count, indices.data())
                        .ok());
        std::string bytes;
        EXPECT_TRUE(save_to_memory(std::vector<ENTITY*>{body}, text_mode, bytes).ok());
        tavi_test::clear_model();
        tavi_test::clear_debug_map();
        return bytes;
    }

    static void restore_into(const std::string& bytes, int text_mode, ENTITY_LIST& list,
                             restore_outcome& got) {
        temporary_file file(bytes);
        const outcome result = api_restore_entities(file.get(), text_mode, list);
        got.error = result.error_number();
        got.text = result.ok() ? std::string() : error_text(result);
    }

    static void fingerprint(ENTITY* body, restore_outcome& got) {
        int sets = 0;
        EXPECT_TRUE(api_xtavi_mesh_get_number_triangle_sets(body, sets).ok());
        for (int s = 0; s < sets; ++s) {
            int vertices = 0;
            int triangles = 0;
            double* coordinates = nullptr;
            int* indices = nullptr;
            EXPECT_TRUE(
                api_xtavi_mesh_get_triangle_set(body, s, vertices, coordinates, triangles, indices)
                    .ok());
            got.counts.push_back(vertices);
            got.counts.push_back(triangles);
            if (vertices > 0 && triangles > 0) {
                got.fingerprint = mixed(got.fingerprint, coordinates,
                                        3 * static_cast<std::size_t>(vertices) * sizeof(double));
                got.fingerprint = mixed(got.fingerprint, indices,
                                        3 * static_cast<std::size_t>(triangles) * sizeof(int));
            }
        }
    }

    // Restores `bytes` from a regular file with `threads` file threads, and deletes what it made.
    static restore_outcome restored(const std::string& bytes, int text_mode, int threads) {
        tavi_set_file_threads(threads);
        const long long blocks = tavi_tracked_blocks();
        restore_outcome got;
        {
            // The list's index is tracked memory too: it goes before the count is checked.
            ENTITY_LIST list;
            restore_into(bytes, text_mode, list, got);
            if (got.error != 0) {
                EXPECT_EQ(list.count(), 0);
                EXPECT_TRUE(tavi_test::live_entities().empty());
            }
            for (int e = 0; e < list.count(); ++e) {
                fingerprint(list[e], got);
            }
        }
        if (got.error != 0) {
            EXPECT_EQ(tavi_tracked_blocks(), blocks) << got.text;
        }
        tavi_test::clear_model();
        tavi_test::clear_debug_map();
        EXPECT_EQ(tavi_tracked_blocks(), blocks);
        return got;
    }
};

// Copies of `bytes` cut short, with bytes changed inside the arrays, with a count grown, and with
// a foreign token in the text; the same copies on every run.
std::vector<std::string> damaged_copies(const std::string& bytes, int text_mode) {
    std::vector<std::string> copies;
    for (const double fraction : {0.02, 0.3, 0.55, 0.8, 0.999}) {
        copies.push_back(bytes.substr(0, static_cast<std::size_t>(bytes.size() * fraction)));
    }
    copies.push_back(bytes.substr(0, bytes.size() - 1));
    std::mt19937 random(text_mode + 20261226);
    std::uniform_int_distribution<std::size_t> anywhere(64, bytes.size() - 64);
    for (int i = 0; i < 6; ++i) {
        std::string copy = bytes;
        for (int flip = 0; flip <= i; ++flip) {
            copy[anywhere(random)] ^= static_cast<char>(1 << (flip % 8));
        }
        copies.push_back(copy);
    }
    const std::string count = text_mode != 0 ? std::to_string(vertex_count) + " " : [] {
        std::string binary(4, '\0');
        const std::int32_t value = vertex_count;
        std::memcpy(&binary[0], &value, 4);
        return binary;
    }();
    std::string grown = bytes;
    const std::size_t at = grown.find(count);
    EXPECT_NE(at, std::string::npos);
    if (text_mode != 0) {
        grown.replace(at, count.size(), std::to_string(vertex_count + 1) + " ");
    } else {
        const std::int32_t more = vertex_count + 1;
        std::memcpy(&grown[at], &more, 4);
    }
    copies.push_back(grown);
    if (text_mode != 0) {
        std::string foreign = bytes;
        foreign.replace(bytes.size() * 2 / 3, 1, " x");
        copies.push_back(foreign);
    }
    return copies;
}

TEST_F(DamagedLargeModel, EveryNumberOfThreadsGivesTheSameOutcome) {
    for (const int text_mode : {0, 1}) {
        SCOPED_TRACE(text_mode != 0 ? "text" : "binary");
        const std::string bytes = saved_model(text_mode);
        ASSERT_GT(bytes.size(), std::size_t{5} << 20);
        const restore_outcome whole = restored(bytes, text_mode, 4);
        ASSERT_EQ(whole.error, 0) << whole.text;
        const std::vector<std::string> copies = damaged_copies(bytes, text_mode);
        int refused = 0;
        for (std::size_t c = 0; c < copies.size(); ++c) {
            SCOPED_TRACE("copy " + std::to_string(c));
            const restore_outcome alone = restored(copies[c], text_mode, 1);
            refused += alone.error != 0;
            for (const int threads : thread_counts) {
                EXPECT_EQ(restored(copies[c], text_mode, threads), alone) << threads << " threads";
            }
        }
        EXPECT_GE(refused, 7);
    }
}

}  // namespace
