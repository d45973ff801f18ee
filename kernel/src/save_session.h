// The save or restore in progress, and the framing of the file it writes or reads: the header,
// each record's index, type chain and end, and the end marker (the layout is described in the
// kernel's README, "Save files").
//
// A session holds, for one save or restore, the stream's encoder or decoder, the record being
// written or the number of records being read, and the pointer table of the records read so far.
// While it exists its file is the current file of its thread, the one every record call given a
// null FileInterface uses; a session started inside another (a save to a second stream) is current
// until it ends, and leaves the other's state alone.
#pragma once

#include <memory>
#include <vector>

#include "file_reader.h"
#include "save_records.h"
#include "tavi_savefile.h"

class ENTITY;
class ENTITY_LIST;

namespace tavi_internal {

// The identifiers that frame an entity's record: the entity level's own, which ends the record's
// type chain, and the record's end.
constexpr const char* entity_id = "entity";
constexpr const char* record_end_id = "#";

class save_session {
  public:
    // Takes `file` over and makes it the current file.
    explicit save_session(std::unique_ptr<FileInterface> file);
    // A restore's session: the end marker is read with the end of its line, so that the stream is
    // left right after the save.
    explicit save_session(std::unique_ptr<file_reader> file);
    ~save_session();
    save_session(const save_session&) = delete;
    save_session& operator=(const save_session&) = delete;

    FileInterface& file() { return *file_; }

    // Saving: the header, each listed entity's record, the end marker (which flushes the file).
    void write_header(int records);
    void write_record(const ENTITY& entity, int index, ENTITY_LIST& list);
    void write_end();

    // Restoring: the header (it gives the number of records that follow), each record as a new
    // entity, kept in the pointer table, and the end marker.
    int read_header();
    ENTITY* read_record(int position);
    void read_end();
    // The entities read, in file order: references read off the file index this table.
    std::vector<ENTITY*>& records() { return table_; }

    // The innermost session of this thread, or null.
    static save_session* current();
    int record_being_written() const { return record_; }

  private:
    std::unique_ptr<FileInterface> file_;
    int record_ = 0;
    std::vector<ENTITY*> table_;
    file_reader* save_reader_ = nullptr;
    save_session* outer_;
    current_save outer_save_;
};

// A reader of a whole save file: a stream that cannot seek is copied for it only when it begins
// as a save file does.
std::unique_ptr<file_reader> open_save_reader(FILE* stream, TaviFileMode mode);

// The framing that ENTITY's record functions ask for: the index of the record being written (0
// outside a save), and the record's end, written to the current file.
int record_being_written();
void write_record_end(const char* caller);

// Implemented in entity.cpp, where ENTITY's protected members are reachable: a new plain ENTITY
// read from the current file.
ENTITY* restore_plain_entity();

}  // namespace tavi_internal
