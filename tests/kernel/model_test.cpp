// Model services: save and restore in both encodings, damaged files, copying, deletion, undo
// arguments and debug output.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "captured_output.h"
#include "tavi_fixture.h"
#include "test_node.h"

namespace {

const err_mess_type argument_error = vortavids_api_errmod.message_code(TAVI_API_ARGUMENT_ERROR);
const err_mess_type corrupt_file = vortavids_kernel_errmod.message_code(TAVI_SAVE_FILE_CORRUPT);

std::set<ENTITY*> live() {
    const std::vector<ENTITY*> entities = tavi_test::live_entities();
    return {entities.begin(), entities.end()};
}

// One of the two file formats, with the value that the save and restore calls take to choose it;
// the name appears in failure messages.
struct encoding {
    const char* name;
    int text_mode;
};
const encoding encodings[] = {{"text", 1}, {"binary", 0}};

class Model : public TaviFixture {
  protected:
    // Two nodes, the first referring to the second; only the first is asked for.
    std::string saved_pair(int text_mode) {
        TestNode* target = TestNode::make(-7);
        TestNode* holder = TestNode::make(12345, target);
        // A count other than the 0 of a fresh node, so that a restore which loses it is noticed.
        holder->set_use_count(2);
        ENTITY_LIST asked;
        // The second node reaches the file through the reference of the first. Both stay in the
        // model after the save, so callers see them next to what they restore.
        asked.add(holder);
        temporary_file file;
        const outcome result = api_save_entities(file.get(), text_mode, asked);
        EXPECT_TRUE(result.ok()) << error_text(result);
        return file.contents();
    }

    outcome restore(const std::string& bytes, int text_mode, ENTITY_LIST& out) {
        // Each restore reads from a new stream holding exactly these bytes.
        temporary_file file(bytes);
        return api_restore_entities(file.get(), text_mode, out);
    }

    // A restore that must fail, leave the model and tracked memory as they were and say where.
    std::string expect_refused(const std::string& bytes, int text_mode, err_mess_type expected) {
        // The state is taken just before the attempt, so nodes left by earlier steps do not
        // matter. A damaged file may fail after some records were already built, and those must be
        // gone again, with their memory and without a history state.
        const std::set<ENTITY*> before = live();
        const long long blocks = tavi_tracked_blocks();
        ENTITY_LIST out;
        const outcome result = restore(bytes, text_mode, out);
        EXPECT_EQ(result.error_number(), expected);
        EXPECT_EQ(out.count(), 0);
        EXPECT_EQ(live(), before);
        EXPECT_EQ(tavi_tracked_blocks(), blocks);
        EXPECT_EQ(tavi_test::history_states(), 0);
        const std::string text = error_text(result);
        // A position in a text file is given as line and column, in a binary one as a byte offset.
        const char* where = text_mode != 0 ? "line " : "byte ";
        EXPECT_NE(text.find(where), std::string::npos) << text;
        return text;
    }

    // Changes the first occurrence alone. A pattern that is not found fails the test, since the
    // undamaged bytes would otherwise be tried as if they were damaged.
    static std::string replaced(std::string bytes, const std::string& from, const std::string& to) {
        const std::size_t at = bytes.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? bytes : bytes.replace(at, from.size(), to);
    }
};

// A node whose save first saves another entity to a stream of its own, as a type that keeps a
// side file would: a save inside a save.
class SideSavingNode : public TestNode {
  public:
    static SideSavingNode* make(int value, ENTITY* side) {
        return new (TAVI_MEM_PERMANENT, "test_node", __LINE__, &test_node_file_slot)
            SideSavingNode(value, side);
    }
    // Runs a whole save, to its end, while the outer save is still collecting or writing. The
    // inner one is binary even when the outer one is text, so a shared format setting would show
    // as well.
    void save(ENTITY_LIST& list) const override {
        if (side_ != nullptr) {
            ENTITY_LIST side;
            side.add(side_);
            temporary_file file;
            const outcome result = api_save_entities(file.get(), 0, side);
            EXPECT_TRUE(result.ok()) << error_text(result);
        }
        TestNode::save(list);
    }
    unsigned int size() const override { return sizeof(SideSavingNode); }

  private:
    // The side entity is kept apart from the node's reference, which is null, so it adds nothing
    // to the outer file. A null side means that no inner save takes place.
    SideSavingNode(int value, ENTITY* side) : TestNode(value, nullptr), side_(side) {}
    ENTITY* side_;
};

// The second save keeps its record index, count and file to itself: the first writes the same
// bytes as it does with no second save inside it.
TEST_F(Model, SaveInsideASaveLeavesTheOuterFileAsItWouldBe) {
    for (const encoding& e : encodings) {
        SCOPED_TRACE(e.name);
        std::string saved[2];
        // The first pass writes without an inner save and the second with one. Both make the same
        // nodes, other included, so the inner save is the one difference.
        for (int side_save = 0; side_save < 2; ++side_save) {
            TestNode* first = TestNode::make(1);
            TestNode* other = TestNode::make(9);
            ENTITY_LIST asked;
            asked.add(first);
            // Stands between two ordinary nodes, so records come before and after the inner save.
            // The last node refers back to the first, which needs the outer record index to be
            // still intact.
            asked.add(SideSavingNode::make(2, side_save != 0 ? other : nullptr));
            asked.add(TestNode::make(3, first));
            temporary_file file;
            const outcome result = api_save_entities(file.get(), e.text_mode, asked);
            EXPECT_TRUE(result.ok()) << error_text(result);
            saved[side_save] = file.contents();
            // Each pass starts from an empty model.
            tavi_test::clear_model();
        }
        EXPECT_EQ(saved[1], saved[0]);
    }
}

TEST_F(Model, RoundTripKeepsValuesAndTheReferenceInBothEncodings) {
    for (const encoding& e : encodings) {
        const std::string bytes = saved_pair(e.text_mode);
        // Taken after the save, so the restored pair can be told apart from the two nodes it was
        // saved from.
        const std::set<ENTITY*> originals = live();
        ENTITY_LIST out;
        const outcome result = restore(bytes, e.text_mode, out);
        ASSERT_TRUE(result.ok()) << e.name << ": " << error_text(result);
        // Two entities come back though one was asked for: the list receives the referenced node
        // too, in the order of the records, which makes out[1] the target.
        ASSERT_EQ(out.count(), 2) << e.name;
        auto* holder = dynamic_cast<TestNode*>(out[0]);
        auto* target = dynamic_cast<TestNode*>(out[1]);
        ASSERT_NE(holder, nullptr);
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(originals.count(holder), 0u) << "restored entities are new";
        EXPECT_EQ(holder->value(), 12345) << e.name;
        EXPECT_EQ(holder->use_count(), 2) << e.name;
        // The reference has to lead to the restored target and not to the original, which is still
        // live with the same values.
        EXPECT_EQ(holder->reference(), target) << e.name;
        EXPECT_EQ(target->value(), -7) << e.name;
        EXPECT_EQ(target->reference(), nullptr) << e.name;
        EXPECT_EQ(live().size(), originals.size() + 2);

        // The restore is one state: undoing it takes both entities out of the model.
        int undone = 0;
        ASSERT_TRUE(api_undo(1, undone).ok());
        EXPECT_EQ(live(), originals) << e.name;
        tavi_test::clear_model();
    }
}

TEST_F(Model, TextFileReadsAsWritten) {
    const std::string bytes = saved_pair(1);
    // The first line holds the format version 1 and the record count 2. In record 0 the levels
    // test_node 1 and entity 0 are followed by use count 2, value 12345 and reference 1, the index
    // of the other record. Record 1 has use count 0, value -7 and -1 for a null reference.
    EXPECT_EQ(bytes,
              "TaviSave 1 2 \n"
              "0 test_node 1 entity 0 2 12345 1 # \n"
              "1 test_node 1 entity 0 0 -7 -1 # \n"
              "End_of_save \n");
}

TEST_F(Model, PlainEntitiesAndEmptySavesRoundTrip) {
    ENTITY* plain = new (TAVI_MEM_PERMANENT, "model_test", __LINE__, &test_node_file_slot) ENTITY();
    ENTITY_LIST with_plain;
    with_plain.add(plain);
    const ENTITY_LIST empty;
    for (const encoding& e : encodings) {
        // The cast gives both pointers the same type, which the braced list needs, as one of the
        // two lists is const and the other is not.
        for (const ENTITY_LIST* asked : {static_cast<const ENTITY_LIST*>(&with_plain), &empty}) {
            temporary_file file;
            ASSERT_TRUE(api_save_entities(file.get(), e.text_mode, *asked).ok());
            ENTITY_LIST out;
            const outcome result = restore(file.contents(), e.text_mode, out);
            ASSERT_TRUE(result.ok()) << e.name << ": " << error_text(result);
            ASSERT_EQ(out.count(), asked->count()) << e.name;
            // The empty list has nothing more to check: its file has to restore successfully to no
            // entities.
            if (out.count() == 1) {
                EXPECT_NE(out[0], plain);
                EXPECT_EQ(out[0]->identity(0), ENTITY_TYPE);
            }
        }
    }
}

TEST_F(Model, FileCutAtAnyByteIsRefused) {
    for (const encoding& e : encodings) {
        const std::string bytes = saved_pair(e.text_mode);
        // Trailing white space carries nothing: a file cut inside it is whole.
        const std::size_t significant = bytes.find_last_not_of(" \n") + 1;
        // Tries lengths from 0, the empty file, up to one byte short of the last significant
        // character, so cuts fall between fields as well as inside numbers and identifiers.
        for (std::size_t cut = 0; cut < significant; ++cut) {
            SCOPED_TRACE(std::string(e.name) + " file cut at byte " + std::to_string(cut));
            expect_refused(bytes.substr(0, cut), e.text_mode, corrupt_file);
        }
    }
}

TEST_F(Model, UnknownRecordTypeIsNamedWithItsRecord) {
    for (const encoding& e : encodings) {
        // Both names are nine characters long, so the length stored before the name in the binary
        // file stays right and the type name is the one thing wrong. Just the first occurrence
        // changes, hence record 0 in the message.
        const std::string bytes = replaced(saved_pair(e.text_mode), "test_node", "mystery_x");
        const std::string text = expect_refused(
            bytes, e.text_mode, vortavids_kernel_errmod.message_code(TAVI_SAVE_FILE_UNKNOWN_TYPE));
        EXPECT_NE(text.find("\"mystery_x\""), std::string::npos) << text;
        EXPECT_NE(text.find("record 0"), std::string::npos) << text;
    }
}

TEST_F(Model, NewerVersionIsRefusedWithAdvice) {
    // The version is stored low byte first, so changing the byte at offset 12 turns 1 into 2.
    std::string binary = saved_pair(0);
    binary[12] = 2;  // the version follows the identifier: a 4-byte length and 8 bytes
    const struct {
        const char* name;
        std::string bytes;
        int text_mode;
    } cases[] = {{"text", replaced(saved_pair(1), "TaviSave 1", "TaviSave 2"), 1},
                 {"binary", binary, 0}};
    for (const auto& c : cases) {
        ENTITY_LIST out;
        const std::set<ENTITY*> before = live();
        // Checked here and not through expect_refused(), because this message gives advice and no
        // position in the file.
        const outcome result = restore(c.bytes, c.text_mode, out);
        EXPECT_EQ(result.error_number(),
                  vortavids_kernel_errmod.message_code(TAVI_SAVE_FILE_VERSION))
            << c.name;
        EXPECT_EQ(error_text(result),
                  "save file version 2 is newer than this kernel reads (1); use a newer kernel");
        EXPECT_EQ(live(), before);
    }
}

TEST_F(Model, MalformedFramingIsRefused) {
    const std::string good = saved_pair(1);
    const struct {
        const char* what;
        std::string bytes;
        const char* says;
    } cases[] = {
        {"another format", replaced(good, "TaviSave", "OtherSave"), "not a Tavi save file"},
        {"negative count", replaced(good, "TaviSave 1 2", "TaviSave 1 -1"), "record count"},
        {"version 0", replaced(good, "TaviSave 1", "TaviSave 0"), "version"},
        {"index out of order", replaced(good, "\n1 test_node", "\n7 test_node"), "record 1"},
        {"level skipped", replaced(good, "test_node 1 entity 0 2", "test_node 2 entity 0 2"),
         "level 1"},
        {"level 0 not entity", replaced(good, "entity 0 2", "thing 0 2"), "\"entity\""},
        {"missing end of record", replaced(good, "12345 1 #", "12345 1 ="),
         "expected the identifier \"#\" closing record 0 at line 2, column 33, found \"=\""},
        {"reference past the records", replaced(good, "12345 1", "12345 2"), "index 2"},
        {"missing end of save", replaced(good, "End_of_save", "End_of_file"),
         "expected the identifier \"End_of_save\" after the last record at line 3, column 33, "
         "found \"End_of_file\""},
        {"records fewer than counted", replaced(good, "TaviSave 1 2", "TaviSave 1 3"), "integer"},
    };
    // The error number is the same for all cases, so the fragment of the message is what shows
    // that the intended check refused the file. With three records announced and two present, for
    // example, the closing identifier stands where the next record's integer is due.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = expect_refused(c.bytes, 1, corrupt_file);
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
    }
}

TEST_F(Model, BinaryFramingErrorsNameTheByte) {
    std::string bytes = saved_pair(0);
    // An identifier is stored as a 4-byte length and its characters, so this is the # that closes
    // record 0. The explicit length 5 is needed because the literal contains zero bytes, at which
    // the string would otherwise end.
    const std::size_t record_end = bytes.find(std::string("\x01\0\0\0#", 5));
    ASSERT_NE(record_end, std::string::npos);
    bytes[record_end + 4] = '=';
    // The offset in the message is that of the length in front of the identifier, 4 bytes before
    // the character that was changed.
    EXPECT_EQ(expect_refused(bytes, 0, corrupt_file),
              "expected the identifier \"#\" closing record 0 at byte " +
                  std::to_string(record_end) + ", found \"=\"");
}

// With a count of 1, the reference to index 1 lies outside the file's records, and a second record
// stands where the closing identifier is due.
TEST_F(Model, ExtraRecordBeyondTheCountIsRefused) {
    const std::string good = saved_pair(1);
    expect_refused(replaced(good, "TaviSave 1 2", "TaviSave 1 1"), 1, corrupt_file);
}

// A null stream has to come back as an outcome with a text, in either direction, and not as a
// crash.
TEST_F(Model, NullStreamsAreArgumentErrors) {
    ENTITY_LIST list;
    EXPECT_EQ(api_save_entities(nullptr, 1, list).error_number(), argument_error);
    EXPECT_EQ(api_restore_entities(nullptr, 1, list).error_number(), argument_error);
    EXPECT_FALSE(error_text(api_save_entities(nullptr, 0, list)).empty());
}

TEST_F(Model, FailedWriteIsReported) {
    TestNode* node = TestNode::make(3);
    ENTITY_LIST asked;
    asked.add(node);
    temporary_file file;
    tavi_test::fail_write(3);
    const outcome result = api_save_entities(file.get(), 0, asked);
    // Confirms that the save got as far as the injected failure; otherwise the failed outcome
    // could have another cause.
    EXPECT_TRUE(tavi_test::fault_fired());
    EXPECT_FALSE(result.ok());
}

// A copy that still pointed at the original target would tie the two together. The target is
// therefore copied as well, which makes four live nodes, while the original holder keeps its own
// reference.
TEST_F(Model, CopyTakesReferencedEntitiesAlongAndRedirectsTheReference) {
    TestNode* target = TestNode::make(2);
    TestNode* holder = TestNode::make(1, target);
    ENTITY* copy = nullptr;
    ASSERT_TRUE(api_copy_entity(holder, copy).ok());
    auto* copied = dynamic_cast<TestNode*>(copy);
    ASSERT_NE(copied, nullptr);
    EXPECT_NE(copied, holder);
    EXPECT_EQ(copied->value(), 1);
    auto* copied_target = dynamic_cast<TestNode*>(copied->reference());
    ASSERT_NE(copied_target, nullptr);
    EXPECT_NE(copied_target, target);
    EXPECT_EQ(copied_target->value(), 2);
    EXPECT_EQ(holder->reference(), target);
    EXPECT_EQ(live(), (std::set<ENTITY*>{holder, target, copied, copied_target}));

    int undone = 0;
    // Both copies were made in one call, so one undo takes both out.
    ASSERT_TRUE(api_undo(1, undone).ok());
    EXPECT_EQ(live(), (std::set<ENTITY*>{holder, target}));
}

TEST_F(Model, CopyFailingAtAnyAllocationLeavesTheModelAndTheOutArgumentAlone) {
    TestNode* target = TestNode::make(2);
    TestNode* holder = TestNode::make(1, target);
    const std::set<ENTITY*> before = live();
    const long long blocks = tavi_tracked_blocks();
    // Starts as a valid pointer other than null, so that a failing call which clears or overwrites
    // the argument is noticed.
    ENTITY* copy = holder;
    int failures = 0;
    // Fails the first allocation, then the second, and so on, until a call finishes with fewer
    // than k allocations. The fault then has not fired, the copy must have succeeded, and the loop
    // ends.
    for (long long k = 1;; ++k) {
        tavi_test::fail_allocation(k);
        const outcome result = api_copy_entity(holder, copy);
        if (!tavi_test::fault_fired()) {
            EXPECT_TRUE(result.ok()) << error_text(result);
            break;
        }
        ++failures;
        EXPECT_FALSE(result.ok()) << "allocation " << k;
        EXPECT_EQ(copy, holder) << "allocation " << k;
        EXPECT_EQ(live(), before) << "allocation " << k;
        // Compared with the count from before the first attempt, so even one block lost in a
        // single round shows.
        EXPECT_EQ(tavi_tracked_blocks(), blocks) << "allocation " << k;
    }
    EXPECT_GE(failures, 2) << "both copies allocate";
    EXPECT_NE(copy, holder);
    EXPECT_EQ(api_copy_entity(nullptr, copy).error_number(), argument_error);
}

// The fault strikes when the changes are being completed, after the body has already made its
// entities. The roll-back then deletes them, so results may be handed to the caller after that
// point and not before.
TEST_F(Model, CallFailingAfterItsBodyHandsOutNoDeletedEntity) {
    const std::string bytes = saved_pair(1);
    TestNode* original = static_cast<TestNode*>(tavi_test::live_entities().front());
    const std::set<ENTITY*> before = live();
    ENTITY_LIST out;
    tavi_test::fail_call("update_from_bb");
    EXPECT_FALSE(restore(bytes, 1, out).ok());
    EXPECT_EQ(out.count(), 0);
    ENTITY* copy = nullptr;
    // The fault was spent by the restore and has to be armed again for the copy.
    tavi_test::fail_call("update_from_bb");
    EXPECT_FALSE(api_copy_entity(original, copy).ok());
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(live(), before);
}

TEST_F(Model, DeleteRefusesWhatIsNotInTheModel) {
    TestNode* node = TestNode::make(1);
    EXPECT_EQ(api_delete_entity(nullptr).error_number(), argument_error);
    ASSERT_TRUE(api_delete_entity(node).ok());
    EXPECT_TRUE(live().empty());
    // The pointer is still valid here, because the history keeps a deleted node allocated while
    // its deletion can be undone. The call can therefore say that the node is deleted.
    const outcome again = api_delete_entity(node);
    EXPECT_EQ(again.error_number(), argument_error);
    EXPECT_NE(error_text(again).find("deleted"), std::string::npos);
    int undone = 0;
    // A single undo brings the node back, so the refused second deletion added no state in
    // between.
    ASSERT_TRUE(api_undo(1, undone).ok());
    EXPECT_EQ(live(), (std::set<ENTITY*>{node}));
}

TEST_F(Model, SavesWrittenBackToBackInOneStreamReadBackInTurn) {
    for (const encoding& e : encodings) {
        SCOPED_TRACE(e.name);
        ENTITY_LIST first, second;
        first.add(TestNode::make(1));
        second.add(TestNode::make(2));
        temporary_file file;
        ASSERT_TRUE(api_save_entities(file.get(), e.text_mode, first).ok());
        ASSERT_TRUE(api_save_entities(file.get(), e.text_mode, second).ok());
        // The one rewind serves both restores. The first has to leave the stream right behind its
        // own closing identifier, since reading further would take away the start of the second
        // save.
        std::rewind(file.get());
        for (int value : {1, 2}) {
            ENTITY_LIST restored;
            const outcome result = api_restore_entities(file.get(), e.text_mode, restored);
            ASSERT_TRUE(result.ok()) << error_text(result);
            ASSERT_EQ(restored.count(), 1);
            EXPECT_EQ(static_cast<TestNode*>(restored[0])->value(), value);
        }
    }
}

TEST_F(Model, NegativeUndoOrRedoIsAnArgumentError) {
    int count = 99;
    EXPECT_EQ(api_undo(-1, count).error_number(), argument_error);
    EXPECT_EQ(api_redo(-1, count).error_number(), argument_error);
    // A refused call leaves the argument alone, whereas the valid request for 0 states that
    // follows does write 0.
    EXPECT_EQ(count, 99);
    ASSERT_TRUE(api_undo(0, count).ok());
    EXPECT_EQ(count, 0);
}

TEST_F(Model, DebugEntityPrintsThroughTheEntity) {
    TestNode* node = TestNode::make(1);
    captured_output out;
    ASSERT_TRUE(api_debug_entity(node, out.stream()).ok());
    const std::string printed = out.text();
    EXPECT_NE(printed.find("test_node"), std::string::npos) << printed;
    EXPECT_EQ(api_debug_entity(nullptr, stdout).error_number(), argument_error);
    // A null stream is accepted here, unlike a null entity, which is an argument error.
    EXPECT_TRUE(api_debug_entity(node, nullptr).ok());
}

}  // namespace
