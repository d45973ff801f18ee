// A buffered save file open for writing over a C stream, in the text or the binary encoding.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

#include "tavi_savefile.h"

namespace tavi_internal {

// Values gather in a buffer and reach the stream when it fills, before a large array, or on
// flush(). No destructor drains it, so flush() must be called after the last value.
class file_writer : public SaveFileWriter {
  public:
    file_writer(FILE* stream, TaviFileMode mode);

    TaviFileMode mode() const override { return mode_; }
    void write_int(int value) override;
    void write_real(double value) override;
    void write_id(const char* id) override;
    void write_ints(const int* values, long long count) override;
    void write_reals(const double* values, long long count) override;
    void end_line() override;
    void flush() override;
    std::string position() const override;

  private:
    template <typename T>
    void write_text_number(T value);
    template <typename T>
    void write_array(const T* values, long long count);
    void append(const void* bytes, std::size_t length);
    void drain();
    // Bypasses the buffer: drain() must come first if values are waiting.
    void put(const void* bytes, std::size_t length);

    FILE* stream_;
    TaviFileMode mode_;
    std::unique_ptr<char[]> buffer_;
    // Bytes waiting in the buffer, from 0 to its size.
    std::size_t used_ = 0;
    // Bytes handed to the stream by this writer, not the stream's own offset.
    long long written_ = 0;
};

}  // namespace tavi_internal
