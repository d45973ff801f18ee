// Helpers shared by the tests that write and read save files: a temporary file, writing with the
// record functions into one, reading one back, and the text of an error.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "VORTaviDs.h"
#include "tavi_test_support.h"

// A temporary file, closed at the end of the scope.
class temporary_file {
  public:
    temporary_file() : stream_(tavi_test::temporary_file()) {}
    explicit temporary_file(const std::string& bytes) : temporary_file() {
        std::fwrite(bytes.data(), 1, bytes.size(), stream_);
        std::rewind(stream_);
    }
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;
    ~temporary_file() { std::fclose(stream_); }
    FILE* get() const { return stream_; }

    // Everything written so far; leaves the file positioned at its start.
    std::string contents() const {
        std::fflush(stream_);
        std::rewind(stream_);
        std::string bytes;
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, stream_)) > 0;) {
            bytes.append(buffer, got);
        }
        std::rewind(stream_);
        return bytes;
    }

  private:
    FILE* stream_;
};

// What `write` puts into a save file of the given encoding, with that file current.
template <typename Write>
std::string written(TaviFileMode mode, Write write) {
    temporary_file file;
    {
        std::unique_ptr<SaveFileWriter> writer(tavi_open_writer(file.get(), mode));
        current_file_scope scope(writer.get());
        write();
        writer->flush();
    }
    return file.contents();
}

// Runs `read` with `bytes` as the current save file of the given encoding.
template <typename Read>
void read_back(TaviFileMode mode, const std::string& bytes, Read read) {
    temporary_file file(bytes);
    std::unique_ptr<FileInterface> reader(tavi_open_reader(file.get(), mode));
    current_file_scope scope(reader.get());
    read();
}

// The text of an error's information; empty when it has none.
// The double of these bits, and the bits of this double: values compared and made bit for bit.
inline double with_bits(std::uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline std::uint64_t bits_of(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline std::string error_text(const outcome& result) {
    return result.get_error_info() != nullptr ? result.get_error_info()->error_message() : "";
}

inline std::string error_text(const tavi_exception& error) {
    error_info_base* info = error.get_error_info();
    const error_info* details = base_to_err_info(info);
    return details != nullptr ? details->error_message() : "";
}
