// A buffered save file open for reading over a C stream: its bytes, the text tokens over them,
// and the binary encoding.
#pragma once

#include <cstdio>
#include <string>

#include "byte_source.h"
#include "tavi_savefile.h"
#include "token_reader.h"

namespace tavi_internal {

class file_reader : public SaveFileReader {
  public:
    // `first_id`, when given, is the identifier that what is read begins with: a stream that
    // cannot seek is copied whole only when its first bytes could begin with it.
    file_reader(FILE* stream, TaviFileMode mode, const char* first_id = nullptr);

    TaviFileMode mode() const override { return mode_; }
    int read_int() override;
    double read_real() override;
    std::string read_id() override;
    void read_ints(int* values, long long count) override;
    void read_reals(double* values, long long count) override;
    void require_room(long long reals, long long ints) override;
    std::string position() const override;
    // Consumes the rest of the line the last value stands on, its end included, in text (the
    // writer ends each record's line so); nothing in binary.
    void finish_line();

  private:
    template <typename T>
    void read_array(T* values, long long count);
    std::string read_binary_id();

    TaviFileMode mode_;
    byte_source bytes_;
    token_reader tokens_;
};

}  // namespace tavi_internal
