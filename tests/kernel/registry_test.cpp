// Tests of the kernel's restore registry: type codes, chains of parents, unregistering.
#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "tavi_fixture.h"

namespace {

// Every restore_def in these tests gets this as its restore function. Only its address is
// compared, so it returns null and makes no entity.
ENTITY* restore_nothing() {
    return nullptr;
}

// The names chained under `head`, first to last.
std::vector<std::string> chain(const restore_def* head) {
    std::vector<std::string> names;
    // Follows next() from the head until null, so an empty chain gives an empty vector.
    for (const restore_def* def = head; def != nullptr; def = def->next()) {
        names.push_back(def->name());
    }
    return names;
}

class Registry : public TaviFixture {
  protected:
    // gtest builds a new fixture object for each test, so a test starts with an empty chain. The
    // defs are locals of the test bodies, so they are destroyed, and unhook themselves from head_,
    // before the fixture goes.
    restore_def* head_ = nullptr;
};

TEST_F(Registry, EachTypeGetsItsOwnCodeThroughTheReference) {
    int first_code = 0;
    int second_code = 0;
    restore_def first(head_, "first", first_code, restore_nothing, nullptr);
    restore_def second(head_, "second", second_code, restore_nothing, nullptr);

    // The constructor takes the code variable by reference and writes the new code into it, which
    // is why both variables can start at 0 and still differ here.
    EXPECT_EQ(first_code, first.type_code());
    EXPECT_EQ(second_code, second.type_code());
    EXPECT_NE(first_code, second_code);
    EXPECT_NE(first_code, ENTITY_TYPE);
    EXPECT_NE(second_code, ENTITY_TYPE);
    EXPECT_EQ(first.restorer(), &restore_nothing);
}

TEST_F(Registry, CodesAreNotReusedAfterUnregistering) {
    // The code variable lives outside the inner block, so the number can still be compared after
    // its def is destroyed and before the next one registers.
    int earlier_code = 0;
    { restore_def earlier(head_, "earlier", earlier_code, restore_nothing, nullptr); }
    int later_code = 0;
    restore_def later(head_, "later", later_code, restore_nothing, nullptr);
    EXPECT_NE(later_code, earlier_code);
}

TEST_F(Registry, NewestTypeStandsAtTheHeadOfItsParentsChain) {
    int code = 0;
    // The three defs share one code variable, which each registration overwrites. This test looks
    // at the order of the chain and not at the codes.
    restore_def a(head_, "a", code, restore_nothing, nullptr);
    restore_def b(head_, "b", code, restore_nothing, nullptr);
    restore_def c(head_, "c", code, restore_nothing, nullptr);

    EXPECT_EQ(head_, &c);
    EXPECT_EQ(chain(head_), (std::vector<std::string>{"c", "b", "a"}));
}

TEST_F(Registry, TypeDirectlyBelowEntityChainsUnderEntitySubclasses) {
    // ENTITY_subclasses is global and may already hold types, so the test compares with a snapshot
    // instead of expecting an empty chain.
    const std::vector<std::string> before = chain(ENTITY_subclasses);
    int code = 0;
    {
        restore_def def(ENTITY_subclasses, "registry_test_type", code, restore_nothing, nullptr);
        EXPECT_EQ(ENTITY_subclasses, &def);
        EXPECT_EQ(restore_def::find(ENTITY_subclasses, "registry_test_type"), &def);
    }
    EXPECT_EQ(restore_def::find(ENTITY_subclasses, "registry_test_type"), nullptr);
    EXPECT_EQ(chain(ENTITY_subclasses), before);
}

TEST_F(Registry, DerivedTypeChainsUnderItsParentsSubclassHead) {
    // The parent receives the address of this head and the child receives the head itself, so
    // registering the child changes what parent.first_subclass() returns. It must outlive both
    // defs and is therefore declared first.
    restore_def* parent_subclasses = nullptr;
    int code = 0;
    restore_def parent(head_, "parent", code, restore_nothing, &parent_subclasses);
    restore_def childless(head_, "childless", code, restore_nothing, nullptr);
    EXPECT_EQ(parent.first_subclass(), nullptr);
    EXPECT_EQ(childless.first_subclass(), nullptr);
    {
        restore_def child(parent_subclasses, "child", code, restore_nothing, nullptr);
        EXPECT_EQ(parent.first_subclass(), &child);
        EXPECT_EQ(restore_def::find(head_, "child"), nullptr) << "a subclass is not a sibling";
        EXPECT_EQ(restore_def::find(parent.first_subclass(), "child"), &child);
    }
    EXPECT_EQ(parent.first_subclass(), nullptr);
    EXPECT_EQ(chain(head_), (std::vector<std::string>{"childless", "parent"}));
}

TEST_F(Registry, UnregisteringInAnyOrderLeavesTheOthersChained) {
    const std::array<const char*, 3> names = {"x", "y", "z"};
    // next_permutation visits all six orders only when it starts from the sorted one; it returns
    // false on wrapping round, which ends the loop.
    std::array<int, 3> order = {0, 1, 2};
    do {
        std::array<std::unique_ptr<restore_def>, 3> defs;
        int code = 0;
        for (int i = 0; i < 3; ++i) {
            defs[i] =
                std::make_unique<restore_def>(head_, names[i], code, restore_nothing, nullptr);
        }
        for (int k = 0; k < 3; ++k) {
            // With order 1, 0, 2 the chain z, y, x first loses its middle link y, then its tail x,
            // then its head z, leaving it empty.
            defs[order[k]].reset();
            std::vector<std::string> expected;
            // Counts down because the newest def stands first: with y gone, the names expected are
            // z, x.
            for (int i = 2; i >= 0; --i) {
                if (defs[i]) {
                    expected.push_back(names[i]);
                }
            }
            EXPECT_EQ(chain(head_), expected)
                << "order " << order[0] << order[1] << order[2] << ", step " << k;
        }
        EXPECT_EQ(head_, nullptr);
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(Registry, FindMatchesTheNameByContent) {
    int code = 0;
    restore_def a(head_, "alpha", code, restore_nothing, nullptr);
    restore_def b(head_, "beta", code, restore_nothing, nullptr);
    // A separate copy of the characters has another address than the literal given to the def, so
    // a lookup comparing pointers would miss it.
    const std::string alpha = "alpha";

    EXPECT_EQ(restore_def::find(head_, alpha.c_str()), &a);
    EXPECT_EQ(restore_def::find(head_, "beta"), &b);
    EXPECT_EQ(restore_def::find(head_, "alph"), nullptr);
    EXPECT_EQ(restore_def::find(head_, "gamma"), nullptr);
    EXPECT_EQ(restore_def::find(nullptr, "alpha"), nullptr);
}

TEST_F(Registry, RegisteringAndUnregisteringAreRecorded) {
    tavi_test::record_calls(true);
    const void* address = nullptr;
    {
        int code = 0;
        restore_def def(head_, "recorded", code, restore_nothing, nullptr);
        // Kept as a plain address for comparison with the records, since the def is gone by the
        // time they are checked.
        address = &def;
    }
    const auto made = tavi_test::calls_named("restore_def");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].object, address);
    EXPECT_EQ(made[0].text, "recorded");
    const auto ended = tavi_test::calls_named("~restore_def");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].object, address);
}

}  // namespace
