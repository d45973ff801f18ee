// What bad input gets: save files that are cut short, in the other encoding, of an unknown type or
// a newer version, with huge, negative or malformed counts, and bad arguments to API functions.
// Each is refused with the kernel's error number and a message that says what and where, and the
// model is left as it was.
#include <functional>
#include <string>
#include <vector>

#include "fetched_set.h"
#include "reliability_support.h"
#include "tavi_fixture.h"

namespace {

using namespace reliability;

// One mesh body with a set of 2 vertices and 1 triangle and a set of 4 vertices and no triangles.
const std::string good_text_file =
    "TaviSave 1 1\n"
    "0 meshbody 1 entity 0 0 2  2 1 0 0 0 1 0 0 0 1 2  4 0 #\n"
    "End_of_save\n";

// Takes the text by value, so the shared fixture stays as it is, and changes only the first match.
// In the text fixture " 2 1 " first matches the vertex and triangle counts of the first set.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << "the fixture has no " << from;
    // If nothing was found, at is npos and replace throws std::out_of_range, so the test stops and
    // does not go on with an unchanged file.
    return text.replace(at, from.size(), to);
}

// Builds the binary fixture by restoring the text one and saving it in mode 0, so it depends on
// the text reader working.
std::string binary_of(const std::string& text_file) {
    std::vector<ENTITY*> restored;
    EXPECT_TRUE(restore_from_memory(text_file, 1, restored).ok());
    std::string binary;
    EXPECT_TRUE(save_to_memory(restored, 0, binary).ok());
    // The restored body must go before the caller starts, because the test below expects no live
    // entities after each refusal.
    tavi_test::clear_model();
    return binary;
}

// One damaged file and the refusal it must get. text_mode is 1 to read as text and 0 as binary,
// whatever form the bytes really have, and says is a fragment that the message must contain.
struct bad_file {
    const char* what;
    std::string bytes;
    int text_mode;
    int error;  // message of the kernel's module
    const char* says;
};

class BadSaveFile : public TaviFixture {};

// The damaged files are mostly edits of this fixture, so their refusals mean something only if the
// unedited text loads.
TEST_F(BadSaveFile, TheGoodFixtureReadsBackWhole) {
    std::vector<ENTITY*> restored;
    ASSERT_TRUE(restore_from_memory(good_text_file, 1, restored).ok());
    ASSERT_EQ(restored.size(), 1u);
    MESHBODY* body = as_body(restored[0]);
    ASSERT_NE(body, nullptr);
    ASSERT_EQ(body->mesh_count(), 2);
    // After the counts 2 and 1 come six coordinates, 0 0 0 1 0 0, and then the indices 0 1 2, of
    // which this is the last.
    EXPECT_EQ(body->get_mesh(0)->getTriangles()[2], 2);
    EXPECT_EQ(body->get_mesh(1)->getVertexCount(), 4);
    // The record gives only the counts 4 and 0 for this set and no coordinates, so the vertex
    // count is kept while the array is null.
    EXPECT_EQ(body->get_mesh(1)->getVertices(), nullptr);
}

TEST_F(BadSaveFile, IsRefusedWithWhatAndWhereAndChangesNothing) {
    const std::string good_binary = binary_of(good_text_file);
    // The two huge counts sit on either side of a limit: 715827883 * 3 is 2147483649, above the
    // largest 32-bit int, so the count itself is refused, while 715827882 * 3 is 2147483646, which
    // fits and is refused for claiming more than the file has. With 2147483647 sets, the reader
    // gets through the two real ones and meets # where a third should start. The binary patterns
    // pass their length of 8 because they contain zero bytes, at which a plain C string would end.
    const std::vector<bad_file> files = {
        {"an empty file", "", 1, TAVI_SAVE_FILE_CORRUPT, "end of file"},
        {"a text file cut inside the coordinates", good_text_file.substr(0, 50), 1,
         TAVI_SAVE_FILE_CORRUPT, "remain"},
        {"a text file cut before its end marker", replaced(good_text_file, "End_of_save\n", ""), 1,
         TAVI_SAVE_FILE_CORRUPT, "end of file"},
        {"a binary file cut inside the indices", good_binary.substr(0, good_binary.size() - 30), 0,
         TAVI_SAVE_FILE_CORRUPT, "remain"},
        {"a binary file read as text", good_binary, 1, TAVI_SAVE_FILE_CORRUPT, "identifier"},
        {"a text file read as binary", good_text_file, 0, TAVI_SAVE_FILE_CORRUPT, "identifier"},
        {"an unknown record type", replaced(good_text_file, "meshbody", "gizmo"), 1,
         TAVI_SAVE_FILE_UNKNOWN_TYPE, "gizmo"},
        {"a newer version", replaced(good_text_file, "TaviSave 1", "TaviSave 2"), 1,
         TAVI_SAVE_FILE_VERSION, "newer"},
        {"a vertex count whose triple is no int",
         replaced(good_text_file, " 2 1 ", " 715827883 1 "), 1, TAVI_SAVE_FILE_CORRUPT,
         "vertex count"},
        {"a huge vertex count in a small file", replaced(good_text_file, " 2 1 ", " 715827882 1 "),
         1, TAVI_SAVE_FILE_CORRUPT, "claims"},
        {"a huge vertex count in a small binary file",
         replaced(good_binary, std::string("\x02\0\0\0\x01\0\0\0", 8),
                  std::string("\xaa\xaa\xaa\x2a\x01\0\0\0", 8)),
         0, TAVI_SAVE_FILE_CORRUPT, "claims"},
        {"a huge number of sets", replaced(good_text_file, " 0 2  ", " 0 2147483647  "), 1,
         TAVI_SAVE_FILE_CORRUPT, "expected an integer"},
        {"a negative vertex count", replaced(good_text_file, " 2 1 ", " -2 1 "), 1,
         TAVI_SAVE_FILE_CORRUPT, "vertex count"},
        {"a negative triangle count", replaced(good_text_file, " 4 0 ", " 4 -1 "), 1,
         TAVI_SAVE_FILE_CORRUPT, "triangle count"},
        {"a negative record count", replaced(good_text_file, "TaviSave 1 1", "TaviSave 1 -1"), 1,
         TAVI_SAVE_FILE_CORRUPT, "record count"},
        {"a malformed number", replaced(good_text_file, " 2 1 ", " 2x 1 "), 1,
         TAVI_SAVE_FILE_CORRUPT, "line 2, column"},
        {"a number too large for an int", replaced(good_text_file, " 2 1 ", " 99999999999 1 "), 1,
         TAVI_SAVE_FILE_CORRUPT, "99999999999"},
        {"an identifier longer than 64 bytes",
         replaced(good_text_file, "meshbody", std::string(65, 'm')), 1, TAVI_SAVE_FILE_CORRUPT,
         "longer than 64"},
        {"a wrong record index", replaced(good_text_file, "\n0 meshbody", "\n1 meshbody"), 1,
         TAVI_SAVE_FILE_CORRUPT, "record 0"},
    };
    for (const bad_file& file : files) {
        SCOPED_TRACE(file.what);
        std::vector<ENTITY*> restored;
        const outcome result = restore_from_memory(file.bytes, file.text_mode, restored);
        // The table holds a message of the kernel's module, which kernel_error turns into the
        // number an outcome reports.
        EXPECT_EQ(result.error_number(), kernel_error(file.error)) << error_text(result);
        EXPECT_NE(error_text(result).find(file.says), std::string::npos) << error_text(result);
        EXPECT_FALSE(error_text(result).empty());
        EXPECT_TRUE(restored.empty());
        // Some files fail late: without the end marker, the whole body record has been read before
        // the refusal. Even then no entity and no history state may remain, and the next file
        // relies on starting from an empty model.
        EXPECT_TRUE(tavi_test::live_entities().empty());
        EXPECT_EQ(tavi_test::history_states(), 0);
    }
}

// A count of sets of 0 or less yields a body without sets, and nothing more is read for it.
TEST_F(BadSaveFile, NegativeSetCountReadsAsABodyWithoutSets) {
    std::vector<ENTITY*> restored;
    // The # comes right after -3, so any attempt to read a set would fail on it. Unlike negative
    // vertex, triangle and record counts, this one is accepted.
    const std::string file = "TaviSave 1 1\n0 meshbody 1 entity 0 0 -3 #\nEnd_of_save\n";
    ASSERT_TRUE(restore_from_memory(file, 1, restored).ok());
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_EQ(as_body(restored[0])->mesh_count(), 0);
}

class BadApiArgument : public TaviFixture {};

TEST_F(BadApiArgument, IsRefusedWithTheArgumentErrorAndChangesNothing) {
    ENTITY* body = nullptr;
    ASSERT_TRUE(api_xtavi_mesh_create_entity(body).ok());
    // The body now has one set, so 0 is its only valid index, and both -1 and 1 are out of range
    // in the calls below.
    ASSERT_TRUE(triangle_values(2, 1, 1).add_to(body).ok());
    const model_snapshot before = model_snapshot::take();
    // Room for three vertices and one triangle, matching the counts 3 and 1, so that each bad call
    // to add a set has just one thing wrong with it.
    double coordinates[9] = {};
    int indices[3] = {};
    int count = 0;
    fetched_set fetched;
    int undone = 0;
    ENTITY* copy = nullptr;
    // The call is stored and not made here, so it runs in the loop, once its trace is set and with
    // the snapshot already taken.
    struct refusal {
        const char* what;
        std::function<outcome()> call;
    };
    // The oversized count of 715827883 comes with an array of nine doubles, so it must be refused
    // before any coordinate is read by that count.
    const std::vector<refusal> refusals = {
        {"adding to a null entity",
         [&] { return api_xtavi_mesh_add_triangle_set(nullptr, 3, coordinates, 1, indices); }},
        {"adding a negative vertex count",
         [&] { return api_xtavi_mesh_add_triangle_set(body, -3, coordinates, 1, indices); }},
        {"adding a count whose triple is no int",
         [&] { return api_xtavi_mesh_add_triangle_set(body, 715827883, coordinates, 1, indices); }},
        {"adding null coordinates for non-zero counts",
         [&] { return api_xtavi_mesh_add_triangle_set(body, 3, nullptr, 1, indices); }},
        {"counting the sets of a null entity",
         [&] { return api_xtavi_mesh_get_number_triangle_sets(nullptr, count); }},
        {"fetching the set at -1", [&] { return fetch_set(body, -1, fetched); }},
        {"fetching the set past the last", [&] { return fetch_set(body, 1, fetched); }},
        {"asking whether null is a mesh body",
         [&] { return api_xtavi_mesh_is_mesh_entity(nullptr, count); }},
        {"removing the set at 1 of a body with one", [&] { return remove_set(body, 1); }},
        {"restoring from a null stream",
         [&] {
             ENTITY_LIST list;
             return api_restore_entities(nullptr, 1, list);
         }},
        {"saving to a null stream",
         [&] {
             ENTITY_LIST list;
             return api_save_entities(nullptr, 1, list);
         }},
        {"copying a null entity", [&] { return api_copy_entity(nullptr, copy); }},
        {"deleting a null entity", [&] { return api_delete_entity(nullptr); }},
        {"undoing a negative number of states", [&] { return api_undo(-1, undone); }},
    };
    for (const refusal& bad : refusals) {
        SCOPED_TRACE(bad.what);
        EXPECT_EQ(bad.call().error_number(), argument_error());
        // Compared after every call and not once at the end, so a change is reported under the
        // call that made it. The calls share one body, so a change would also disturb those that
        // follow.
        EXPECT_EQ(model_snapshot::take(), before);
    }
}

}  // namespace
