// The record functions and the current file they reach: every value, identifier and reference
// that an entity writes or reads passes here, through its fault point, to the file's writer or
// reader.
#include "save_records.h"

#include <cstdint>
#include <string>

#include "tavi_errors.h"
#include "tavi_internal.h"
#include "tavi_list.h"
#include "tavi_savefile.h"

namespace {

// Per thread: a save or restore belongs to the thread that runs it.
thread_local tavi_internal::current_save current;

// A file passed in wins over the thread's current one, so record calls that name their file work
// with no save in progress. Only a null falls back to the current file, and raises when there is
// none.
FileInterface& resolve(FileInterface* file) {
    if (file != nullptr) {
        return *file;
    }
    if (current.file == nullptr) {
        sys_error_text(vortavids_kernel_errmod.message_code(TAVI_NO_CURRENT_FILE),
                       "no save file is open for reading or writing");
    }
    return *current.file;
}

}  // namespace

namespace tavi_internal {

// Finds the side by a virtual call, not a cast: FileInterface answers null for both sides, and
// SaveFileWriter and SaveFileReader each override their own to return this.
SaveFileWriter& writer_of(FileInterface* file) {
    SaveFileWriter* writer = resolve(file).writer();
    if (writer == nullptr) {
        raise_argument_error("the save file is open for reading");
    }
    return *writer;
}

SaveFileReader& reader_of(FileInterface* file) {
    SaveFileReader* reader = resolve(file).reader();
    if (reader == nullptr) {
        raise_argument_error("the save file is open for writing");
    }
    return *reader;
}

// Swaps the file and its record count together, so that putting back an outer save also restores
// the bound read_ptr applies to it.
current_save exchange_current_save(current_save save) {
    const current_save previous = current;
    current = save;
    return previous;
}

void set_current_records(int records) {
    current.records = records;
}

}  // namespace tavi_internal

FileInterface::~FileInterface() = default;

SaveFileWriter* FileInterface::writer() {
    return nullptr;
}

SaveFileReader* FileInterface::reader() {
    return nullptr;
}

SaveFileWriter* SaveFileWriter::writer() {
    return this;
}

SaveFileReader* SaveFileReader::reader() {
    return this;
}

FileInterface* current_file() {
    return current.file;
}

// Changes the file alone: the record count stays as the running session set it.
FileInterface* set_current_file(FileInterface* file) {
    FileInterface* previous = current.file;
    current.file = file;
    return previous;
}

// The identifier and its level pass one fault point as a pair, ahead of any output. read_id_level
// takes them back in this same order.
void write_id_level(const char* id, int level, FileInterface* file) {
    tavi_internal::write_point();
    SaveFileWriter& to = tavi_internal::writer_of(file);
    to.write_id(id);
    to.write_int(level);
}

void write_int(int value, FileInterface* file) {
    tavi_internal::write_point();
    tavi_internal::writer_of(file).write_int(value);
}

void write_real(double value, FileInterface* file) {
    tavi_internal::write_point();
    tavi_internal::writer_of(file).write_real(value);
}

// The whole array passes a single fault point, whatever its length. The count is not part of the
// call's output: read_ints is told by its caller how many values to expect.
void write_ints(const int* values, long long count, FileInterface* file) {
    tavi_internal::write_point();
    tavi_internal::writer_of(file).write_ints(values, count);
}

void write_reals(const double* values, long long count, FileInterface* file) {
    tavi_internal::write_point();
    tavi_internal::writer_of(file).write_reals(values, count);
}

// A reference is the entity's position in the list, which is also its record's index because
// api_save_entities writes records in list order: the third entity is written as 2, and null as
// -1.
void write_ptr(const ENTITY* entity, ENTITY_LIST& list, FileInterface* file) {
    write_int(entity != nullptr ? list.lookup(entity) : -1, file);
}

int read_int(FileInterface* file) {
    tavi_internal::read_point();
    return tavi_internal::reader_of(file).read_int();
}

double read_real(FileInterface* file) {
    tavi_internal::read_point();
    return tavi_internal::reader_of(file).read_real();
}

void read_ints(int* values, long long count, FileInterface* file) {
    tavi_internal::read_point();
    tavi_internal::reader_of(file).read_ints(values, count);
}

void read_reals(double* values, long long count, FileInterface* file) {
    tavi_internal::read_point();
    tavi_internal::reader_of(file).read_reals(values, count);
}

std::string read_id_level(int& level, FileInterface* file) {
    tavi_internal::read_point();
    SaveFileReader& from = tavi_internal::reader_of(file);
    std::string id = from.read_id();
    level = from.read_int();
    return id;
}

ENTITY* read_ptr(FileInterface* file) {
    const int index = read_int(file);
    if (index == -1) {
        return nullptr;
    }
    const int records = current.records;
    // With 3 records, 0 to 2 pass. A reference may name a record that comes later in the file, so
    // the bound is the header's count and not the number read so far.
    if (index < 0 || index >= records) {
        tavi_internal::raise_corrupt_file(
            "expected a reference to one of the " + std::to_string(records) +
            " records of the file, found index " + std::to_string(index) + " before " +
            resolve(file).position());
    }
    // Not a real address: the index travels in the pointer, raised by one so that record 0 becomes
    // 1 and stays distinct from null. It must not be dereferenced before fix_pointers has run with
    // the table of restored entities, after the last record.
    return reinterpret_cast<ENTITY*>(static_cast<std::intptr_t>(index) + 1);
}

// Reads no value, hence no fault point. Called before arrays are sized from counts in the file, it
// refuses a corrupt count before storage is asked for.
void require_read_room(long long reals, long long ints, FileInterface* file) {
    tavi_internal::reader_of(file).require_room(reals, ints);
}
