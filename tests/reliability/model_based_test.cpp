// A model-based test of mesh bodies in the kernel's model: random sequences of create, add,
// remove, copy, delete, undo, redo, prune, save, restore and clear, each checked against a plain
// reference model. The reference keeps every state of the history, so it knows which bodies are
// live, what each lists in which order, and how many references every triangle set must have: one
// per entry in a live body, in a roll-back copy, in a deleted body the history keeps, or in a body
// whose creation was undone.
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fetched_set.h"
#include "reliability_support.h"
#include "tavi_fixture.h"

namespace {

using namespace reliability;

// What a body should list at one position: the exact object expected there and the values it
// should give back. Two entries with the same identity stand for one shared set, which is how a
// copy is told apart from an equal set made anew.
struct reference_set {
    VOR_MESH* identity;
    int vertex_count;
    int triangle_count;
    // Empty, like the indices, when either count is zero, whatever the other count is. A 4x0 set
    // therefore has counts but no arrays, and check_body then expects null pointers from the
    // fetch.
    std::vector<double> coordinates;
    std::vector<int> indices;
};
using reference_body = std::vector<reference_set>;
// The live bodies of one state of the model.
using reference_state = std::map<ENTITY*, reference_body>;

// Named as seen going forwards, from states[i] to states[i + 1]. An undone event keeps its kind,
// and expected_references reads it the other way round.
enum class change { created, changed, lost };
struct reference_event {
    change kind;
    ENTITY* body;
};

// The history as the kernel keeps it: states[0] is the model before the first recorded call,
// events[i] leads from states[i] to states[i + 1], and states[applied] is the live model.
class reference_model {
  public:
    const reference_state& current() const { return states_[applied_]; }
    int recorded() const { return static_cast<int>(events_.size()); }
    int applied() const { return static_cast<int>(applied_); }

    // Drops the undone tail before appending, since a new change makes redo impossible. With 5
    // states, 4 events and 2 applied, the resizes leave 3 states and 2 events, and the pushes make
    // them 4 and 3 with 3 applied. The state is taken by value because callers build it from
    // current(), which refers into the vector being changed here.
    void commit(reference_state next, std::vector<reference_event> events) {
        states_.resize(applied_ + 1);
        events_.resize(applied_);
        states_.push_back(std::move(next));
        events_.push_back(std::move(events));
        ++applied_;
    }
    // Moves the position and keeps the states, so redo can return to them. Asking for 3 with 2
    // applied undoes 2 and reports 2, the count the kernel's own answer is compared with.
    int undo(int states) {
        const int undone = std::min(states, applied());
        applied_ -= static_cast<std::size_t>(undone);
        return undone;
    }
    int redo(int states) {
        const int redone = std::min(states, recorded() - applied());
        applied_ += static_cast<std::size_t>(redone);
        return redone;
    }
    void prune() {
        // Copied out first, because current() refers into the vector that the next line replaces.
        // Afterwards one state and no events are left, so neither undo nor redo has anywhere to
        // go.
        reference_state live = current();
        states_ = {std::move(live)};
        events_.clear();
        applied_ = 0;
    }

    // The references each held set must have. An applied change leaves the roll-back copy with
    // the body as it was before; an undone one leaves it with the body as it was after. A body
    // lost in an applied state, or created in an undone one, is kept whole by the history.
    std::map<VOR_MESH*, int> expected_references() const {
        // Example: create A, add set S to it, copy A to B, delete B. The live A counts S once. The
        // deletion is in force, so B is looked up in the state before it and counts S again, while
        // the add holds A as it was without S. S must have 2 references.
        std::map<VOR_MESH*, int> references;
        count_sets(current(), references);
        for (std::size_t i = 0; i < events_.size(); ++i) {
            const bool in_force = i < applied_;
            for (const reference_event& event : events_[i]) {
                // The side of the event that the live model has left: the state before an applied
                // event, the state after an undone one.
                const reference_state& held = in_force ? states_[i] : states_[i + 1];
                // The condition also protects the at() below: a body created by an applied event
                // is missing from the state before it, and a body lost by an undone event is
                // missing from the state after it. Looking up either would throw.
                const bool history_holds = event.kind == change::changed ||
                                           (in_force && event.kind == change::lost) ||
                                           (!in_force && event.kind == change::created);
                if (history_holds) {
                    count_sets(held.at(event.body), references);
                }
            }
        }
        return references;
    }

  private:
    static void count_sets(const reference_body& body, std::map<VOR_MESH*, int>& references) {
        for (const reference_set& set : body) {
            ++references[set.identity];
        }
    }
    static void count_sets(const reference_state& state, std::map<VOR_MESH*, int>& references) {
        for (const auto& [entity, body] : state) {
            count_sets(body, references);
        }
    }

    // There is one more state than there are events, and applied_ stays between 0 and the number
    // of events. commit, undo, redo and prune must keep both true, as the indexing above relies on
    // them.
    std::vector<reference_state> states_{reference_state{}};
    std::vector<std::vector<reference_event>> events_;
    std::size_t applied_ = 0;
};

struct saved_file {
    std::string bytes;
    int text_mode = 1;
    // The identities in here are those of the sets at the time of saving. restore replaces them
    // with the sets it finds in the restored bodies before the copy enters the reference.
    std::vector<reference_body> bodies;  // what was saved, in file order
};

// Drives the kernel and the reference side by side. An operation makes the kernel call, then gives
// the reference the same change as one commit, so one successful changing call matches one history
// state. Calls that are refused, and saves, commit nothing, and the history counts checked
// afterwards would show it if the kernel recorded them.
class model_walk {
  public:
    model_walk(unsigned seed, long long baseline_blocks, long long baseline_bytes)
        : random_(seed), baseline_blocks_(baseline_blocks), baseline_bytes_(baseline_bytes) {}

    // Makes `steps` random operations, checking the model after each; returns how many it checked.
    int run(int steps) {
        for (int step = 0; step < steps; ++step) {
            const std::string name = random_operation();
            SCOPED_TRACE("step " + std::to_string(step) + ": " + name);
            check_against_reference();
            // Stops at the first failing step, since later steps would build on a model and a
            // reference that no longer agree. Failures inside the operation count too, and the
            // failing step is included in the result.
            if (::testing::Test::HasFailure()) {
                return step + 1;
            }
        }
        return steps;
    }

  private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    ENTITY* pick_live_body() {
        const reference_state& live = reference_.current();
        // An empty model must return here, as the draw below would otherwise ask for the range 0
        // to -1. Callers take null as a sign to create a body instead.
        if (live.empty()) {
            return nullptr;
        }
        auto it = live.begin();
        // The map is ordered by address, so the body that a given draw lands on depends on where
        // the bodies were allocated, not on the seed alone.
        std::advance(it, pick(0, static_cast<int>(live.size()) - 1));
        return it->first;
    }

    // The model is kept small enough that every step can be checked in full: past these sizes,
    // operations that grow it give way to ones that shrink it.
    static constexpr std::size_t max_bodies = 10;
    // A firm limit on the sets of a body: add is the operation that lengthens a list, and it turns
    // into a removal at this size.
    static constexpr std::size_t max_sets = 10;

    // Looked at before an operation, so a restore can still pass the limit: 9 live bodies and a
    // file of 4 give 13. Deletions then take the place of growth until the number falls below 10.
    bool full() const { return reference_.current().size() >= max_bodies; }

    std::string random_operation() {
        // The bounds below are cumulative, so the width of a band is its percentage: add has 10 to
        // 35, or 26 in 100, and clear has 98 and 99. When the model is full, the bands of create,
        // copy, restore and clear turn into deletions.
        const int roll = pick(0, 99);
        if (full() && (roll < 10 || (roll >= 46 && roll < 55) || roll >= 91)) {
            return remove_body();
        }
        if (roll < 10)
            return create();
        if (roll < 36)
            return add();
        if (roll < 46)
            return remove();
        if (roll < 55)
            return copy();
        if (roll < 62)
            return remove_body();
        if (roll < 72)
            return undo();
        if (roll < 80)
            return redo();
        if (roll < 84)
            return prune();
        if (roll < 91)
            return save();
        if (roll < 98)
            return restore();
        return clear();
    }

    void expect_ok(const outcome& result, const std::string& what) {
        EXPECT_TRUE(result.ok()) << what << ": " << error_text(result);
    }

    std::string create() {
        ENTITY* body = nullptr;
        expect_ok(api_xtavi_mesh_create_entity(body), "create");
        reference_state next = reference_.current();
        next[body] = {};
        reference_.commit(std::move(next), {{change::created, body}});
        return "create";
    }

    reference_set random_contents() {
        const bool large = pick(0, 9) == 0;
        // Braces make the two draws happen in the written order, vertices first, so a seed gives
        // the same pair of counts under any compiler.
        reference_set set{nullptr, pick(0, large ? 60 : 6), pick(0, large ? 40 : 5), {}, {}};
        std::uniform_real_distribution<double> coordinate(-1e6, 1e6);
        if (set.vertex_count != 0 && set.triangle_count != 0) {
            for (int i = 0; i < 3 * set.vertex_count; ++i) {
                set.coordinates.push_back(coordinate(random_));
            }
            for (int i = 0; i < 3 * set.triangle_count; ++i) {
                // Indices outside the vertices are included on purpose: with 4 vertices the draw
                // runs from -2 to 6, while 0 to 3 name a vertex. The kernel is expected to accept
                // them and give them back unchanged.
                set.indices.push_back(pick(-2, set.vertex_count + 2));
            }
        }
        return set;
    }

    std::string add() {
        ENTITY* body = pick_live_body();
        if (body == nullptr) {
            return create();
        }
        if (reference_.current().at(body).size() >= max_sets) {
            return remove();
        }
        reference_set set = random_contents();
        // Either array may be null when it is not read.
        expect_ok(
            api_xtavi_mesh_add_triangle_set(
                body, set.vertex_count, set.coordinates.empty() ? nullptr : set.coordinates.data(),
                set.triangle_count, set.indices.empty() ? nullptr : set.indices.data()),
            "add");
        MESHBODY* mesh = as_body(body);
        // The new set is expected at the end of the list. Its address is read back from the kernel
        // because the reference cannot know it beforehand.
        set.identity = mesh->get_mesh(mesh->mesh_count() - 1);
        const std::string name =
            "add " + std::to_string(set.vertex_count) + "x" + std::to_string(set.triangle_count);
        reference_state next = reference_.current();
        next[body].push_back(std::move(set));
        reference_.commit(std::move(next), {{change::changed, body}});
        return name;
    }

    std::string remove() {
        ENTITY* body = pick_live_body();
        if (body == nullptr) {
            return create();
        }
        const int count = static_cast<int>(reference_.current().at(body).size());
        // For an empty body the draw is -1 or 0, and both are refused. A refused removal returns
        // without a commit, so the check that follows expects the body and the history as they
        // were.
        const int position = pick(-1, count);  // one in either direction is refused
        const outcome result = remove_set(body, position);
        if (position < 0 || position >= count) {
            EXPECT_EQ(result.error_number(), argument_error()) << "remove at " << position;
            return "refused remove at " + std::to_string(position);
        }
        expect_ok(result, "remove");
        reference_state next = reference_.current();
        next[body].erase(next[body].begin() + position);
        reference_.commit(std::move(next), {{change::changed, body}});
        return "remove at " + std::to_string(position);
    }

    std::string copy() {
        ENTITY* body = pick_live_body();
        if (body == nullptr) {
            return create();
        }
        ENTITY* made = nullptr;
        expect_ok(api_copy_entity(body, made), "copy");
        reference_state next = reference_.current();
        next[made] = next.at(body);  // the very same sets, shared
        reference_.commit(std::move(next), {{change::created, made}});
        return "copy";
    }

    std::string remove_body() {
        ENTITY* body = pick_live_body();
        if (body == nullptr) {
            return create();
        }
        expect_ok(api_delete_entity(body), "delete");
        reference_state next = reference_.current();
        next.erase(body);
        reference_.commit(std::move(next), {{change::lost, body}});
        return "delete";
    }

    std::string undo() {
        const int states = pick(1, 3);
        // Starts at a value no undo can report, so a call that leaves its result unset does not
        // pass for one that undid 0 states.
        int undone = -1;
        expect_ok(api_undo(states, undone), "undo");
        // The reference is moved inside the assertion itself; without this line it would fall out
        // of step with the kernel. redo works the same way.
        EXPECT_EQ(undone, reference_.undo(states)) << "undo " << states;
        return "undo " + std::to_string(states);
    }

    std::string redo() {
        const int states = pick(1, 3);
        int redone = -1;
        expect_ok(api_redo(states, redone), "redo");
        EXPECT_EQ(redone, reference_.redo(states)) << "redo " << states;
        return "redo " + std::to_string(states);
    }

    std::string prune() {
        expect_ok(api_prune_history(), "prune");
        reference_.prune();
        return "prune";
    }

    std::string save() {
        saved_file file;
        file.text_mode = pick(0, 1);
        std::vector<ENTITY*> chosen;
        for (const auto& [entity, body] : reference_.current()) {
            // About two bodies in three are saved. Both lists are filled in the same pass, so the
            // i-th restored body can be compared with the i-th saved one. Choosing none is allowed
            // and gives a file without bodies.
            if (pick(0, 2) != 0) {
                chosen.push_back(entity);
                file.bodies.push_back(body);
            }
        }
        expect_ok(save_to_memory(chosen, file.text_mode, file.bytes), "save");
        saved_ = std::move(file);
        return "save " + std::to_string(chosen.size()) +
               (saved_.text_mode != 0 ? " text" : " binary");
    }

    std::string restore() {
        if (saved_.bytes.empty()) {
            return save();
        }
        std::vector<ENTITY*> restored;
        expect_ok(restore_from_memory(saved_.bytes, saved_.text_mode, restored), "restore");
        EXPECT_EQ(restored.size(), saved_.bodies.size());
        // A file without bodies is expected to add no history state, so nothing is committed. A
        // wrong number of bodies has already failed above, and returning avoids indexing past the
        // shorter list.
        if (restored.size() != saved_.bodies.size() || restored.empty()) {
            return "restore of nothing";
        }
        reference_state next = reference_.current();
        std::vector<reference_event> events;
        for (std::size_t i = 0; i < restored.size(); ++i) {
            reference_body body = saved_.bodies[i];
            MESHBODY* mesh = as_body(restored[i]);
            for (std::size_t position = 0; position < body.size() && mesh != nullptr; ++position) {
                // Sets are matched by position and their addresses taken from the restored body,
                // so the reference counts follow whatever sharing the restored bodies really have.
                body[position].identity = mesh->get_mesh(static_cast<int>(position));
            }
            next[restored[i]] = std::move(body);
            events.push_back({change::created, restored[i]});
        }
        // One commit for the whole file, with one created event per body: a single undo must take
        // all the restored bodies out together.
        reference_.commit(std::move(next), std::move(events));
        return "restore " + std::to_string(restored.size());
    }

    // Deletes every live body and prunes: tracked memory must then be back at its baseline.
    std::string clear() {
        while (!reference_.current().empty()) {
            ENTITY* body = reference_.current().begin()->first;
            expect_ok(api_delete_entity(body), "delete while clearing");
            reference_state next = reference_.current();
            next.erase(body);
            reference_.commit(std::move(next), {{change::lost, body}});
        }
        // Has to come after the deletions: until then the history keeps the deleted bodies and
        // their sets, and tracked memory would be above the baseline.
        prune();
        EXPECT_EQ(tavi_tracked_blocks(), baseline_blocks_) << "tracked blocks after clearing";
        EXPECT_EQ(tavi_tracked_bytes(), baseline_bytes_) << "tracked bytes after clearing";
        return "clear";
    }

    void check_body(ENTITY* entity, const reference_body& expected) {
        int count = -1;
        expect_ok(api_xtavi_mesh_get_number_triangle_sets(entity, count), "count");
        // Stops this body's check on a mismatch, because the loop below uses the kernel's count to
        // index the expected list.
        ASSERT_EQ(count, static_cast<int>(expected.size()));
        MESHBODY* body = as_body(entity);
        for (int position = 0; position < count; ++position) {
            const reference_set& set = expected[static_cast<std::size_t>(position)];
            fetched_set fetched;
            expect_ok(fetch_set(entity, position, fetched), "fetch");
            EXPECT_EQ(body->get_mesh(position), set.identity) << "set at " << position;
            ASSERT_EQ(fetched.vertex_count, set.vertex_count) << "set at " << position;
            ASSERT_EQ(fetched.triangle_count, set.triangle_count) << "set at " << position;
            if (set.coordinates.empty()) {
                EXPECT_EQ(fetched.coordinates, nullptr);
                EXPECT_EQ(fetched.indices, nullptr);
                continue;
            }
            // Compared for exact equality, so coordinates that went through a text or binary file
            // must come back as the same doubles.
            EXPECT_EQ(std::vector<double>(fetched.coordinates,
                                          fetched.coordinates + set.coordinates.size()),
                      set.coordinates)
                << "coordinates of the set at " << position;
            EXPECT_EQ(std::vector<int>(fetched.indices, fetched.indices + set.indices.size()),
                      set.indices)
                << "indices of the set at " << position;
        }
    }

    void check_against_reference() {
        const reference_state& expected = reference_.current();
        std::vector<ENTITY*> expected_live;
        for (const auto& [entity, body] : expected) {
            expected_live.push_back(entity);
        }
        // Order matters in this comparison: the expected list is in the map's address order. It is
        // fatal so that the checks below do not touch a body that is not live.
        ASSERT_EQ(live_in_fixed_order(), expected_live) << "the live bodies";
        for (const auto& [entity, body] : expected) {
            check_body(entity, body);
        }
        EXPECT_EQ(tavi_test::history_states(), reference_.recorded());
        EXPECT_EQ(tavi_test::history_applied(), reference_.applied());
        // Covers sets with at least one expected holder, including those held by the history
        // alone, which check_body cannot reach. A missing or surplus reference shows up here at
        // the step that caused it, before it turns into an early free or a leak.
        for (const auto& [set, references] : reference_.expected_references()) {
            EXPECT_EQ(set->ref_count(), references) << "references on a set";
        }
    }

    std::mt19937 random_;
    reference_model reference_;
    saved_file saved_;
    long long baseline_blocks_;
    long long baseline_bytes_;
};

class ModelBased : public TaviFixture {
  protected:
    int walk(unsigned seed, int steps) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // The walk is a temporary, gone by the end of this statement. It may stop with live bodies
        // and recorded history, which the next line clears before memory is compared with the
        // baseline.
        const int checked = model_walk(seed, baseline_blocks_, baseline_bytes_).run(steps);
        tavi_test::clear_model();
        EXPECT_EQ(tavi_tracked_blocks(), baseline_blocks_) << "after the walk of seed " << seed;
        return checked;
    }
    void walk_seeds(unsigned first, unsigned count, int steps) {
        int checked = 0;
        // No further seed starts after a failure, so the trace names the seed that broke. The
        // property then records the steps really checked.
        for (unsigned seed = first; seed < first + count && !HasFailure(); ++seed) {
            checked += walk(seed, steps);
        }
        std::cout << "[ model    ] " << checked << " steps checked\n";
        RecordProperty("steps_checked", checked);
    }
};

TEST_F(ModelBased, FixedSeeds) {
    walk_seeds(1, 20, 200);
}

// Gives the long walk a suite name of its own, so a test filter can pick it or leave it out.
class ModelBasedLong : public ModelBased {};

TEST_F(ModelBasedLong, ManySeeds) {
    // Seeds 1000 to 1599, apart from the fixed 1 to 20, with 500 steps each: up to 300,000 checked
    // steps against 4,000.
    walk_seeds(1000, 600, 500);
}

}  // namespace
