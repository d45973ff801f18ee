// The counting stream of model files on Windows, whose C runtime makes no stream of a program's
// own functions: the model goes through an ordinary stream on the file, and a thread of this
// object reads the position of the file's handle, ten times a second, for the progress bar.
#pragma once

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <new>
#include <thread>

#include "progress.h"

class CountedStream {
  public:
    // Reads the file open as `descriptor`, which the stream owns from here on.
    CountedStream(int descriptor, Progress& progress, std::uint64_t total)
        : progress_(progress), total_(total), owned_(true) {
        stream_ = _fdopen(descriptor, "rb");
        if (stream_ == nullptr) {
            _close(descriptor);
            throw std::bad_alloc();
        }
        start();
    }
    // Writes into `destination`, which stays its owner's.
    CountedStream(FILE* destination, Progress& progress, std::uint64_t expected)
        : progress_(progress), total_(expected), owned_(false), stream_(destination) {
        start();
    }
    ~CountedStream() {
        stop();
        if (owned_ && stream_ != nullptr) {
            std::fclose(stream_);
        }
    }
    CountedStream(const CountedStream&) = delete;
    CountedStream& operator=(const CountedStream&) = delete;

    FILE* stream() const { return stream_; }

    // Flushes what is buffered (and closes a stream of its own); false (errno set) when that
    // fails. Once all is written, the last report is the bytes written of as many.
    bool close() {
        stop();
        FILE* stream = stream_;
        const bool flushed = std::fflush(stream) == 0;
        const int flush_error = errno;
        const std::uint64_t position = position_of_handle();
        bool closed = true;
        if (owned_) {
            stream_ = nullptr;
            closed = std::fclose(stream) == 0;
        }
        if (!flushed) {
            errno = flush_error;
            return false;
        }
        progress_.update(position, position);
        return closed;
    }

    // All there was to read has been read.
    void reached_end() {
        stop();
        const std::uint64_t position = position_of_handle();
        progress_.update(position, position);
    }

  private:
    static constexpr std::size_t kStreamBuffer = 1 << 20;
    static constexpr auto kInterval = std::chrono::milliseconds(100);

    // A buffer of the stream's own, large enough that the file sees few calls; the C runtime frees
    // it with the stream.
    void start() {
        setvbuf(stream_, nullptr, _IOFBF, kStreamBuffer);
        handle_ = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream_)));
        watcher_ = std::thread([this] { watch(); });
    }

    void stop() {
        if (!watcher_.joinable()) {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        watcher_.join();
    }

    // The handle's position is what the file has been given or has handed out, ahead of the
    // stream by at most its buffer.
    std::uint64_t position_of_handle() const {
        LARGE_INTEGER position{};
        const LARGE_INTEGER none{};
        if (!SetFilePointerEx(handle_, none, &position, FILE_CURRENT)) {
            return 0;
        }
        return static_cast<std::uint64_t>(position.QuadPart);
    }

    // A total of 0 is not known and stays so; one that was expected too small grows.
    void watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        do {
            const std::uint64_t position = position_of_handle();
            if (total_ != 0 && position > total_) {
                total_ = position + position / 8;
            }
            progress_.update(position, total_);
        } while (!wake_.wait_for(lock, kInterval, [this] { return stopping_; }));
    }

    Progress& progress_;
    std::uint64_t total_;
    const bool owned_;
    FILE* stream_ = nullptr;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    std::mutex mutex_;  // guards stopping_
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread watcher_;
};
