// Collects what is printed to a stream, for tests of debug output.
#pragma once

#include <cstdio>
#include <string>

#include "tavi_test_support.h"

// Collects what is printed to its stream: a temporary file, as not every C runtime has memory
// streams.
class captured_output {
  public:
    captured_output() : stream_(tavi_test::temporary_file()) {}
    ~captured_output() { std::fclose(stream_); }
    captured_output(const captured_output&) = delete;
    captured_output& operator=(const captured_output&) = delete;
    FILE* stream() const { return stream_; }
    // Everything printed so far; printing goes on after it.
    std::string text() {
        std::fflush(stream_);
        const long end = std::ftell(stream_);
        std::string printed(end > 0 ? static_cast<std::size_t>(end) : 0, '\0');
        std::rewind(stream_);
        printed.resize(std::fread(&printed[0], 1, printed.size(), stream_));
        std::fseek(stream_, end, SEEK_SET);
        return printed;
    }

  private:
    FILE* stream_;
};
