// Collects what is printed to a stream, for tests of debug output.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

// Collects what is printed to its stream.
class captured_output {
  public:
    captured_output() : stream_(open_memstream(&buffer_, &size_)) {}
    ~captured_output() {
        std::fclose(stream_);
        std::free(buffer_);
    }
    captured_output(const captured_output&) = delete;
    captured_output& operator=(const captured_output&) = delete;
    FILE* stream() const { return stream_; }
    std::string text() {
        std::fflush(stream_);
        return std::string(buffer_, size_);
    }

  private:
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    FILE* stream_;
};
