// A C stream put in binary mode for the length of a scope, where the system distinguishes text
// streams (Windows: a stream opened with "w" turns every line feed into a carriage return and a
// line feed, which breaks a binary save). Elsewhere every stream is binary and this does nothing.
#pragma once

#include <cstdio>

namespace tavi_internal {

class binary_stream_scope {
  public:
    // Puts `stream` in binary mode when `binary` holds and the stream has a descriptor; what was
    // buffered before is settled first, in the mode it was buffered in.
    binary_stream_scope(FILE* stream, bool binary);
    // Settles what was buffered in binary mode, then puts the earlier mode back.
    ~binary_stream_scope();
    binary_stream_scope(const binary_stream_scope&) = delete;
    binary_stream_scope& operator=(const binary_stream_scope&) = delete;

#if defined(_WIN32)
  private:
    FILE* stream_ = nullptr;
    int descriptor_ = -1;
    int previous_mode_ = 0;
#endif
};

}  // namespace tavi_internal
