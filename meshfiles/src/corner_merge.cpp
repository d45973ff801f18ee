// Merging binary STL corners by their bits without a table of the whole file: the corners are
// spread over buckets by a hash of their bits, each bucket is merged in a small table that stays
// in the cache, and the vertices are numbered by where their first corners come in the file. No
// step visits the corners in an order the file chooses, so a file whose triangles come in random
// order costs what a sorted one does. The corners are read from the file by each step that needs
// them (from the page cache, by several threads at once) rather than held: what is held is the
// first corner of each corner's bits, a bit per corner, and the corners of one group of buckets at
// a time.
#include "corner_merge.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "numbers.h"
#include "parallel_parts.h"

namespace meshfiles::detail {

namespace {

constexpr std::uint64_t kHeaderBytes = 84;
constexpr std::uint64_t kRecordBytes = 50;
constexpr std::uint32_t kBlockTriangles = ByteInput::kBufferBytes / kRecordBytes;
// A bucket of about this many corners has a table of a few tens of KiB.
constexpr std::uint64_t kCornersPerBucket = 8192;
constexpr int kMostBucketBits = 11;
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

// The merge of one file's corners; run() does it all. Corners are "bucket-ordered" when they
// are listed bucket by bucket, and within a bucket in file order: that order is the same whatever
// the number of parts, and each step reads or writes it as a few streams, never at random.
class CornerMerge {
  public:
    CornerMerge(ByteInput& input, std::uint32_t triangles, int threads)
        : input_(input),
          triangles_(triangles),
          corners_(3 * static_cast<std::uint64_t>(triangles)),
          parts_(static_cast<int>(
              std::clamp<std::uint64_t>((triangles + kBlockTriangles - 1) / kBlockTriangles, 1,
                                        static_cast<std::uint64_t>(std::max(threads, 1))))),
          buffers_(static_cast<std::size_t>(parts_)) {
        while (bucket_bits_ < kMostBucketBits && (corners_ >> bucket_bits_) > kCornersPerBucket) {
            ++bucket_bits_;
        }
        buckets_ = std::size_t(1) << bucket_bits_;
    }

    long long run(MeshBuilder& mesh) {
        count_buckets();
        classes_.reset(new std::uint32_t[std::max<std::uint64_t>(corners_, 1)]);
        bucket_firsts_.resize(buckets_);
        const std::size_t words = static_cast<std::size_t>((corners_ + 63) / 64);
        first_bits_.reset(new std::atomic<std::uint64_t>[std::max<std::size_t>(words, 1)]);
        for (std::size_t word = 0; word < words; ++word) {
            first_bits_[word].store(0, std::memory_order_relaxed);
        }
        for (std::size_t first = 0; first < buckets_;) {
            const std::size_t end = end_of_group(first);
            merge_group(first, end);
            first = end;
        }
        entries_.reset();
        const long long vertices = count_vertices(words);
        mesh.check_count(vertices, "vertices");
        classes_to_vertices();
        std::vector<double> coordinates(3 * static_cast<std::size_t>(vertices));
        std::vector<int> indices(static_cast<std::size_t>(corners_));
        number_vertices(coordinates, indices);
        mesh.adopt(std::move(coordinates), std::move(indices));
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

    std::size_t bucket_of(const CornerBits& bits) const {
        return bucket_bits_ == 0 ? 0
                                 : static_cast<std::size_t>(hash_of(bits) >> (64 - bucket_bits_));
    }

    // Calls visit(corner, bits, record) for every corner of the part's triangles, in file order.
    template <typename Visit>
    void for_each_corner(int part, Visit visit) {
        const std::uint32_t end = first_triangle(part + 1);
        std::unique_ptr<unsigned char[]>& buffer = buffers_[static_cast<std::size_t>(part)];
        if (!buffer) {
            const std::uint32_t most = std::min(kBlockTriangles, end - first_triangle(part));
            buffer.reset(new unsigned char[std::max<std::size_t>(most * kRecordBytes, 1)]);
        }
        for (std::uint32_t first = first_triangle(part); first < end;) {
            const std::uint32_t count = std::min(kBlockTriangles, end - first);
            input_.read_exactly_at(kHeaderBytes + kRecordBytes * first, buffer.get(),
                                   count * kRecordBytes, "a triangle");
            for (std::uint32_t triangle = 0; triangle < count; ++triangle) {
                const unsigned char* record = buffer.get() + triangle * kRecordBytes;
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
        const std::uint64_t passes = 2 + groups_;
        input_.report_progress(input_.size() * std::min(passes_done_, passes) / passes);
    }

    // How many corners of each part fall in each bucket, where each part's corners of each bucket
    // start in bucket order, and the attribute bytes.
    void count_buckets() {
        places_.assign(static_cast<std::size_t>(parts_), std::vector<std::uint64_t>(buckets_));
        attributes_.assign(static_cast<std::size_t>(parts_), 0);
        zemo::run_parts(parts_, [this](int part) {
            std::vector<std::uint64_t>& counts = places_[static_cast<std::size_t>(part)];
            long long& attributes = attributes_[static_cast<std::size_t>(part)];
            for_each_corner(part, [&](std::uint32_t corner, const CornerBits& bits,
                                      const unsigned char* record) {
                ++counts[bucket_of(bits)];
                if (corner % 3 == 0) {
                    attributes += (record[48] | record[49]) != 0;
                }
            });
        });
        bucket_begins_.assign(buckets_ + 1, 0);
        std::uint64_t held = 0;
        for (std::size_t bucket = 0; bucket < buckets_; ++bucket) {
            bucket_begins_[bucket] = held;
            for (std::vector<std::uint64_t>& places : places_) {
                const std::uint64_t count = places[bucket];
                places[bucket] = held;
                held += count;
            }
        }
        bucket_begins_[buckets_] = held;
        group_limit_ =
            std::max(kLeastGroupBytes, kGroupBytesPerTriangle * triangles_) / sizeof(Entry);
        std::uint64_t largest_group = 0;
        for (std::size_t first = 0; first < buckets_;) {
            const std::size_t end = end_of_group(first);
            ++groups_;
            largest_group = std::max(largest_group, bucket_begins_[end] - bucket_begins_[first]);
            first = end;
        }
        entries_.reset(new Entry[std::max<std::uint64_t>(largest_group, 1)]);
        pass_done();
    }

    // The end of the group of buckets from `first`: as many as fit the group limit, at least one.
    std::size_t end_of_group(std::size_t first) const {
        std::size_t end = first + 1;
        while (end < buckets_ && bucket_begins_[end + 1] - bucket_begins_[first] <= group_limit_) {
            ++end;
        }
        return end;
    }

    // Gathers the corners of buckets [first, end) in bucket order and merges each bucket.
    void merge_group(std::size_t first, std::size_t end) {
        const std::uint64_t group_begin = bucket_begins_[first];
        zemo::run_parts(parts_, [&](int part) {
            std::vector<std::uint64_t> place = places_[static_cast<std::size_t>(part)];
            for_each_corner(
                part, [&](std::uint32_t corner, const CornerBits& bits, const unsigned char*) {
                    const std::size_t bucket = bucket_of(bits);
                    if (bucket >= first && bucket < end) {
                        entries_[place[bucket]++ - group_begin] = {bits, corner};
                    }
                });
        });
        pass_done();
        std::atomic<std::size_t> next_bucket{first};
        zemo::run_parts(parts_, [&](int) {
            std::vector<std::uint32_t> table;
            for (std::size_t bucket = next_bucket++; bucket < end; bucket = next_bucket++) {
                merge_bucket(bucket, group_begin, table);
            }
        });
    }

    // Numbers the distinct bits of the bucket that holds bucket-ordered corners [begin, end) in
    // the order they come, gives each corner the number of its bits (its class) and keeps the
    // first corner of each class: the bucket lists its corners in file order, so the first of each
    // bits it meets is the first in the file.
    void merge_bucket(std::size_t bucket, std::uint64_t group_begin,
                      std::vector<std::uint32_t>& table) {
        const std::uint64_t begin = bucket_begins_[bucket];
        const Entry* entries = entries_.get() + (begin - group_begin);
        const std::uint64_t count = bucket_begins_[bucket + 1] - begin;
        std::size_t size = 16;
        while (size < 2 * count) {
            size *= 2;
        }
        table.assign(size, 0);
        const std::size_t mask = size - 1;
        std::uint32_t* classes = classes_.get() + begin;
        std::vector<std::uint32_t>& firsts = bucket_firsts_[bucket];
        for (std::uint64_t at = 0; at < count; ++at) {
            const Entry& entry = entries[at];
            std::size_t slot = static_cast<std::size_t>(hash_of(entry.bits)) & mask;
            for (;;) {
                if (table[slot] == 0) {
                    table[slot] = static_cast<std::uint32_t>(at) + 1;
                    classes[at] = static_cast<std::uint32_t>(firsts.size());
                    firsts.push_back(entry.corner);
                    first_bits_[entry.corner / 64].fetch_or(std::uint64_t(1) << (entry.corner % 64),
                                                            std::memory_order_relaxed);
                    break;
                }
                const std::uint32_t seen = table[slot] - 1;
                if (same_bits(entries[seen].bits, entry.bits)) {
                    classes[at] = classes[seen];
                    break;
                }
                slot = (slot + 1) & mask;
            }
        }
    }

    // Each corner's class becomes its vertex number: that of the class's first corner.
    void classes_to_vertices() {
        std::atomic<std::size_t> next_bucket{0};
        zemo::run_parts(parts_, [&](int) {
            std::vector<int> vertices;
            for (std::size_t bucket = next_bucket++; bucket < buckets_; bucket = next_bucket++) {
                std::vector<std::uint32_t>& firsts = bucket_firsts_[bucket];
                vertices.resize(firsts.size());
                for (std::size_t at = 0; at < firsts.size(); ++at) {
                    vertices[at] = vertex_of_first(firsts[at]);
                }
                std::vector<std::uint32_t>().swap(firsts);
                for (std::uint64_t at = bucket_begins_[bucket]; at < bucket_begins_[bucket + 1];
                     ++at) {
                    classes_[at] = static_cast<std::uint32_t>(vertices[classes_[at]]);
                }
            }
        });
    }

    // How many first corners come before each word of their bits: the vertex numbers. Returns the
    // number of vertices.
    long long count_vertices(std::size_t words) {
        firsts_before_.assign(words + 1, 0);
        for (std::size_t word = 0; word < words; ++word) {
            firsts_before_[word + 1] =
                firsts_before_[word] + static_cast<std::uint64_t>(__builtin_popcountll(
                                           first_bits_[word].load(std::memory_order_relaxed)));
        }
        return static_cast<long long>(firsts_before_[words]);
    }

    int vertex_of_first(std::uint32_t corner) const {
        const std::size_t word = corner / 64;
        const std::uint64_t below = (std::uint64_t(1) << (corner % 64)) - 1;
        const std::uint64_t bits = first_bits_[word].load(std::memory_order_relaxed);
        return static_cast<int>(firsts_before_[word] +
                                static_cast<std::uint64_t>(__builtin_popcountll(bits & below)));
    }

    // Every corner's index is its class's vertex number, and each first corner's floats, widened
    // bit for bit, are its vertex's coordinates.
    void number_vertices(std::vector<double>& coordinates, std::vector<int>& indices) {
        zemo::run_parts(parts_, [&](int part) {
            std::vector<std::uint64_t> place = places_[static_cast<std::size_t>(part)];
            for_each_corner(part, [&](std::uint32_t corner, const CornerBits& bits,
                                      const unsigned char*) {
                const int vertex = static_cast<int>(classes_[place[bucket_of(bits)]++]);
                indices[corner] = vertex;
                if ((first_bits_[corner / 64].load(std::memory_order_relaxed) >> (corner % 64)) &
                    1) {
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
    std::vector<std::unique_ptr<unsigned char[]>> buffers_;  // one block of records per part
    std::vector<std::vector<std::uint64_t>> places_;         // [part][bucket], bucket-ordered
    std::vector<std::uint64_t> bucket_begins_;               // bucket-ordered
    std::uint64_t group_limit_ = 0;
    std::uint64_t groups_ = 0;
    std::uint64_t passes_done_ = 0;
    std::unique_ptr<Entry[]> entries_;  // those of one group, bucket-ordered
    // Bucket-ordered: each corner's class within its bucket, then its vertex number.
    std::unique_ptr<std::uint32_t[]> classes_;
    std::vector<std::vector<std::uint32_t>> bucket_firsts_;     // each class's first corner
    std::unique_ptr<std::atomic<std::uint64_t>[]> first_bits_;  // by corner: a first corner
    std::vector<std::uint64_t> firsts_before_;
    std::vector<long long> attributes_;
};

}  // namespace

long long read_merged_binary_stl(ByteInput& input, std::uint32_t triangles, int threads,
                                 MeshBuilder& mesh) {
    mesh.check_count(triangles, "triangles");
    CornerMerge merge(input, triangles, ByteInput::kReadsAtOnce ? threads : 1);
    return merge.run(mesh);
}

}  // namespace meshfiles::detail
