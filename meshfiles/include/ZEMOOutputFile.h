// The atomic output of the mesh-file libraries and the tool: a file that appears under its name
// whole or not at all.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "ZEMOMeshFilesCore.h"

namespace meshfiles {

// An output that appears under its name whole or not at all.
//
// For a regular file (new or existing) the content goes to an unnamed temporary file in the
// destination's directory (O_TMPFILE). commit() links a new file in under its name; over an
// existing one it links it in under a hidden temporary name ".NAME.partial-XXXXXXXX" and renames
// that over the file (link cannot replace), so only a SIGKILL in that instant leaves the hidden
// name behind. Until commit() nothing exists under any name, so no failure or signal, SIGKILL
// included, leaves anything behind. Where /proc is not mounted the link needs the privilege of
// linking a descriptor (AT_EMPTY_PATH); without it commit() fails. Where the file system refuses
// unnamed files, a named temporary ".NAME.partial-XXXXXX" beside the destination is used instead
// and renamed by commit(); remove_pending_temporaries() removes those from a signal handler.
// A writer holds a lock (flock) on its temporary until it is in place or gone, and the next
// write of the same destination removes the temporaries that killed writers left: those whose
// lock is free (a named one only once it has been still for ten seconds, as its writer takes the
// lock a moment after making it).
//
// While the content is written, a thread of the object asks the system every few milliseconds to
// start writing what it holds of the file to the disk (POSIX, regular files), so that the disk's
// work goes on beside the writer's and commit()'s sync waits only for what came last.
//
// A symbolic link is followed: its target is replaced and the link stays. A FIFO or a character
// device is written straight, as cp would (what was written stays written). A directory, or any
// other kind of file, is refused.
// The new file gets the usual permissions (0666 less the umask); an existing one keeps its mode.
//
// On Windows, which has no unnamed files, the content goes to ".NAME.partial-XXXXXXXX" beside the
// destination, marked for deletion from the moment it is made, so that the system removes it
// however the process ends; commit() clears the mark and renames the open file over the
// destination in one step. Only a kill between those two calls leaves the temporary behind, and
// the next OutputFile of the same destination removes it (a temporary that a running writer holds
// open stays). Names are read in the process's code page, as fopen reads them. A link is followed
// to its target; a named pipe ("\\.\pipe\...") or a character device (NUL, CON) is written
// straight. An existing file keeps its hidden, system and archive attributes.
//
// Errors: file_error naming the destination and the reason. Ownership: the object owns its stream.
// Not copyable. Threads: one object per thread; remove_pending_temporaries is async-signal-safe.
class ZEMO_MESH_FILES_CORE_API OutputFile {
  public:
    explicit OutputFile(const std::string& destination);
    // Abandons an output that was not committed: the temporary disappears, the destination keeps
    // what it held.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& destination() const { return destination_; }
    // True when the destination is a FIFO or a device, written straight.
    bool writes_straight() const { return straight_; }
    // The stream to write to, owned by this object; null after commit().
    std::FILE* stream() const { return stream_; }

    // Flushes and syncs the content, then puts it in place under the destination's name. A failure
    // (a full disk included) throws file_error and leaves the destination as it was.
    void commit();

    // Unlinks every named temporary not yet committed. Only these fallback files need it; for use
    // in a signal handler before the signal's default action.
    static void remove_pending_temporaries() noexcept;

  private:
    class Writeback;
    struct StopWriteback {
        void operator()(Writeback* writeback) const noexcept;
    };

    void open_temporary(const std::string& directory);
    void start_writeback() noexcept;
    void abandon() noexcept;

    std::string destination_;  // as given
    std::string target_;       // the file that commit() replaces (a symbolic link's target)
    std::string temporary_;    // the named fallback temporary, empty for an unnamed one
    std::FILE* stream_ = nullptr;
    int mode_ = -1;  // the replaced file's permissions, -1 for a new file
    bool straight_ = false;
    int pending_slot_ = -1;
    std::unique_ptr<Writeback, StopWriteback> writeback_;
};

}  // namespace meshfiles
