// Binary mode for the length of a save or restore, on systems that have text streams.
#include "stream_mode.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace tavi_internal {

#if defined(_WIN32)

namespace {

// Hands what the stream buffered, either way, to its descriptor or back to the file, so that the
// mode changes under an empty buffer: a seek to where the stream stands does both, and a stream
// that cannot seek can only have been written to.
void settle(FILE* stream) {
    const long long at = _ftelli64(stream);
    if (at < 0 || _fseeki64(stream, at, SEEK_SET) != 0) {
        std::fflush(stream);
    }
}

}  // namespace

binary_stream_scope::binary_stream_scope(FILE* stream, bool binary) {
    if (!binary || stream == nullptr) {
        return;
    }
    const int descriptor = _fileno(stream);
    if (descriptor < 0) {
        return;
    }
    settle(stream);
    const int previous = _setmode(descriptor, _O_BINARY);
    if (previous == -1 || previous == _O_BINARY) {
        return;
    }
    stream_ = stream;
    descriptor_ = descriptor;
    previous_mode_ = previous;
}

binary_stream_scope::~binary_stream_scope() {
    if (stream_ == nullptr) {
        return;
    }
    settle(stream_);
    _setmode(descriptor_, previous_mode_);
}

#else

binary_stream_scope::binary_stream_scope(FILE*, bool) {}

binary_stream_scope::~binary_stream_scope() = default;

#endif

}  // namespace tavi_internal
