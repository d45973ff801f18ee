// The live set, the bulletin board and the history of states.
//
// A board is a sequence of events: an entity was created, changed (with the roll-back copy that
// holds its state from before the change) or lost. Nested boards share one sequence; each open
// board marks where its events begin. Rolling events back walks them newest first, rolling them
// forward oldest first; a change is undone and redone by exchanging the bytes of the entity and its
// copy, so the same copy serves both directions.
//
// Failure. Recording an event may fail (for want of storage) and then changes nothing. Everything
// that must not fail once a call is past its point of no return allocates nothing: rolling back
// and forward, giving records up, purging a deleted entity, and closing a board once
// make_room_to_close has succeeded.
#include "history.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tavi_inspect.h"
#include "tavi_internal.h"
#include "tavi_model.h"

namespace {

enum class event_kind { created, changed, lost };

struct event {
    ENTITY* entity;
    event_kind kind;
    ENTITY* copy;  // the roll-back copy of a change, null otherwise
};

using events = std::vector<event>;

// The live entities, and the entities the history keeps out of the model (lost, or made by a
// state that was rolled back). An entity taken out keeps its entry in the index and its room in
// the array, so that rolling the history back or forward never allocates: the array's capacity is
// kept at least the number of entries of the index.
class live_set {
  public:
    // A new entity joins the model. Changes nothing when it throws.
    void add(ENTITY* entity) {
        if (positions_.count(entity) != 0) {
            return;
        }
        const std::size_t needed = positions_.size() + 1;
        if (entities_.capacity() < needed) {
            entities_.reserve(std::max(needed, 2 * entities_.capacity()));
        }
        positions_.emplace(entity, entities_.size());
        entities_.push_back(entity);
    }
    // Takes a live entity out of the model, keeping its entry.
    void take_out(const ENTITY* entity) noexcept {
        const auto found = positions_.find(entity);
        if (found != positions_.end() && found->second != out_of_model) {
            take_out_of_array(found->second);
            found->second = out_of_model;
        }
    }
    // Brings an entity that was taken out back into the model.
    void bring_back(ENTITY* entity) noexcept {
        const auto found = positions_.find(entity);
        if (found != positions_.end() && found->second == out_of_model) {
            found->second = entities_.size();
            entities_.push_back(entity);
        }
    }
    // Forgets an entity that is being destroyed.
    void forget(const ENTITY* entity) noexcept {
        const auto found = positions_.find(entity);
        if (found == positions_.end()) {
            return;
        }
        if (found->second != out_of_model) {
            take_out_of_array(found->second);
        }
        positions_.erase(found);
    }
    bool contains(const ENTITY* entity) const noexcept {
        const auto found = positions_.find(entity);
        return found != positions_.end() && found->second != out_of_model;
    }
    const std::vector<ENTITY*>& entities() const { return entities_; }
    void clear() {
        entities_.clear();
        positions_.clear();
    }

  private:
    static constexpr std::size_t out_of_model = static_cast<std::size_t>(-1);

    void take_out_of_array(std::size_t position) noexcept {
        ENTITY* last = entities_.back();
        entities_.pop_back();
        if (position < entities_.size()) {
            entities_[position] = last;
            positions_.find(last)->second = position;
        }
    }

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
};

// Made at the first use and never destroyed: entities may still be deleted while other libraries
// unload. Queries that must not fail look at it only once it exists.
model_state* made_model = nullptr;

model_state& model() {
    if (made_model == nullptr) {
        made_model = new model_state;
    }
    return *made_model;
}

// Grows a vector's capacity to at least `needed`, doubling, so that the push that follows cannot
// fail.
template <typename Value>
void make_room(std::vector<Value>& list, std::size_t needed) {
    if (list.capacity() < needed) {
        list.reserve(std::max(needed, 2 * list.capacity()));
    }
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

const event* begin_of(const events& list) {
    return list.data();
}

const event* end_of(const events& list) {
    return list.data() + list.size();
}

void exchange(ENTITY* entity, ENTITY* copy) {
    // The most derived objects: size() counts from their start.
    auto* live_bytes = static_cast<unsigned char*>(dynamic_cast<void*>(entity));
    auto* copy_bytes = static_cast<unsigned char*>(dynamic_cast<void*>(copy));
    std::swap_ranges(live_bytes, live_bytes + entity->size(), copy_bytes);
}

void roll_backward(const event* first, const event* last) {
    live_set& live = model().live;
    for (const event* it = last; it != first;) {
        --it;
        switch (it->kind) {
            case event_kind::changed:
                exchange(it->entity, it->copy);
                tavi_internal::notify_rolled(it->entity, it->copy);
                break;
            case event_kind::created:
                live.take_out(it->entity);
                break;
            case event_kind::lost:
                live.bring_back(it->entity);
                break;
        }
    }
}

void roll_forward(const event* first, const event* last) {
    live_set& live = model().live;
    for (const event* it = first; it != last; ++it) {
        switch (it->kind) {
            case event_kind::changed:
                exchange(it->entity, it->copy);
                tavi_internal::notify_rolled(it->entity, it->copy);
                break;
            case event_kind::created:
                live.bring_back(it->entity);
                break;
            case event_kind::lost:
                live.take_out(it->entity);
                break;
        }
    }
}

// Giving records up: they are all forgotten first, then what they still own is deleted. Records in
// force (applied states, successful boards) own their copies and the entities they lost; records
// rolled back (undone states, failed boards) own their copies and the entities they created. An
// entity is recorded as created once and as lost once, and a copy belongs to one record, so each
// is deleted once. Once the records are forgotten nothing names what they own (an entity made or
// lost by them exists in no other state of the model), so its destruction leaves every record
// alone.
void forget_records(const event* first, const event* last) {
    for (const event* it = first; it != last; ++it) {
        forget_event(*it);
    }
}

void delete_owned(const event* first, const event* last, event_kind owned) {
    for (const event* it = first; it != last; ++it) {
        if (it->copy != nullptr) {
            tavi_internal::delete_entity(it->copy);
        }
        if (it->kind == owned) {
            tavi_internal::delete_entity(it->entity);
        }
    }
}

void give_up(const event* first, const event* last, event_kind owned) {
    forget_records(first, last);
    delete_owned(first, last, owned);
}

// Gives up states [first, states.size()) and takes them out of the history.
void give_up_states(std::size_t first) {
    model_state& state = model();
    for (std::size_t i = first; i < state.states.size(); ++i) {
        forget_records(begin_of(state.states[i]), end_of(state.states[i]));
    }
    for (std::size_t i = first; i < state.states.size(); ++i) {
        delete_owned(begin_of(state.states[i]), end_of(state.states[i]),
                     i < state.applied ? event_kind::lost : event_kind::created);
    }
    state.states.resize(first);
    state.applied = std::min(state.applied, first);
}

void discard_undone_states() {
    give_up_states(model().applied);
}

// Takes out every event of `gone`, keeping each board's mark on the first of its own events. The
// events taken out gather at the end of the list, where their roll-back copies are deleted: a copy
// is no entity of the model, so its destruction leaves the records alone.
void purge(events& list, const ENTITY* gone, std::vector<board_level>* levels) {
    std::size_t kept = 0;
    std::size_t level = 0;
    const std::size_t level_count = levels != nullptr ? levels->size() : 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        for (; level < level_count && (*levels)[level].first_event == i; ++level) {
            (*levels)[level].first_event = kept;
        }
        if (list[i].entity != gone) {
            std::swap(list[kept++], list[i]);
        }
    }
    for (; level < level_count; ++level) {
        (*levels)[level].first_event = kept;
    }
    for (std::size_t i = kept; i < list.size(); ++i) {
        forget_event(list[i]);
        if (list[i].copy != nullptr) {
            tavi_internal::delete_entity(list[i].copy);
        }
    }
    list.resize(kept);
}

void roll_back_innermost_board() {
    model_state& state = model();
    const std::size_t first = state.levels.back().first_event;
    state.levels.pop_back();
    const event* rolled = begin_of(state.board) + first;
    roll_backward(rolled, end_of(state.board));
    give_up(rolled, end_of(state.board), event_kind::created);
    state.board.resize(first);
}

// What the inner board made or copied is covered for the outer one too. make_room_to_close gave
// the outer set the buckets, so the merge moves the entries without allocating.
void close_nested_board() {
    model_state& state = model();
    board_level closed = std::move(state.levels.back());
    state.levels.pop_back();
    state.levels.back().touched.merge(closed.touched);
}

void close_outermost_board(bool discard) {
    model_state& state = model();
    state.levels.pop_back();
    if (state.board.empty()) {
        return;
    }
    // Detached first: an entity lost in the board that earlier states name is purged from them
    // when it is deleted, and that purge must not reach the records being given up.
    events records;
    records.swap(state.board);
    // Undone states roll forward onto the model as it was when they were undone: once the model
    // has changed since, they can never be redone.
    discard_undone_states();
    if (discard) {
        give_up(begin_of(records), end_of(records), event_kind::lost);
        return;
    }
    state.states.push_back(std::move(records));
    state.applied = state.states.size();
}

bool innermost_board_rolls_back(bool failed) {
    return failed || std::uncaught_exceptions() > model().levels.back().exceptions_at_open;
}

// Every entity that the model and its records hold, each once, for clear_model.
class held_entities {
  public:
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
        state.levels.back().touched.insert(entity);
        push_event({entity, event_kind::created, nullptr});
    } catch (...) {
        state.levels.back().touched.erase(entity);
        state.live.forget(entity);
        throw;
    }
}

void entity_gone(ENTITY* entity) {
    model_state& state = model();
    state.live.forget(entity);
    for (board_level& level : state.levels) {
        level.touched.erase(entity);
    }
    if (state.named.count(entity) == 0) {
        return;
    }
    purge(state.board, entity, &state.levels);
    for (events& list : state.states) {
        purge(list, entity, nullptr);
    }
}

bool is_live(const ENTITY* entity) noexcept {
    return made_model != nullptr && made_model->live.contains(entity);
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
    std::unordered_set<const ENTITY*>& touched = model().levels.back().touched;
    try {
        touched.insert(entity);
        push_event({entity, event_kind::changed, copy});
    } catch (...) {
        // needs_rollback_copy held: the entity was not touched before.
        touched.erase(entity);
        delete_entity(copy);
        throw;
    }
}

bool record_loss(ENTITY* entity) {
    model_state& state = model();
    if (state.levels.empty()) {
        return false;
    }
    if (state.live.contains(entity)) {
        push_event({entity, event_kind::lost, nullptr});
        state.live.take_out(entity);
    }
    return true;
}

void open_board() {
    model_state& state = model();
    state.levels.push_back({state.board.size(), std::uncaught_exceptions(), {}});
}

void make_room_to_close(bool discard) {
    model_state& state = model();
    if (state.levels.empty() || innermost_board_rolls_back(false)) {
        return;
    }
    if (state.levels.size() > 1) {
        const std::size_t inner = state.levels.back().touched.size();
        std::unordered_set<const ENTITY*>& outer = state.levels[state.levels.size() - 2].touched;
        outer.reserve(outer.size() + inner);
    } else if (!discard && !state.board.empty()) {
        make_room(state.states, state.applied + 1);
    }
}

void close_board(bool failed, bool discard) {
    model_state& state = model();
    if (state.levels.empty()) {
        return;
    }
    if (innermost_board_rolls_back(failed)) {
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
        const events& list = state.states[state.applied - 1];
        roll_backward(begin_of(list), end_of(list));
        --state.applied;
    }
    return undone;
}

int redo_states(int states) {
    model_state& state = model();
    int redone = 0;
    for (; redone < states && state.applied < state.states.size(); ++redone) {
        const events& list = state.states[state.applied];
        roll_forward(begin_of(list), end_of(list));
        ++state.applied;
    }
    return redone;
}

void prune_history() {
    give_up_states(0);
}

}  // namespace tavi_internal

bool is_live_entity(const ENTITY* entity) noexcept {
    return tavi_internal::is_live(entity);
}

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
