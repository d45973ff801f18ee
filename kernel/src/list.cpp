// Pointer lists: LIST_HEADER keeps untyped pointers in a tracked array; ENTITY_LIST adds an index
// so that each entity stands once and is found in constant time.
#include "tavi_list.h"

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include "tavi_errors.h"
#include "tavi_internal.h"
#include "tavi_memory.h"

namespace {

int file_slot = 0;

constexpr int first_capacity = 4;

// The storage comes back uninitialised, and tavi_allocate raises when it cannot supply it, so
// callers need no null check. Its bookkeeping header sits just before the returned address, so the
// block must go back through free_entries, not plain delete or free.
void** allocate_entries(int capacity) {
    return static_cast<void**>(tavi_allocate(static_cast<std::size_t>(capacity) * sizeof(void*),
                                             TAVI_MEM_PERMANENT, TAVI_CALL_ARRAY, "LIST_HEADER",
                                             __LINE__, &file_slot));
}

// Accepts null, so an empty list needs no special case.
void free_entries(void** entries) {
    TAVI_STD_TYPE_OBJECT::operator delete[](entries);
}

// Doubling keeps appends amortised constant; the count is an int, so growth stops at INT_MAX.
int grown_capacity(int capacity) {
    if (capacity == INT_MAX) {
        sys_error_text(vortavids_kernel_errmod.message_code(TAVI_NO_STORAGE),
                       "LIST_HEADER: a list holds at most " + std::to_string(INT_MAX) +
                           " entries, and this one is full");
    }
    if (capacity < first_capacity) {
        return first_capacity;
    }
    // Testing against half of INT_MAX before multiplying avoids signed overflow. Capacities run 4,
    // 8, 16 and so on up to 1073741824, which then becomes INT_MAX instead of doubling.
    return capacity > INT_MAX / 2 ? INT_MAX : capacity * 2;
}

}  // namespace

LIST_HEADER::LIST_HEADER() : entries_(nullptr), count_(0), capacity_(0), cursor_(0) {}

// Delegating first gives valid empty members, so the destructor can run if reserve raises. The
// copy's walk starts at the beginning, wherever the other list's cursor stands.
LIST_HEADER::LIST_HEADER(const LIST_HEADER& other) : LIST_HEADER() {
    if (other.count_ > 0) {
        reserve(other.count_);
        std::memcpy(entries_, other.entries_,
                    static_cast<std::size_t>(other.count_) * sizeof(void*));
        count_ = other.count_;
    }
}

LIST_HEADER& LIST_HEADER::operator=(const LIST_HEADER& other) {
    if (this == &other) {
        return *this;
    }
    // The new array is complete before the old one goes, so a failed allocation changes nothing.
    void** copied = other.count_ > 0 ? allocate_entries(other.count_) : nullptr;
    if (copied != nullptr) {
        std::memcpy(copied, other.entries_, static_cast<std::size_t>(other.count_) * sizeof(void*));
    }
    free_entries(entries_);
    entries_ = copied;
    count_ = other.count_;
    capacity_ = other.count_;
    cursor_ = 0;
    return *this;
}

LIST_HEADER::~LIST_HEADER() {
    free_entries(entries_);
}

// Only the capacity changes: entries keep their positions and the cursor stays. The old array is
// freed after the new one is filled, so a failed allocation leaves the list intact.
void LIST_HEADER::reserve(int capacity) {
    if (capacity <= capacity_) {
        return;
    }
    void** grown = allocate_entries(capacity);
    if (count_ > 0) {
        std::memcpy(grown, entries_, static_cast<std::size_t>(count_) * sizeof(void*));
    }
    free_entries(entries_);
    entries_ = grown;
    capacity_ = capacity;
}

// Returns the entry's position, or -1 for null. Flag 1 appends without searching, so it permits
// duplicates; any other value costs a linear scan and returns the position of an equal pointer
// already held.
int LIST_HEADER::add(void* entry, int flag) {
    if (entry == nullptr) {
        return -1;
    }
    if (flag != 1) {
        const int found = lookup(entry);
        if (found >= 0) {
            return found;
        }
    }
    if (count_ == capacity_) {
        reserve(grown_capacity(capacity_));
    }
    entries_[count_] = entry;
    return count_++;
}

int LIST_HEADER::remove(int position) {
    if (position < 0 || position >= count_) {
        return -1;
    }
    // Source and target overlap, hence memmove. Removing position 1 of 5 moves three pointers
    // down; removing the last moves none.
    std::memmove(entries_ + position, entries_ + position + 1,
                 static_cast<std::size_t>(count_ - position - 1) * sizeof(void*));
    --count_;
    // A walk in progress must neither skip the entry that moved up nor visit one twice.
    if (position < cursor_) {
        // With the cursor at 3, removing position 1 moves the next unvisited entry from 3 to 2.
        // Removing the entry at the cursor itself needs no change, as its successor takes that
        // place.
        --cursor_;
    }
    return position;
}

// Takes out the first occurrence only; duplicates further on stay.
int LIST_HEADER::remove(const void* entry) {
    const int position = lookup(entry);
    return position < 0 ? -1 : remove(position);
}

int LIST_HEADER::lookup(const void* entry) const {
    for (int position = 0; position < count_; ++position) {
        if (entries_[position] == entry) {
            return position;
        }
    }
    return -1;
}

void* LIST_HEADER::operator[](int position) const {
    return position >= 0 && position < count_ ? entries_[position] : nullptr;
}

// At the end the cursor stays put, so an entry appended later is still handed out by the next
// call. Since add refuses null, a null result means the walk is over.
void* LIST_HEADER::next() const {
    return cursor_ < count_ ? entries_[cursor_++] : nullptr;
}

// Maps each entity to its position in list_. The two must change together, and removing anywhere
// but at the end would make the later positions stale.
struct ENTITY_LIST::index {
    std::unordered_map<const ENTITY*, int> positions;
};

ENTITY_LIST::ENTITY_LIST()
    : index_(tavi_internal::storage_checked("ENTITY_LIST", [] { return new index; })) {}

ENTITY_LIST::ENTITY_LIST(const ENTITY_LIST& other)
    : list_(other.list_), index_(tavi_internal::storage_checked("ENTITY_LIST", [&] {
          return new index(*other.index_);
      })) {}

ENTITY_LIST& ENTITY_LIST::operator=(const ENTITY_LIST& other) {
    if (this != &other) {
        // Both steps that can raise, copying the index and assigning the list, come before the old
        // index is deleted. The unique_ptr frees the copy if the list assignment fails.
        std::unique_ptr<index> copied(tavi_internal::storage_checked(
            "ENTITY_LIST", [&] { return new index(*other.index_); }));
        list_ = other.list_;
        delete index_;
        index_ = copied.release();
    }
    return *this;
}

ENTITY_LIST::~ENTITY_LIST() {
    delete index_;
}

int ENTITY_LIST::add(ENTITY* entity) {
    if (entity == nullptr) {
        return -1;
    }
    // One hash operation both searches and inserts. The current count is the position a new entity
    // will get; for one already present, the stored position is left alone and returned.
    const auto inserted = tavi_internal::storage_checked(
        "ENTITY_LIST::add", [&] { return index_->positions.emplace(entity, list_.count()); });
    if (!inserted.second) {
        return inserted.first->second;
    }
    try {
        return list_.add(entity, 1);
    } catch (...) {
        // Without this, a failed append would leave the index naming a position that the list does
        // not hold.
        index_->positions.erase(inserted.first);
        throw;
    }
}

int ENTITY_LIST::lookup(const ENTITY* entity) const {
    const auto found = index_->positions.find(entity);
    return found == index_->positions.end() ? -1 : found->second;
}

int ENTITY_LIST::count() const {
    return list_.count();
}

ENTITY* ENTITY_LIST::operator[](int position) const {
    return static_cast<ENTITY*>(list_[position]);
}

void ENTITY_LIST::clear() {
    list_ = LIST_HEADER();
    index_->positions.clear();
}

// Works from the end so that the remaining positions stay true: cutting 5 entries to 3 drops
// position 4, then 3. A count at or above the current one does nothing, and a negative one empties
// the list.
void ENTITY_LIST::truncate(int count) {
    while (list_.count() > count && list_.count() > 0) {
        const int last = list_.count() - 1;
        // The index entry goes first, while the list can still supply the pointer that is its key.
        index_->positions.erase(static_cast<const ENTITY*>(list_[last]));
        list_.remove(last);
    }
}

void ENTITY_LIST::init() const {
    list_.init();
}

ENTITY* ENTITY_LIST::next() const {
    return static_cast<ENTITY*>(list_.next());
}
