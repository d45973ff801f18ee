// The live set, the bulletin board and the history of states.
//
// A board is a sequence of events: an entity was created, changed (with the roll-back copy that
// holds its state from before the change) or lost. Nested boards share one sequence; each open
// board marks where its events begin. Rolling events back walks them newest first, rolling them
// forward oldest first; a change is undone and redone by exchanging the bytes of the entity and its
// copy, so the same copy serves both directions.
#include "history.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tavi_internal.h"
#include "tavi_test_support.h"

namespace {

enum class event_kind { created, changed, lost };

struct event {
    ENTITY* entity;
    event_kind kind;
    ENTITY* copy;  // the roll-back copy of a change, null otherwise
};

using events = std::vector<event>;

class live_set {
  public:
    void add(ENTITY* entity) {
        if (positions_.count(entity) != 0) {
            return;
        }
        entities_.push_back(entity);
        try {
            positions_.emplace(entity, entities_.size() - 1);
        } catch (...) {
            entities_.pop_back();
            throw;
        }
    }
    void remove(const ENTITY* entity) {
        const auto found = positions_.find(entity);
        if (found == positions_.end()) {
            return;
        }
        const std::size_t position = found->second;
        positions_.erase(found);
        ENTITY* last = entities_.back();
        entities_.pop_back();
        if (position < entities_.size()) {
            entities_[position] = last;
            positions_[last] = position;
        }
    }
    bool contains(const ENTITY* entity) const { return positions_.count(entity) != 0; }
    const std::vector<ENTITY*>& entities() const { return entities_; }
    void clear() {
        entities_.clear();
        positions_.clear();
    }

  private:
    std::vector<ENTITY*> entities_;
    std::unordered_map<const ENTITY*, std::size_t> positions_;
};

struct board_level {
    std::size_t first_event;
    // Exceptions in flight when the board opened: one more at its close means the call is being
    // left by an exception, and what it did so far must not stand.
    int exceptions_at_open;
    // Entities this board made or copied: a later backup in it needs no copy of its own.
    std::unordered_set<const ENTITY*> touched;
};

struct model_state {
    live_set live;
    events board;
    std::vector<board_level> levels;  // one per open board, outermost first
    std::vector<events> states;       // oldest first
    std::size_t applied = 0;          // states[0, applied) are applied, the rest undone
    // How many events of the board and the states name each entity: an entity that none names
    // is deleted without a search through the history.
    std::unordered_map<const ENTITY*, int> named;
    bool making_copy = false;
    int saving_record = 0;
};

// Never destroyed: entities may still be deleted while other libraries unload.
model_state& model() {
    static model_state* state = new model_state;
    return *state;
}

void push_event(const event& happened) {
    model_state& state = model();
    state.board.push_back(happened);
    try {
        ++state.named[happened.entity];
    } catch (...) {
        state.board.pop_back();
        throw;
    }
}

void forget_event(const event& dropped) {
    std::unordered_map<const ENTITY*, int>& named = model().named;
    const auto found = named.find(dropped.entity);
    if (found != named.end() && --found->second <= 0) {
        named.erase(found);
    }
}

void forget_events(const events& dropped) {
    for (const event& each : dropped) {
        forget_event(each);
    }
}

void exchange(ENTITY* entity, ENTITY* copy) {
    // The most derived objects: size() counts from their start.
    auto* live_bytes = static_cast<unsigned char*>(dynamic_cast<void*>(entity));
    auto* copy_bytes = static_cast<unsigned char*>(dynamic_cast<void*>(copy));
    std::swap_ranges(live_bytes, live_bytes + entity->size(), copy_bytes);
}

void roll_backward(const events& list) {
    live_set& live = model().live;
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        switch (it->kind) {
            case event_kind::changed:
                exchange(it->entity, it->copy);
                tavi_internal::notify_rolled(it->entity, it->copy);
                break;
            case event_kind::created:
                live.remove(it->entity);
                break;
            case event_kind::lost:
                live.add(it->entity);
                break;
        }
    }
}

void roll_forward(const events& list) {
    live_set& live = model().live;
    for (const event& done : list) {
        switch (done.kind) {
            case event_kind::changed:
                exchange(done.entity, done.copy);
                tavi_internal::notify_rolled(done.entity, done.copy);
                break;
            case event_kind::created:
                live.add(done.entity);
                break;
            case event_kind::lost:
                live.remove(done.entity);
                break;
        }
    }
}

// Gathers what records being given up still own, each entity once. Records in force (applied
// states, successful boards) own their copies and the entities they lost; records rolled back
// (undone states, failed boards) own their copies and the entities they created.
class held_entities {
  public:
    void take(const events& list, event_kind owned) {
        for (const event& held : list) {
            if (held.copy != nullptr) {
                keep(held.copy);
            }
            if (held.kind == owned) {
                keep(held.entity);
            }
        }
    }
    void take_all(const events& list) {
        for (const event& held : list) {
            keep(held.entity);
            if (held.copy != nullptr) {
                keep(held.copy);
            }
        }
    }
    void keep(ENTITY* entity) {
        if (seen_.insert(entity).second) {
            order_.push_back(entity);
        }
    }
    // The records must already be detached from the model: each destructor reports back to it.
    void delete_all() {
        std::vector<ENTITY*> doomed;
        doomed.swap(order_);
        seen_.clear();
        for (ENTITY* entity : doomed) {
            tavi_internal::delete_entity(entity);
        }
    }

  private:
    std::vector<ENTITY*> order_;
    std::unordered_set<const ENTITY*> seen_;
};

// Gives up records already detached from the board and the history.
void give_up(const events& list, event_kind owned) {
    forget_events(list);
    held_entities held;
    held.take(list, owned);
    held.delete_all();
}

void discard_undone_states() {
    model_state& state = model();
    std::vector<events> undone(std::make_move_iterator(state.states.begin() + state.applied),
                               std::make_move_iterator(state.states.end()));
    state.states.resize(state.applied);
    held_entities held;
    for (const events& list : undone) {
        forget_events(list);
        held.take(list, event_kind::created);
    }
    held.delete_all();
}

// Takes out every event of `gone`, keeping each board's mark on the first of its own events.
void purge(events& list, const ENTITY* gone, std::vector<ENTITY*>& copies,
           std::vector<board_level>* levels) {
    std::size_t kept = 0;
    std::size_t level = 0;
    const std::size_t level_count = levels != nullptr ? levels->size() : 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        for (; level < level_count && (*levels)[level].first_event == i; ++level) {
            (*levels)[level].first_event = kept;
        }
        if (list[i].entity == gone) {
            if (list[i].copy != nullptr) {
                copies.push_back(list[i].copy);
            }
            forget_event(list[i]);
            continue;
        }
        list[kept++] = list[i];
    }
    for (; level < level_count; ++level) {
        (*levels)[level].first_event = kept;
    }
    list.resize(kept);
}

void roll_back_innermost_board() {
    model_state& state = model();
    const std::size_t first = state.levels.back().first_event;
    state.levels.pop_back();
    events rolled(state.board.begin() + static_cast<std::ptrdiff_t>(first), state.board.end());
    state.board.resize(first);
    roll_backward(rolled);
    give_up(rolled, event_kind::created);
}

void close_nested_board() {
    model_state& state = model();
    board_level closed = std::move(state.levels.back());
    state.levels.pop_back();
    // What the inner board made or copied is covered for the outer one too.
    state.levels.back().touched.insert(closed.touched.begin(), closed.touched.end());
}

void close_outermost_board(bool discard) {
    model_state& state = model();
    state.levels.pop_back();
    events records;
    records.swap(state.board);
    if (records.empty()) {
        return;
    }
    // Undone states roll forward onto the model as it was when they were undone: once the model
    // has changed since, they can never be redone.
    discard_undone_states();
    if (discard) {
        give_up(records, event_kind::lost);
        return;
    }
    state.states.push_back(std::move(records));
    state.applied = state.states.size();
}

}  // namespace

namespace tavi_internal {

void entity_made(ENTITY* entity) {
    model_state& state = model();
    if (state.making_copy) {
        return;
    }
    state.live.add(entity);
    if (state.levels.empty()) {
        return;
    }
    // The constructor that called fails if this does, and no destructor would forget the entity.
    try {
        push_event({entity, event_kind::created, nullptr});
        state.levels.back().touched.insert(entity);
    } catch (...) {
        if (!state.board.empty() && state.board.back().entity == entity) {
            forget_event(state.board.back());
            state.board.pop_back();
        }
        state.live.remove(entity);
        throw;
    }
}

void entity_gone(ENTITY* entity) {
    model_state& state = model();
    state.live.remove(entity);
    for (board_level& level : state.levels) {
        level.touched.erase(entity);
    }
    if (state.named.count(entity) == 0) {
        return;
    }
    std::vector<ENTITY*> orphaned_copies;
    purge(state.board, entity, orphaned_copies, &state.levels);
    for (events& list : state.states) {
        purge(list, entity, orphaned_copies, nullptr);
    }
    for (ENTITY* copy : orphaned_copies) {
        delete_entity(copy);
    }
}

bool is_live(const ENTITY* entity) {
    return model().live.contains(entity);
}

rollback_copy_scope::rollback_copy_scope() : previous_(model().making_copy) {
    model().making_copy = true;
}

rollback_copy_scope::~rollback_copy_scope() {
    model().making_copy = previous_;
}

bool needs_rollback_copy(const ENTITY* entity) {
    const model_state& state = model();
    return !state.levels.empty() && state.levels.back().touched.count(entity) == 0;
}

void record_change(ENTITY* entity, ENTITY* copy) {
    model_state& state = model();
    try {
        push_event({entity, event_kind::changed, copy});
    } catch (...) {
        delete_entity(copy);
        throw;
    }
    state.levels.back().touched.insert(entity);
}

bool record_loss(ENTITY* entity) {
    model_state& state = model();
    if (state.levels.empty()) {
        return false;
    }
    if (state.live.contains(entity)) {
        push_event({entity, event_kind::lost, nullptr});
        state.live.remove(entity);
    }
    return true;
}

void open_board() {
    model_state& state = model();
    state.levels.push_back({state.board.size(), std::uncaught_exceptions(), {}});
}

void close_board(bool failed, bool discard) {
    model_state& state = model();
    if (state.levels.empty()) {
        return;
    }
    if (failed || std::uncaught_exceptions() > state.levels.back().exceptions_at_open) {
        roll_back_innermost_board();
    } else if (state.levels.size() > 1) {
        close_nested_board();
    } else {
        close_outermost_board(discard);
    }
}

int undo_states(int states) {
    model_state& state = model();
    int undone = 0;
    for (; undone < states && state.applied > 0; ++undone) {
        roll_backward(state.states[state.applied - 1]);
        --state.applied;
    }
    return undone;
}

int redo_states(int states) {
    model_state& state = model();
    int redone = 0;
    for (; redone < states && state.applied < state.states.size(); ++redone) {
        roll_forward(state.states[state.applied]);
        ++state.applied;
    }
    return redone;
}

void prune_history() {
    model_state& state = model();
    std::vector<events> pruned;
    pruned.swap(state.states);
    const std::size_t applied = state.applied;
    state.applied = 0;
    held_entities held;
    for (std::size_t i = 0; i < pruned.size(); ++i) {
        forget_events(pruned[i]);
        held.take(pruned[i], i < applied ? event_kind::lost : event_kind::created);
    }
    held.delete_all();
}

int saving_record() {
    return model().saving_record;
}

void set_saving_record(int index) {
    model().saving_record = index;
}

}  // namespace tavi_internal

namespace tavi_test {

std::vector<ENTITY*> live_entities() {
    return model().live.entities();
}

int history_states() {
    return static_cast<int>(model().states.size());
}

int history_applied() {
    return static_cast<int>(model().applied);
}

void clear_model() {
    model_state& state = model();
    held_entities held;
    for (ENTITY* entity : state.live.entities()) {
        held.keep(entity);
    }
    held.take_all(state.board);
    for (const events& list : state.states) {
        held.take_all(list);
    }
    state.live.clear();
    state.board.clear();
    state.levels.clear();
    state.states.clear();
    state.named.clear();
    state.applied = 0;
    held.delete_all();
}

}  // namespace tavi_test
