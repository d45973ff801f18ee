// Merging binary STL corners by their bits without a table of the whole file: the corners are
// spread over buckets by a hash of their bits, each bucket is merged in a small table that stays
// in the cache, and the vertices are numbered by where their first corners come in the file. No
// step visits the corners in an order the file chooses, so a file whose triangles come in random
// order costs what a sorted one does. The corners are read from the file by each step that needs
// them (from the page cache, by several threads at once) rather than held: what is held is the
// index array being built, a bit per corner, and the corners of one group of buckets at a time.
#include "corner_merge.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "file_threads.h"
#include "numbers.h"

namespace meshfiles::detail {

namespace {

constexpr std::uint64_t kHeaderBytes = 84;
constexpr std::uint64_t kRecordBytes = 50;
constexpr std::uint32_t kBlockTriangles = ByteInput::kBufferBytes / kRecordBytes;
// A bucket of about this many corners has a table of a few tens of KiB.
constexpr std::uint64_t kCornersPerBucket = 2048;
constexpr int kMostBucketBits = 12;
// The corners of a group of buckets held at once: about the size of the mesh being built.
constexpr std::uint64_t kLeastGroupBytes = std::uint64_t(32) << 20;
constexpr std::uint64_t kGroupBytesPerTriangle = 24;

struct CornerBits {
    std::uint32_t xyz[3];
};

struct Entry {
    CornerBits bits;
    std::uint32_t corner;
};

std::uint32_t little_endian_32(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::uint64_t hash_of(const CornerBits& corner) {
    std::uint64_t h =
        static_cast<std::uint64_t>(corner.xyz[0]) | static_cast<std::uint64_t>(corner.xyz[1]) << 32;
    h ^= static_cast<std::uint64_t>(corner.xyz[2]) * 0x9e3779b97f4a7c15ull;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

bool same_bits(const CornerBits& first, const CornerBits& second) {
    return std::memcmp(&first, &second, sizeof first) == 0;
}

// The merge of one file's corners; run() does it all.
class CornerMerge {
  public:
    CornerMerge(ByteInput& input, std::uint32_t triangles, int threads)
        : input_(input),
          triangles_(triangles),
          corners_(3 * static_cast<std::uint64_t>(triangles)),
          parts_(static_cast<int>(
              std::clamp<std::uint64_t>((triangles + kBlockTriangles - 1) / kBlockTriangles, 1,
                                        static_cast<std::uint64_t>(std::max(threads, 1))))) {
        while (bucket_bits_ < kMostBucketBits && (corners_ >> bucket_bits_) > kCornersPerBucket) {
            ++bucket_bits_;
        }
        buckets_ = std::size_t(1) << bucket_bits_;
    }

    long long run(MeshBuilder& mesh) {
        count_buckets();
        for (std::size_t first = 0; first < buckets_;) {
            const std::size_t end = end_of_group(first);
            merge_group(first, end);
            first = end;
        }
        const long long vertices = mark_first_corners();
        mesh.check_count(vertices, "vertices");
        std::vector<double> coordinates(3 * static_cast<std::size_t>(vertices));
        number_vertices(coordinates);
        mesh.adopt(std::move(coordinates), std::move(indices_));
        long long attributes = 0;
        for (long long count : attributes_) {
            attributes += count;
        }
        return attributes;
    }

  private:
    std::uint32_t first_triangle(int part) const {
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(triangles_) * part / parts_);
    }

    std::size_t bucket_of(std::uint64_t hash) const {
        return bucket_bits_ == 0 ? 0 : static_cast<std::size_t>(hash >> (64 - bucket_bits_));
    }

    // Calls visit(corner, bits, record) for every corner of the part's triangles, in file order.
    template <typename Visit>
    void for_each_corner(int part, Visit visit) const {
        std::vector<unsigned char> buffer(kBlockTriangles * kRecordBytes);
        const std::uint32_t end = first_triangle(part + 1);
        for (std::uint32_t first = first_triangle(part); first < end;) {
            const std::uint32_t count = std::min(kBlockTriangles, end - first);
            input_.read_at(kHeaderBytes + kRecordBytes * first, buffer.data(), count * kRecordBytes,
                           "a triangle");
            for (std::uint32_t triangle = 0; triangle < count; ++triangle) {
                const unsigned char* record = buffer.data() + triangle * kRecordBytes;
                for (int corner = 0; corner < 3; ++corner) {
                    CornerBits bits;
                    for (int axis = 0; axis < 3; ++axis) {
                        bits.xyz[axis] = little_endian_32(record + 12 + 12 * corner + 4 * axis);
                    }
                    visit(3 * (first + triangle) + static_cast<std::uint32_t>(corner), bits,
                          record);
                }
            }
            first += count;
        }
    }

    void pass_done() {
        ++passes_done_;
        // The file is read once to count, once for each group and once to number.
        const std::uint64_t passes = 2 + groups_expected_;
        input_.report_progress(input_.size() * std::min(passes_done_, passes) / passes);
    }

    // How many corners of each part fall in each bucket, and the attribute bytes.
    void count_buckets() {
        counts_.assign(static_cast<std::size_t>(parts_), std::vector<std::uint64_t>(buckets_));
        attributes_.assign(static_cast<std::size_t>(parts_), 0);
        run_on_threads(parts_, [this](int part) {
            std::vector<std::uint64_t>& counts = counts_[static_cast<std::size_t>(part)];
            long long& attributes = attributes_[static_cast<std::size_t>(part)];
            for_each_corner(part, [&](std::uint32_t corner, const CornerBits& bits,
                                      const unsigned char* record) {
                ++counts[bucket_of(hash_of(bits))];
                if (corner % 3 == 0) {
                    attributes += (record[48] | record[49]) != 0;
                }
            });
        });
        bucket_totals_.assign(buckets_, 0);
        std::uint64_t largest_group = 0;
        for (std::size_t bucket = 0; bucket < buckets_; ++bucket) {
            for (const std::vector<std::uint64_t>& counts : counts_) {
                bucket_totals_[bucket] += counts[bucket];
            }
        }
        group_limit_ =
            std::max(kLeastGroupBytes, kGroupBytesPerTriangle * triangles_) / sizeof(Entry);
        for (std::size_t first = 0; first < buckets_;) {
            const std::size_t end = end_of_group(first);
            ++groups_expected_;
            std::uint64_t held = 0;
            for (; first < end; ++first) {
                held += bucket_totals_[first];
            }
            largest_group = std::max(largest_group, held);
        }
        entries_.reset(new Entry[std::max<std::uint64_t>(largest_group, 1)]);
        indices_.resize(corners_);
        pass_done();
    }

    // The end of the group of buckets from `first`: as many as fit the group limit, at least one.
    std::size_t end_of_group(std::size_t first) const {
        std::uint64_t held = bucket_totals_[first];
        std::size_t end = first + 1;
        while (end < buckets_ && held + bucket_totals_[end] <= group_limit_) {
            held += bucket_totals_[end++];
        }
        return end;
    }

    // Gathers the corners of buckets [first, end), bucket by bucket and in file order within each,
    // and merges each bucket: every corner's index is set to the first corner of its bits.
    void merge_group(std::size_t first, std::size_t end) {
        std::vector<std::vector<std::uint64_t>> next(static_cast<std::size_t>(parts_),
                                                     std::vector<std::uint64_t>(end - first));
        std::vector<std::uint64_t> bucket_begin(end - first + 1);
        std::uint64_t held = 0;
        for (std::size_t bucket = first; bucket < end; ++bucket) {
            bucket_begin[bucket - first] = held;
            for (int part = 0; part < parts_; ++part) {
                next[static_cast<std::size_t>(part)][bucket - first] = held;
                held += counts_[static_cast<std::size_t>(part)][bucket];
            }
        }
        bucket_begin[end - first] = held;
        run_on_threads(parts_, [&](int part) {
            std::vector<std::uint64_t>& place = next[static_cast<std::size_t>(part)];
            for_each_corner(
                part, [&](std::uint32_t corner, const CornerBits& bits, const unsigned char*) {
                    const std::size_t bucket = bucket_of(hash_of(bits));
                    if (bucket >= first && bucket < end) {
                        entries_[place[bucket - first]++] = {bits, corner};
                    }
                });
        });
        pass_done();
        std::atomic<std::size_t> next_bucket{first};
        run_on_threads(parts_, [&](int) {
            std::vector<std::uint32_t> table;
            for (std::size_t bucket = next_bucket++; bucket < end; bucket = next_bucket++) {
                merge_bucket(entries_.get() + bucket_begin[bucket - first],
                             bucket_begin[bucket - first + 1] - bucket_begin[bucket - first],
                             table);
            }
        });
    }

    // Within one bucket the corners come in file order, so the first of each bits found is the
    // first in the file.
    void merge_bucket(const Entry* entries, std::uint64_t count,
                      std::vector<std::uint32_t>& table) {
        std::size_t size = 16;
        while (size < 2 * count) {
            size *= 2;
        }
        table.assign(size, 0);
        const std::size_t mask = size - 1;
        for (std::uint64_t at = 0; at < count; ++at) {
            const Entry& entry = entries[at];
            std::size_t slot = static_cast<std::size_t>(hash_of(entry.bits)) & mask;
            for (;;) {
                if (table[slot] == 0) {
                    table[slot] = static_cast<std::uint32_t>(at) + 1;
                    indices_[entry.corner] = static_cast<int>(entry.corner);
                    break;
                }
                const Entry& seen = entries[table[slot] - 1];
                if (same_bits(seen.bits, entry.bits)) {
                    indices_[entry.corner] = static_cast<int>(seen.corner);
                    break;
                }
                slot = (slot + 1) & mask;
            }
        }
    }

    // A bit for each corner that is the first of its bits, and how many come before each word of
    // them: the vertex numbers. Returns the number of vertices.
    long long mark_first_corners() {
        entries_.reset();
        const std::size_t words = static_cast<std::size_t>((corners_ + 63) / 64);
        first_bits_.assign(words, 0);
        firsts_before_.assign(words + 1, 0);
        run_on_threads(parts_, [&](int part) {
            const std::size_t begin = words * static_cast<std::size_t>(part) / parts_;
            const std::size_t end = words * static_cast<std::size_t>(part + 1) / parts_;
            for (std::size_t word = begin; word < end; ++word) {
                std::uint64_t bits = 0;
                const std::uint64_t last = std::min<std::uint64_t>(64, corners_ - 64 * word);
                for (std::uint64_t bit = 0; bit < last; ++bit) {
                    const std::uint64_t corner = 64 * word + bit;
                    bits |= static_cast<std::uint64_t>(indices_[corner] == static_cast<int>(corner))
                            << bit;
                }
                first_bits_[word] = bits;
            }
        });
        for (std::size_t word = 0; word < words; ++word) {
            firsts_before_[word + 1] =
                firsts_before_[word] +
                static_cast<std::uint64_t>(__builtin_popcountll(first_bits_[word]));
        }
        return static_cast<long long>(firsts_before_[words]);
    }

    int vertex_of_first(std::uint32_t corner) const {
        const std::size_t word = corner / 64;
        const std::uint64_t below = (std::uint64_t(1) << (corner % 64)) - 1;
        return static_cast<int>(
            firsts_before_[word] +
            static_cast<std::uint64_t>(__builtin_popcountll(first_bits_[word] & below)));
    }

    // Every index becomes its first corner's vertex number, and each first corner's floats, widened
    // bit for bit, its vertex's coordinates.
    void number_vertices(std::vector<double>& coordinates) {
        run_on_threads(parts_, [&](int part) {
            for_each_corner(
                part, [&](std::uint32_t corner, const CornerBits& bits, const unsigned char*) {
                    const std::uint32_t first = static_cast<std::uint32_t>(indices_[corner]);
                    const int vertex = vertex_of_first(first);
                    indices_[corner] = vertex;
                    if (first == corner) {
                        double* xyz = coordinates.data() + 3 * static_cast<std::size_t>(vertex);
                        for (int axis = 0; axis < 3; ++axis) {
                            xyz[axis] = float_bits_to_double(bits.xyz[axis]);
                        }
                    }
                });
        });
        pass_done();
    }

    ByteInput& input_;
    const std::uint32_t triangles_;
    const std::uint64_t corners_;
    const int parts_;
    int bucket_bits_ = 0;
    std::size_t buckets_ = 1;
    std::vector<std::vector<std::uint64_t>> counts_;  // [part][bucket]
    std::vector<std::uint64_t> bucket_totals_;
    std::uint64_t group_limit_ = 0;
    std::uint64_t groups_expected_ = 0;
    std::uint64_t passes_done_ = 0;
    std::unique_ptr<Entry[]> entries_;
    std::vector<int> indices_;
    std::vector<std::uint64_t> first_bits_;
    std::vector<std::uint64_t> firsts_before_;
    std::vector<long long> attributes_;
};

}  // namespace

long long read_merged_binary_stl(ByteInput& input, std::uint32_t triangles, int threads,
                                 MeshBuilder& mesh) {
    mesh.check_count(triangles, "triangles");
    CornerMerge merge(input, triangles, threads);
    return merge.run(mesh);
}

}  // namespace meshfiles::detail
