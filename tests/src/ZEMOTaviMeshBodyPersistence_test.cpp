// The "meshbody" record: saving and restoring mesh bodies through the kernel's model services,
// hand-made and damaged records, and a type of the tests' own registered below MESHBODY.
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "ZEMOTaviMeshBody.h"
#include "mesh_data_support.h"
#include "tavi_fixture.h"

using mesh_test::holds;
using mesh_test::make_body;
using mesh_test::make_set;
using mesh_test::triangle_data;

namespace {

// A mesh body whose record carries whatever `write_tail` writes after the entity's data in place
// of the count and the triangle-set records: a "meshbody" record made by hand.
class hand_made_record : public MESHBODY {
  public:
    // The callable is run inside save(), once for each save of this record, while the file is open
    // for writing. What it captures must therefore outlive the save.
    explicit hand_made_record(std::function<void()> write_tail) : write_tail_(write_tail) {}
    // Writes the same "meshbody" id and entity data that an undamaged record starts with, then
    // hands over to the tail. Because the id is unchanged, the kernel restores the record as a
    // plain MESHBODY, and a failure can be put down to the tail alone.
    void save(ENTITY_LIST& list) const override {
        ENTITY::save_begin(0);
        write_id_level("meshbody", 1);
        ENTITY::save_common(list);
        write_tail_();
        ENTITY::save_end(list);
    }

  private:
    std::function<void()> write_tail_;
};

// A type of the tests' own, derived from MESHBODY and registered under MESHBODY_subclasses.
int DERIVED_MESHBODY_TYPE = 0;
// Declared ahead of its definition because the registration below needs its address.
ENTITY* restore_derived_mesh_body();
// Registration happens while static objects are constructed, before a test runs.
// DERIVED_MESHBODY_TYPE is constant-initialised to 0 earlier still, so the code it receives here
// is not overwritten.
restore_def derived_restore_def(MESHBODY_subclasses, "derived_meshbody", DERIVED_MESHBODY_TYPE,
                                restore_derived_mesh_body, nullptr);

class derived_mesh_body : public MESHBODY {
  public:
    // Level 0 asks for the object's own type and level 2 is this type's depth below ENTITY; both
    // give the derived code. Other levels go to MESHBODY, so identity(1) gives MESHBODY_TYPE,
    // which is what lets is_MESHBODY accept a derived body.
    int identity(int level = 0) const override {
        return level == 0 || level == 2 ? DERIVED_MESHBODY_TYPE : MESHBODY::identity(level);
    }
    const char* type_name() const override { return "derived_meshbody"; }
    // Mirrors the save of a mesh body one level deeper. The inherited save_common puts the
    // triangle sets in the record, and restore_derived_mesh_body reads them back with
    // restore_common, so the two must stay in step.
    void save(ENTITY_LIST& list) const override {
        ENTITY::save_begin(0);
        write_id_level("derived_meshbody", 2);
        save_common(list);
        ENTITY::save_end(list);
    }
};

// Called by the kernel when it meets a "derived_meshbody" record. It has to create the derived
// class itself, since restore_common fills in an existing object and does not choose its type.
ENTITY* restore_derived_mesh_body() {
    derived_mesh_body* body =
        new (TAVI_MEM_PERMANENT, "mesh_tests", __LINE__, &mesh_test::file_slot) derived_mesh_body();
    body->restore_common();
    return body;
}

// The save file of `entities`.
std::string saved(int text_mode, std::initializer_list<ENTITY*> entities) {
    ENTITY_LIST list;
    for (ENTITY* entity : entities) {
        list.add(entity);
    }
    temporary_file file;
    const outcome result = api_save_entities(file.get(), text_mode, list);
    // A failed save marks the test as failed but does not stop it; whatever reached the file is
    // still returned. The saved entities stay in the model, next to what a later restore adds.
    EXPECT_TRUE(result.ok()) << find_err_mess(result.error_number());
    return file.contents();
}

// The outcome is kept with the entities, so a test can check that a failed restore delivered none.
struct restoring {
    outcome result;
    std::vector<ENTITY*> entities;
};

// Makes no check of its own, because the tests with damaged files expect the restore to fail. The
// entities are copied out of the kernel's list, which ends with this function.
restoring restored(int text_mode, const std::string& bytes) {
    temporary_file file(bytes);
    ENTITY_LIST list;
    restoring r;
    r.result = api_restore_entities(file.get(), text_mode, list);
    for (int i = 0; i < list.count(); ++i) {
        r.entities.push_back(list[i]);
    }
    return r;
}

// For files that must hold exactly one mesh body. A fatal assertion cannot be used in a function
// that returns a value, so problems are recorded as non-fatal failures and null is returned;
// callers must check for null before using the body.
MESHBODY* restored_body(int text_mode, const std::string& bytes) {
    restoring r = restored(text_mode, bytes);
    EXPECT_TRUE(r.result.ok()) << (r.result.get_error_info() != nullptr
                                       ? r.result.get_error_info()->error_message()
                                       : "");
    EXPECT_EQ(r.entities.size(), 1u);
    if (r.entities.size() != 1 || is_MESHBODY(r.entities[0]) == 0) {
        ADD_FAILURE() << "no mesh body read back";
        return nullptr;
    }
    return static_cast<MESHBODY*>(r.entities[0]);
}

// Each test runs once per save format: parameter 0 is binary and 1 is text, passed on unchanged as
// the kernel's text_mode.
class MeshBodyRecord : public TaviFixture, public ::testing::WithParamInterface<int> {
  protected:
    int text_mode() const { return GetParam(); }

    // What the model holds, to show that a failed restore left it as it was.
    struct model_state {
        std::size_t live;
        long long blocks;
        long long bytes;
        bool operator==(const model_state& other) const {
            return live == other.live && blocks == other.blocks && bytes == other.bytes;
        }
    };
    // Take the snapshot after the test's own sets, bodies and records exist, since they count too.
    // Comparing blocks as well as bytes and entities also shows a leak that leaves the entity
    // count unchanged.
    static model_state model() {
        return {tavi_test::live_entities().size(), tavi_tracked_blocks(), tavi_tracked_bytes()};
    }
};

INSTANTIATE_TEST_SUITE_P(Encodings, MeshBodyRecord, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 1 ? "text" : "binary";
                         });

TEST_P(MeshBodyRecord, BodyWithoutSetsReadsBackWithout) {
    MESHBODY* body = restored_body(text_mode(), saved(text_mode(), {make_body()}));
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->identity(0), MESHBODY_TYPE);
    EXPECT_EQ(body->mesh_count(), 0);
}

TEST_P(MeshBodyRecord, SetsReadBackInOrderBitIdenticalEachWithOneReference) {
    triangle_data first(3, 1, 1.0);
    // -0.0 compares equal to 0.0, so a lost sign shows up only when the bits are compared.
    // 4.9e-324 is the smallest positive double, which an imprecise text form would turn into 0.
    first.coordinates[0] = -0.0;
    first.coordinates[1] = 4.9e-324;
    // The vertex counts 3, 4 and 7 differ, so sets read back in the wrong order cannot pass for
    // each other. The middle set has vertices but no triangles.
    const triangle_data data[] = {first, triangle_data(4, 0, 2.0), triangle_data(7, 5, 3.0)};
    VOR_MESH* originals[] = {make_set(data[0]), make_set(data[1]), make_set(data[2])};
    const std::string bytes =
        saved(text_mode(), {mesh_test::make_body({originals[0], originals[1], originals[2]})});

    MESHBODY* body = restored_body(text_mode(), bytes);
    ASSERT_NE(body, nullptr);
    ASSERT_EQ(body->mesh_count(), 3);
    for (int position = 0; position < 3; ++position) {
        SCOPED_TRACE(position);
        VOR_MESH* set = body->get_mesh(position);
        // The originals are still alive in the body that was saved, so an equal pointer would mean
        // the restore had reused an old set.
        EXPECT_NE(set, originals[position]);
        EXPECT_TRUE(holds(set, data[position]));
        EXPECT_EQ(set->ref_count(), 1);
    }
}

TEST_P(MeshBodyRecord, SharedSetReadsBackAsASetOfEachBodysOwn) {
    const triangle_data data(5, 2, 4.0);
    VOR_MESH* shared = make_set(data);
    // Each body takes over one reference, so a set listed by two bodies needs a second one before
    // they are made.
    shared->add();
    const std::string bytes =
        saved(text_mode(), {mesh_test::make_body({shared}), mesh_test::make_body({shared})});
    restoring r = restored(text_mode(), bytes);
    ASSERT_TRUE(r.result.ok());
    ASSERT_EQ(r.entities.size(), 2u);
    std::vector<VOR_MESH*> sets;
    for (ENTITY* entity : r.entities) {
        ASSERT_EQ(is_MESHBODY(entity), 1);
        auto* body = static_cast<MESHBODY*>(entity);
        ASSERT_EQ(body->mesh_count(), 1);
        sets.push_back(body->get_mesh(0));
        EXPECT_TRUE(holds(sets.back(), data));
        EXPECT_EQ(sets.back()->ref_count(), 1);
    }
    EXPECT_NE(sets[0], sets[1]);
}

TEST_P(MeshBodyRecord, StoredCountOfZeroOrLessReadsAsABodyWithoutSets) {
    // INT_MIN is included because it has no positive counterpart in an int, so a reader that
    // negates the count would overflow.
    for (int count : {0, -1, INT_MIN}) {
        SCOPED_TRACE(count);
        auto* record = new (TAVI_MEM_PERMANENT, "mesh_tests", __LINE__, &mesh_test::file_slot)
            hand_made_record([count] { write_int(count); });
        MESHBODY* body = restored_body(text_mode(), saved(text_mode(), {record}));
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(body->mesh_count(), 0) << "and nothing more was read: the record's end follows";
    }
}

TEST_P(MeshBodyRecord, DamagedCountsGiveAnErrorAndLeaveTheModelAsItWas) {
    // This set belongs to the test and is listed by no body. It supplies one well-formed set
    // record to the damaged tails and is released at the end.
    VOR_MESH* set = make_set(2, 1, 1.0);
    auto one_set = [set] { set->save_data(); };
    struct damage {
        const char* what;
        std::function<void()> tail;
    };
    const damage damages[] = {
        {"more sets claimed than follow",
         [&] {
             // The first set reads correctly and the second is missing, so the reader fails with
             // one set already built and has to release it.
             write_int(2);
             one_set();
         }},
        {"a set count no file holds",
         [&] {
             write_int(INT_MAX);
             one_set();
         }},
        {"a negative vertex count",
         [] {
             write_int(1);
             write_int(-1);
             write_int(1);
         }},
        {"a triangle count whose triple overflows",
         [] {
             // INT_MAX / 3 + 1 is 715827883, and three indices for each triangle make 2147483649,
             // two more than an int can hold.
             write_int(1);
             write_int(1);
             write_int(INT_MAX / 3 + 1);
         }},
        {"counts the rest of the file cannot hold",
         [] {
             // INT_MAX / 3 is 715827882, whose triple 2147483646 still fits an int. The counts
             // pass an overflow check, and have to be refused by comparing them with what is left
             // of the file.
             write_int(1);
             write_int(INT_MAX / 3);
             write_int(INT_MAX / 3);
         }},
    };
    for (const damage& d : damages) {
        SCOPED_TRACE(d.what);
        auto* record = new (TAVI_MEM_PERMANENT, "mesh_tests", __LINE__, &mesh_test::file_slot)
            hand_made_record(d.tail);
        const std::string bytes = saved(text_mode(), {record});
        // Taken after saving, so the hand-made record, which stays in the model, is part of both
        // snapshots.
        const model_state before = model();
        tavi_test::reset_counters();
        const restoring r = restored(text_mode(), bytes);
        EXPECT_EQ(r.result.error_number(),
                  vortavids_kernel_errmod.message_code(TAVI_SAVE_FILE_CORRUPT));
        EXPECT_TRUE(r.entities.empty());
        EXPECT_TRUE(model() == before);
    }
    set->remove();
}

TEST_P(MeshBodyRecord, FileCutAtAnyByteGivesAnErrorAndLeavesTheModelAsItWas) {
    const std::string bytes = saved(
        text_mode(), {mesh_test::make_body({make_set(3, 2, 1.0), make_set(4, 0), make_set(2, 1)})});
    const model_state before = model();
    // Trailing white space of a text file is no part of any record.
    const std::size_t meaningful = bytes.find_last_not_of(" \n") + 1;
    // Runs from the empty file to the one that lacks just its last meaningful byte, so the cut
    // falls inside each field of the record in turn.
    for (std::size_t length = 0; length < meaningful; ++length) {
        SCOPED_TRACE(length);
        const restoring r = restored(text_mode(), bytes.substr(0, length));
        EXPECT_FALSE(r.result.ok());
        EXPECT_TRUE(r.entities.empty());
        // Fatal, because every length is compared with the same snapshot: one leak would make all
        // the later lengths fail as well.
        ASSERT_TRUE(model() == before);
    }
}

TEST_P(MeshBodyRecord, FailedReadOrAllocationPartwayLeaksNothing) {
    const std::string bytes = saved(
        text_mode(), {mesh_test::make_body({make_set(3, 2, 1.0), make_set(4, 0), make_set(2, 1)})});
    using arm_fault = void (*)(long long, int, tavi_test::fault_kind);
    for (arm_fault arm : {arm_fault(tavi_test::fail_read), arm_fault(tavi_test::fail_allocation)}) {
        // The last, fault-free restore adds a body: each kind of fault starts from the model as
        // it is then.
        const model_state before = model();
        int faults = 0;
        // Fails the first read or allocation, then the second, and so on. The loop has no fixed
        // end: it stops once k is larger than the number of such calls in a restore, when the
        // fault is not reached and the restore comes through.
        for (long long k = 1;; ++k) {
            SCOPED_TRACE(k);
            arm(k, -1, tavi_test::RAISE_TAVI_EXCEPTION);
            restoring r;
            bool came_through = false;
            try {
                r = restored(text_mode(), bytes);
                came_through = r.result.ok();
            } catch (const tavi_exception&) {
                // The kernel hands the entities to the caller's list after the restore came
                // through; a failed allocation there escapes the call.
                came_through = true;
            }
            // Asked before the faults are cleared, and checked only for restores that failed: such
            // a failure must come from the injected fault and not from the file.
            const bool fired = tavi_test::fault_fired();
            tavi_test::clear_faults();
            if (came_through) {
                break;
            }
            EXPECT_TRUE(fired);
            ++faults;
            ASSERT_TRUE(model() == before);
        }
        EXPECT_GT(faults, 3) << "every set of the body can fail";
    }
}

TEST_P(MeshBodyRecord, DerivedTypeRegistersBelowMeshBodyAndReadsBack) {
    ASSERT_NE(DERIVED_MESHBODY_TYPE, 0);
    EXPECT_NE(DERIVED_MESHBODY_TYPE, MESHBODY_TYPE);
    // Looks the types up level by level, as they were registered: "meshbody" below ENTITY, then
    // "derived_meshbody" among its subclasses.
    const restore_def* mesh_def = restore_def::find(ENTITY_subclasses, "meshbody");
    ASSERT_NE(mesh_def, nullptr);
    EXPECT_EQ(restore_def::find(mesh_def->first_subclass(), "derived_meshbody"),
              &derived_restore_def);

    const triangle_data data(3, 1, 6.0);
    auto* derived =
        new (TAVI_MEM_PERMANENT, "mesh_tests", __LINE__, &mesh_test::file_slot) derived_mesh_body();
    derived->add_mesh(make_set(data));
    EXPECT_EQ(derived->identity(0), DERIVED_MESHBODY_TYPE);
    EXPECT_EQ(derived->identity(1), MESHBODY_TYPE);
    EXPECT_EQ(is_MESHBODY(derived), 1) << "asked at level 1, where it is a mesh body";

    const restoring r = restored(text_mode(), saved(text_mode(), {derived}));
    ASSERT_TRUE(r.result.ok());
    ASSERT_EQ(r.entities.size(), 1u);
    // Level 0 gives the derived code only if the restore went through restore_derived_mesh_body; a
    // body built as a plain MESHBODY would answer MESHBODY_TYPE.
    EXPECT_EQ(r.entities[0]->identity(0), DERIVED_MESHBODY_TYPE);
    ASSERT_EQ(is_MESHBODY(r.entities[0]), 1);
    auto* body = static_cast<MESHBODY*>(r.entities[0]);
    ASSERT_EQ(body->mesh_count(), 1);
    EXPECT_TRUE(holds(body->get_mesh(0), data));
}

}  // namespace
