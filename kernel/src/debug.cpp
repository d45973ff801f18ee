// Debug output and the debug map that numbers entities for it.
#include <cstdarg>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>

#include "tavi_debug.h"
#include "tavi_internal.h"
#include "tavi_inspect.h"

namespace {

int file_slot = 0;

// The map outlives every static object of every library, so that entities printed or deleted
// during static destruction still find it: it is made on first use and never destroyed.
debug_map* current_debug_map = nullptr;

}  // namespace

int tavi_fprintf(FILE* stream, const char* format, ...) {
    if (stream == nullptr) {
        return 0;
    }
    va_list args;
    va_start(args, format);
    const int written = std::vfprintf(stream, format, args);
    va_end(args);
    return written;
}

const char* debug_leader() {
    return "    ";
}

void debug_title(const char* title, FILE* stream) {
    tavi_fprintf(stream, "%s%-24s", debug_leader(), title);
}

void debug_newline(FILE* stream) {
    tavi_fprintf(stream, "\n");
}

struct DEBUG_LIST::numbers {
    std::unordered_map<const ENTITY*, int> of;
};

DEBUG_LIST::DEBUG_LIST(const char* name) {
    // The table is made first and handed over only once the name is copied, so that a failure to
    // get the name's storage leaves nothing behind.
    std::unique_ptr<numbers> table(
        tavi_internal::storage_checked("DEBUG_LIST", [] { return new numbers; }));
    const std::size_t size = std::strlen(name) + 1;
    name_ = static_cast<char*>(
        tavi_allocate(size, TAVI_MEM_PERMANENT, TAVI_CALL_ARRAY, "debug", __LINE__, &file_slot));
    std::memcpy(name_, name, size);
    numbers_ = table.release();
}

DEBUG_LIST::~DEBUG_LIST() {
    TAVI_STD_TYPE_OBJECT::operator delete[](name_);
    delete numbers_;
}

const char* DEBUG_LIST::name() const {
    return name_;
}

int DEBUG_LIST::lookup(const ENTITY* entity, int flag) {
    const auto found = numbers_->of.find(entity);
    if (found != numbers_->of.end()) {
        return found->second;
    }
    if (flag == 0) {
        return -1;
    }
    const int number = count();
    tavi_internal::storage_checked("DEBUG_LIST::lookup",
                                   [&] { numbers_->of.emplace(entity, number); });
    return number;
}

int DEBUG_LIST::count() const {
    return static_cast<int>(numbers_->of.size());
}

struct VoidVoidMap::table {
    std::unordered_map<const void*, void*> values;
};

VoidVoidMap::VoidVoidMap()
    : table_(tavi_internal::storage_checked("VoidVoidMap", [] { return new table; })) {}

VoidVoidMap::~VoidVoidMap() {
    delete table_;
}

void* VoidVoidMap::get(const void* key) const {
    const auto found = table_->values.find(key);
    return found == table_->values.end() ? nullptr : found->second;
}

void VoidVoidMap::set(const void* key, void* value) {
    tavi_internal::storage_checked("VoidVoidMap::set", [&] { table_->values[key] = value; });
}

debug_map::~debug_map() {
    clear();
}

void debug_map::put(const void* key, DEBUG_LIST* list) {
    DEBUG_LIST* earlier = static_cast<DEBUG_LIST*>(get(key));
    set(key, list);
    if (earlier != list) {
        delete earlier;
    }
}

DEBUG_LIST* debug_map::list_for(const void* key, const char* name, int flag) {
    auto* list = static_cast<DEBUG_LIST*>(get(key));
    if (list == nullptr && flag != 0) {
        // Held here until the map owns it, so that a map that cannot take it does not leak it.
        std::unique_ptr<DEBUG_LIST> made(new (TAVI_MEM_PERMANENT, "debug", __LINE__, &file_slot)
                                             DEBUG_LIST(name));
        put(key, made.get());
        list = made.release();
    }
    return list;
}

void debug_map::clear() {
    // The map is emptied before any list goes, so that it never names a deleted list.
    std::unordered_map<const void*, void*> lists;
    std::swap(lists, table_->values);
    for (const auto& entry : lists) {
        delete static_cast<DEBUG_LIST*>(entry.second);
    }
}

debug_map* debug_map_holder::address() {
    if (current_debug_map == nullptr) {
        current_debug_map =
            tavi_internal::storage_checked("debug_map", [] { return new debug_map; });
    }
    return current_debug_map;
}

debug_map_holder dmap;

void tavi_test::clear_debug_map() {
    dmap.address()->clear();
}
