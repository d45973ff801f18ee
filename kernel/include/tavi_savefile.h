// Save-file input and output. The kernel's save and restore services open a save file and make it
// the current file; the record functions below then write to it or read from it. Passing a null
// FileInterface means the current file.
//
// The file's layout and its two encodings, text and binary, are described in the kernel's README
// ("Save files"). Every read is checked: an end of file, a malformed number or an oversized
// identifier raises the kernel's "save file corrupt" error, whose text says what was expected and
// where.
#pragma once

#include <cstdio>
#include <string>

#include "tavi_export.h"

class ENTITY;
class ENTITY_LIST;

// Identifiers in save files are at most this many bytes long.
constexpr int TAVI_MAX_ID_LENGTH = 64;

enum TaviFileMode { TAVI_FILE_BINARY = 0, TAVI_FILE_TEXT = 1 };

class SaveFileWriter;
class SaveFileReader;

// What every save file has: its encoding and, for error texts, where it stands. A file is open
// either for writing or for reading; writer() and reader() give that side, and null for the
// other.
class VORTAVIDS_API FileInterface {
  public:
    virtual ~FileInterface();
    virtual TaviFileMode mode() const = 0;
    // Where the next read or write starts, for error texts: "byte N" or "line L, column C".
    virtual std::string position() const = 0;
    virtual SaveFileWriter* writer();
    virtual SaveFileReader* reader();
};

// A save file open for writing.
class VORTAVIDS_API SaveFileWriter : public FileInterface {
  public:
    SaveFileWriter* writer() override;

    virtual void write_int(int value) = 0;
    virtual void write_real(double value) = 0;
    virtual void write_id(const char* id) = 0;
    virtual void write_ints(const int* values, long long count) = 0;
    virtual void write_reals(const double* values, long long count) = 0;
    virtual void end_line() = 0;
    // Writes out what is buffered; raises the kernel's I/O error when the file refuses it.
    virtual void flush() = 0;
};

// A save file open for reading.
class VORTAVIDS_API SaveFileReader : public FileInterface {
  public:
    SaveFileReader* reader() override;

    virtual int read_int() = 0;
    virtual double read_real() = 0;
    virtual std::string read_id() = 0;
    virtual void read_ints(int* values, long long count) = 0;
    virtual void read_reals(double* values, long long count) = 0;
    // Raises the corrupt-file error unless the rest of the file can still hold `reals` reals and
    // `ints` integers; callers ask before they size an allocation from a count read off the file.
    virtual void require_room(long long reals, long long ints) = 0;
};

// A buffered save file over a C stream, for writing or for reading; the caller deletes it, and
// closes the stream itself. A reader of a seekable stream knows how many bytes remain.
VORTAVIDS_API SaveFileWriter* tavi_open_writer(FILE* stream, TaviFileMode mode);
VORTAVIDS_API SaveFileReader* tavi_open_reader(FILE* stream, TaviFileMode mode);

// The current file; null when none is open. set_current_file returns the one it replaces.
VORTAVIDS_API FileInterface* current_file();
VORTAVIDS_API FileInterface* set_current_file(FileInterface* file);

// Makes `file` the current file for the life of the scope and puts back the previous one.
class current_file_scope {
  public:
    explicit current_file_scope(FileInterface* file) : previous_(set_current_file(file)) {}
    ~current_file_scope() { set_current_file(previous_); }
    current_file_scope(const current_file_scope&) = delete;
    current_file_scope& operator=(const current_file_scope&) = delete;

  private:
    FileInterface* previous_;
};

// The record functions. With a null `file` they use the current file, and raise the kernel's
// "no current save file" error when there is none.
VORTAVIDS_API void write_id_level(const char* id, int level, FileInterface* file = nullptr);
VORTAVIDS_API void write_int(int value, FileInterface* file = nullptr);
VORTAVIDS_API void write_real(double value, FileInterface* file = nullptr);
VORTAVIDS_API void write_ints(const int* values, long long count, FileInterface* file = nullptr);
VORTAVIDS_API void write_reals(const double* values, long long count,
                               FileInterface* file = nullptr);
// Writes a reference to another entity as its index in `list` (-1 for null).
VORTAVIDS_API void write_ptr(const ENTITY* entity, ENTITY_LIST& list,
                             FileInterface* file = nullptr);

VORTAVIDS_API int read_int(FileInterface* file = nullptr);
VORTAVIDS_API double read_real(FileInterface* file = nullptr);
VORTAVIDS_API void read_ints(int* values, long long count, FileInterface* file = nullptr);
VORTAVIDS_API void read_reals(double* values, long long count, FileInterface* file = nullptr);
// Reads an identifier and its level, as write_id_level wrote them.
VORTAVIDS_API std::string read_id_level(int& level, FileInterface* file = nullptr);
// Reads a reference written by write_ptr. The result is not yet an entity: it is an index in
// disguise, checked against the number of records in the file, that fix_ptr turns into the entity
// once every record has been read.
VORTAVIDS_API ENTITY* read_ptr(FileInterface* file = nullptr);
VORTAVIDS_API void require_read_room(long long reals, long long ints,
                                     FileInterface* file = nullptr);
