// Outputs that appear whole or not at all. The content is written to a temporary file in the
// destination's directory (so that the final rename stays on one file system) and renamed over the
// destination only by commit(). A file that is never committed is removed by the destructor, and
// by remove_pending_temporaries() from a signal handler.
#pragma once

#include <cstdio>
#include <string>

class OutputFile {
  public:
    // Creates the temporary file beside `destination`; raises fail_work when it cannot.
    explicit OutputFile(const std::string& destination);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& destination() const { return destination_; }
    // A stream on the temporary file, owned by this object (closed by commit or the destructor).
    FILE* stream();

    // Flushes and closes the stream, then renames the temporary file over the destination. Raises
    // fail_work (removing the temporary file) when any of that fails.
    void commit();

    // Unlinks every temporary file not yet committed; async-signal-safe, for a signal handler.
    static void remove_pending_temporaries() noexcept;

  private:
    void discard();

    std::string destination_;
    std::string temporary_;
    FILE* stream_;
    bool committed_;
};

// The size of a file in bytes, or -1 when it cannot be found.
long long file_size(const std::string& path);
