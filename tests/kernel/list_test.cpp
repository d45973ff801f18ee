// Pointer lists: positions, duplicates, walks, copies and their strong guarantee, and the entity
// list's one-entry-per-entity rule.
#include <vector>

#include "tavi_fixture.h"
#include "test_node.h"

namespace {

class List : public TaviFixture {
  protected:
    // Eight distinct addresses to put into lists; the ints themselves are not used. The argument
    // of at() has to stay within 0 to 7.
    int values[8] = {};
    void* at(int i) { return &values[i]; }

    // Restarts the walk and collects entries until null, which can mark the end because a list
    // refuses null entries. The position is kept in the list itself, even a const one, so this
    // must not be called in the middle of another walk over the same list.
    std::vector<void*> walk(const LIST_HEADER& list) {
        std::vector<void*> seen;
        list.init();
        for (void* entry = list.next(); entry != nullptr; entry = list.next()) {
            seen.push_back(entry);
        }
        return seen;
    }
    LIST_HEADER filled(int count) {
        LIST_HEADER list;
        for (int i = 0; i < count; ++i) {
            // Flag 1 appends without looking for the entry first.
            list.add(at(i), 1);
        }
        return list;
    }
};

// remove() takes a position or a pointer and answers the position the entry had. Removing position
// 1 leaves entries 0, 2, 3, 4, so at(3) is then found at 2 and not at 3. No gap stays behind,
// which is why removed_count() is 0.
TEST_F(List, RemovalMovesLaterEntriesUp) {
    LIST_HEADER list = filled(5);
    EXPECT_EQ(list.remove(1), 1);
    EXPECT_EQ(list.remove(at(3)), 2);
    EXPECT_EQ(list.count(), 3);
    EXPECT_EQ(list.removed_count(), 0);
    EXPECT_EQ(walk(list), (std::vector<void*>{at(0), at(2), at(4)}));
    EXPECT_EQ(list[2], at(4));
    EXPECT_EQ(list.lookup(at(4)), 2);
    EXPECT_EQ(list.lookup(at(3)), -1);
}

TEST_F(List, RefusalsChangeNothing) {
    LIST_HEADER list = filled(3);
    EXPECT_EQ(list.add(nullptr, 1), -1);
    EXPECT_EQ(list.remove(-1), -1);
    // With three entries, 3 is the first position past the end.
    EXPECT_EQ(list.remove(3), -1);
    EXPECT_EQ(list.remove(at(7)), -1);
    EXPECT_EQ(walk(list), (std::vector<void*>{at(0), at(1), at(2)}));
}

TEST_F(List, IndexingOutsideTheEntriesGivesNull) {
    LIST_HEADER list = filled(2);
    for (int position : {-1000, -1, 2, 3, 1000}) {
        EXPECT_EQ(list[position], nullptr) << "position " << position;
    }
    // A list that never held anything must answer null too, as it may have no array yet.
    EXPECT_EQ(LIST_HEADER()[0], nullptr);
}

// With flag 0 or 2 an entry already present is not added again, and the answer is the position of
// its first occurrence: at(0) gives 0 although it also stands at 2.
TEST_F(List, FlagOneAppendsDuplicatesOtherFlagsDoNot) {
    LIST_HEADER list;
    EXPECT_EQ(list.add(at(0), 1), 0);
    EXPECT_EQ(list.add(at(1), 1), 1);
    EXPECT_EQ(list.add(at(0), 1), 2);
    EXPECT_EQ(list.add(at(0), 0), 0);
    EXPECT_EQ(list.add(at(1), 2), 1);
    EXPECT_EQ(list.count(), 3);
    // Removal by pointer takes the first of the two.
    EXPECT_EQ(list.remove(at(0)), 0);
    EXPECT_EQ(walk(list), (std::vector<void*>{at(1), at(0)}));
}

// Removing at(1) moves at(2) down to position 1, which the walk has already passed. The walk has
// to step back with it, or at(2) would be skipped.
TEST_F(List, WalkSurvivesRemovalOfTheEntryJustVisited) {
    LIST_HEADER list = filled(4);
    list.init();
    std::vector<void*> seen;
    for (void* entry = list.next(); entry != nullptr; entry = list.next()) {
        seen.push_back(entry);
        if (entry == at(1)) {
            list.remove(entry);
        }
    }
    EXPECT_EQ(seen, (std::vector<void*>{at(0), at(1), at(2), at(3)}));
    EXPECT_EQ(walk(list), (std::vector<void*>{at(0), at(2), at(3)}));
}

TEST_F(List, GrowsFarBeyondItsFirstArray) {
    LIST_HEADER list;
    // Sized once at the start, so the element addresses stored in the list stay valid.
    std::vector<int> many(1000);
    for (int& value : many) {
        list.add(&value, 1);
    }
    ASSERT_EQ(list.count(), 1000);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(list[i], &many[i]);
    }
}

// The source is changed after copying, and the target of the assignment starts out longer than the
// source, so leftovers of its six entries would show in the walk.
TEST_F(List, CopiesAreIndependent) {
    LIST_HEADER source = filled(3);
    LIST_HEADER copied(source);
    LIST_HEADER assigned = filled(6);
    assigned = source;
    source.remove(0);
    source.add(at(7), 1);
    const std::vector<void*> original{at(0), at(1), at(2)};
    EXPECT_EQ(walk(copied), original);
    EXPECT_EQ(walk(assigned), original);
    // Assigning a list to itself must not release the array it is about to read.
    assigned = assigned;
    EXPECT_EQ(walk(assigned), original);
    assigned = LIST_HEADER();
    EXPECT_EQ(assigned.count(), 0);
    EXPECT_EQ(assigned[0], nullptr);
}

TEST_F(List, FailedAllocationLeavesTheListAsItWas) {
    LIST_HEADER growing = filled(4);  // full: the next add must grow the array
    LIST_HEADER target = filled(2);
    const LIST_HEADER source = filled(5);

    // Makes the next allocation fail. The fault is spent by that one failure and so is armed again
    // before each statement under test.
    tavi_test::fail_allocation(1);
    EXPECT_THROW(growing.add(at(5), 1), tavi_exception);
    tavi_test::fail_allocation(1);
    // A failed assignment must leave the target with its own two entries, so the new array has to
    // be obtained before the old one is given up.
    EXPECT_THROW(target = source, tavi_exception);
    tavi_test::fail_allocation(1);
    EXPECT_THROW(LIST_HEADER copied(source), tavi_exception);

    EXPECT_EQ(walk(growing), (std::vector<void*>{at(0), at(1), at(2), at(3)}));
    EXPECT_EQ(walk(target), (std::vector<void*>{at(0), at(1)}));
}

// Adding an entity again answers its first position, here 0 for a, and the count does not grow.
TEST_F(List, EntityListHoldsEachEntityOnce) {
    TestNode* a = TestNode::make(1);
    TestNode* b = TestNode::make(2);
    TestNode* c = TestNode::make(3);
    ENTITY_LIST list;
    EXPECT_EQ(list.add(a), 0);
    EXPECT_EQ(list.add(b), 1);
    EXPECT_EQ(list.add(a), 0);
    EXPECT_EQ(list.add(nullptr), -1);
    EXPECT_EQ(list.add(c), 2);
    EXPECT_EQ(list.count(), 3);
    EXPECT_EQ(list.lookup(b), 1);
    EXPECT_EQ(list[2], c);
    EXPECT_EQ(list[3], nullptr);

    ENTITY_LIST copied(list);
    ENTITY_LIST assigned;
    assigned = list;
    // Clearing the original after copying shows that the copies have entries and lookup of their
    // own. In the cleared list c goes in at 0, so its old position 2 was forgotten too.
    list.clear();
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.lookup(a), -1);
    EXPECT_EQ(list.add(c), 0);

    for (const ENTITY_LIST* kept : {&copied, &assigned}) {
        EXPECT_EQ(kept->lookup(c), 2);
        std::vector<ENTITY*> seen;
        kept->init();
        for (ENTITY* entity = kept->next(); entity != nullptr; entity = kept->next()) {
            seen.push_back(entity);
        }
        EXPECT_EQ(seen, (std::vector<ENTITY*>{a, b, c}));
    }
}

// With four entries the array is full, so the fifth add has to allocate and fails. If the lookup
// already knew the entity by then, it would answer a position that holds nothing, and the retry at
// the end would take it for present instead of appending it at 4.
TEST_F(List, EntityListFailedAddLeavesNoIndexEntry) {
    std::vector<TestNode*> nodes;
    ENTITY_LIST list;
    for (int i = 0; i < 5; ++i) {
        nodes.push_back(TestNode::make(i));
    }
    for (int i = 0; i < 4; ++i) {
        list.add(nodes[i]);
    }
    tavi_test::fail_allocation(1);
    EXPECT_THROW(list.add(nodes[4]), tavi_exception);
    EXPECT_EQ(list.lookup(nodes[4]), -1);
    EXPECT_EQ(list.count(), 4);
    EXPECT_EQ(list.add(nodes[4]), 4);
}

}  // namespace
