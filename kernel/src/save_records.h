// The current save file of each thread and what the record functions need of it: its writing or
// reading side, and the number of records that a reference read from it may name.
#pragma once

class FileInterface;
class SaveFileReader;
class SaveFileWriter;

namespace tavi_internal {

// The writing or reading side of `file` (null: the current file); the argument error when the file
// is open the other way, the no-current-file error when there is none.
SaveFileWriter& writer_of(FileInterface* file);
SaveFileReader& reader_of(FileInterface* file);

// What a save or restore makes current on its thread while it runs: its file, and the number of
// records in it, which bounds the references read_ptr accepts (0 until the header is read).
struct current_save {
    FileInterface* file = nullptr;
    int records = 0;
};

// Makes `save` current and returns what it replaces, for the caller to put back.
current_save exchange_current_save(current_save save);
// Sets the number of records of the current save.
void set_current_records(int records);

}  // namespace tavi_internal
