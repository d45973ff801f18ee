// Arrays of plain values that start as zeros, for the analysis's arrays of a value or a few per
// triangle or vertex. Large ones come straight from the system, advised onto huge pages where it
// has them: at tens of millions of triangles, faulting such arrays in one small page at a time
// on every run took a tenth of check, and the fresh memory is zero already.
#pragma once

#include <cstddef>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

namespace zeroed_memory {

// `bytes` of zeros, never null (std::bad_alloc when the system refuses); given back with
// release(pointer, bytes).
void* allocate(std::size_t bytes);
void release(void* memory, std::size_t bytes) noexcept;

}  // namespace zeroed_memory

template <typename T>
class ZeroedArray {
    static_assert(std::is_trivially_copyable<T>::value && std::is_trivially_destructible<T>::value,
                  "the values must be valid as zero bytes and need no destruction");

  public:
    ZeroedArray() = default;
    explicit ZeroedArray(std::size_t size)
        : values_(static_cast<T*>(zeroed_memory::allocate(bytes_for(size)))), size_(size) {}
    ~ZeroedArray() { zeroed_memory::release(values_, size_ * sizeof(T)); }
    ZeroedArray(ZeroedArray&& other) noexcept
        : values_(std::exchange(other.values_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    ZeroedArray& operator=(ZeroedArray&& other) noexcept {
        std::swap(values_, other.values_);
        std::swap(size_, other.size_);
        return *this;
    }
    ZeroedArray(const ZeroedArray&) = delete;
    ZeroedArray& operator=(const ZeroedArray&) = delete;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* data() { return values_; }
    const T* data() const { return values_; }
    T& operator[](std::size_t index) { return values_[index]; }
    const T& operator[](std::size_t index) const { return values_[index]; }
    T* begin() { return values_; }
    T* end() { return values_ + size_; }
    const T* begin() const { return values_; }
    const T* end() const { return values_ + size_; }

  private:
    static std::size_t bytes_for(std::size_t size) {
        if (size > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
            throw std::bad_alloc();
        }
        return size * sizeof(T);
    }

    T* values_ = nullptr;
    std::size_t size_ = 0;
};
