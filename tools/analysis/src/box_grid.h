// The overlapping boxes of many triangles, found through a grid of cells in levels, on several
// threads, with a cost that grows linearly with the triangles.
//
// Each triangle's box goes to one cell: the one holding its lowest corner, in the finest level
// whose cells are at least twice as wide as the box. Two boxes of one level that overlap then lie
// in neighbouring cells, and a box meets those of coarser levels in at most 27 of their cells, so
// that every overlapping pair is found once: within a level by the cell that comes first, across
// levels by the finer box. The cells' size comes from the boxes' own median, so neither a sparse
// model nor a few huge triangles make the rest crowd into few cells.
//
// Determinism. Cells are numbered in the order their first triangles come, and their pairs are
// found in fixed chunks of cells, whatever the number of threads; with a limit, the search keeps
// the chunks up to the first at which the pairs found reach it, so the pairs reported are the same
// for every thread count.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "parallel_parts.h"

namespace box_grid {

// A box of floats rounded outward, and the item (triangle) it stands for.
template <typename Item>
struct Box {
    float low[3];
    float high[3];
    Item item;
};

// Where a box is placed: its bounds in doubles, kept within ±1e300 so that no difference
// overflows (clamping keeps every overlap).
struct Placement {
    double low[3];
    double high[3];
};

template <typename Item>
struct Pairs {
    // Each pair once, lower item first, in increasing order.
    std::vector<std::pair<Item, Item>> pairs;
    bool limit_reached = false;
};

inline bool boxes_overlap(const float* a_low, const float* a_high, const float* b_low,
                          const float* b_high) {
    return a_low[0] <= b_high[0] && b_low[0] <= a_high[0] && a_low[1] <= b_high[1] &&
           b_low[1] <= a_high[1] && a_low[2] <= b_high[2] && b_low[2] <= a_high[2];
}

template <typename Item>
class Grid {
  public:
    // `place(item, placement)` fills the placement of a triangle to search and returns true, or
    // returns false to leave it out; it is called twice for each item, in increasing order, and
    // must answer alike each time, and may be called on `threads` threads at once. `box(item,
    // box)` then fills the box of each triangle placed.
    template <typename Place, typename BoxOf>
    Grid(Item count, Place place, BoxOf box, int threads) {
        measure(count, place, std::max(threads, 1));
        lay_out(count, place, box);
    }

    // The pairs whose boxes overlap and for which test(a, b) holds (a < b), at most `limit`.
    template <typename Test>
    Pairs<Item> pairs(Test test, long long limit, int threads) const {
        const std::size_t chunks = (cell_keys_.size() + kCellsPerChunk - 1) / kCellsPerChunk;
        std::vector<std::vector<std::pair<Item, Item>>> found(chunks);
        std::vector<char> finished(chunks, 0);
        std::mutex progress;
        std::size_t finished_prefix = 0;
        long long prefix_pairs = 0;
        std::atomic<bool> enough{false};
        std::atomic<std::size_t> next_chunk{0};
        zemo::run_parts(std::max(threads, 1), [&](int) {
            for (std::size_t chunk = next_chunk++; chunk < chunks && !enough;
                 chunk = next_chunk++) {
                search_chunk(chunk, test, limit, found[chunk]);
                const std::lock_guard<std::mutex> lock(progress);
                finished[chunk] = 1;
                while (finished_prefix < chunks && finished[finished_prefix]) {
                    prefix_pairs += static_cast<long long>(found[finished_prefix++].size());
                    if (prefix_pairs >= limit) {
                        enough = true;
                        break;
                    }
                }
            }
        });
        Pairs<Item> result;
        long long kept = 0;
        for (std::size_t chunk = 0; chunk < chunks && kept < limit; ++chunk) {
            kept += static_cast<long long>(found[chunk].size());
            result.pairs.insert(result.pairs.end(), found[chunk].begin(), found[chunk].end());
        }
        std::sort(result.pairs.begin(), result.pairs.end());
        result.limit_reached = kept >= limit;
        if (result.limit_reached) {
            result.pairs.resize(static_cast<std::size_t>(limit));
        }
        return result;
    }

  private:
    static constexpr int kAxisBits = 19;
    static constexpr std::int64_t kCellsPerAxis = std::int64_t(1) << kAxisBits;
    static constexpr std::size_t kCellsPerChunk = 64;
    static constexpr std::size_t kSampleSize = 65536;
    static constexpr int kMostLevels = 63;

    // The size of the finest cells, and where they start.
    // The bounds of every placement and a sample of their extents (every stride-th item: the
    // same sample for any number of parts).
    struct Measured {
        double low[3] = {std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::infinity()};
        double high[3] = {-std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
        std::vector<double> sample;
    };

    template <typename Place>
    void measure(Item count, Place place, int threads) {
        const Item stride = std::max<Item>(1, count / static_cast<Item>(kSampleSize));
        std::vector<Measured> parts(static_cast<std::size_t>(threads));
        zemo::run_parts(threads, [&](int part) {
            Measured& measured = parts[static_cast<std::size_t>(part)];
            Placement placed;
            const Item end = static_cast<Item>(static_cast<std::uint64_t>(count) *
                                               static_cast<std::uint64_t>(part + 1) /
                                               static_cast<std::uint64_t>(threads));
            for (Item item = static_cast<Item>(static_cast<std::uint64_t>(count) *
                                               static_cast<std::uint64_t>(part) /
                                               static_cast<std::uint64_t>(threads));
                 item < end; ++item) {
                if (!place(item, placed)) {
                    continue;
                }
                for (int axis = 0; axis < 3; ++axis) {
                    measured.low[axis] = std::min(measured.low[axis], placed.low[axis]);
                    measured.high[axis] = std::max(measured.high[axis], placed.high[axis]);
                }
                if (item % stride == 0) {
                    measured.sample.push_back(extent_of(placed));
                }
            }
        });
        double low[3], high[3];
        std::vector<double> sample;
        for (int axis = 0; axis < 3; ++axis) {
            low[axis] = parts[0].low[axis];
            high[axis] = parts[0].high[axis];
        }
        for (const Measured& measured : parts) {
            for (int axis = 0; axis < 3; ++axis) {
                low[axis] = std::min(low[axis], measured.low[axis]);
                high[axis] = std::max(high[axis], measured.high[axis]);
            }
            sample.insert(sample.end(), measured.sample.begin(), measured.sample.end());
        }
        double span = 0;
        for (int axis = 0; axis < 3; ++axis) {
            origin_[axis] = low[axis];
            span = std::max(span, high[axis] - low[axis]);
        }
        double median = 0;
        if (!sample.empty()) {
            std::nth_element(sample.begin(), sample.begin() + sample.size() / 2, sample.end());
            median = sample[sample.size() / 2];
        }
        cell_size_ = std::max(2 * median, span / static_cast<double>(kCellsPerAxis / 2));
        if (!(cell_size_ > 0)) {
            cell_size_ = 1;
        }
    }

    static double extent_of(const Placement& placed) {
        return std::max({placed.high[0] - placed.low[0], placed.high[1] - placed.low[1],
                         placed.high[2] - placed.low[2]});
    }

    int level_of(const Placement& placed) const {
        const double extent = extent_of(placed);
        int level = 0;
        double size = cell_size_;
        while (size < 2 * extent && level < kMostLevels - 1) {
            size *= 2;
            ++level;
        }
        return level;
    }

    std::int64_t cell_along(double value, int axis, double size) const {
        const double cell = std::floor((value - origin_[axis]) / size);
        return static_cast<std::int64_t>(std::clamp(cell, 0.0, double(kCellsPerAxis - 1)));
    }

    static std::uint64_t key_of(int level, std::int64_t x, std::int64_t y, std::int64_t z) {
        return static_cast<std::uint64_t>(level) << (3 * kAxisBits) |
               static_cast<std::uint64_t>(x) << (2 * kAxisBits) |
               static_cast<std::uint64_t>(y) << kAxisBits | static_cast<std::uint64_t>(z);
    }

    static std::size_t hash_of(std::uint64_t key) {
        key ^= key >> 33;
        key *= 0xff51afd7ed558ccdull;
        key ^= key >> 33;
        return static_cast<std::size_t>(key);
    }

    // The cell numbered for `key`, or -1.
    long long find_cell(std::uint64_t key) const {
        for (std::size_t slot = hash_of(key) & table_mask_;; slot = (slot + 1) & table_mask_) {
            const std::uint32_t cell = cell_table_[slot];
            if (cell == 0) {
                return -1;
            }
            if (cell_keys_[cell - 1] == key) {
                return static_cast<long long>(cell) - 1;
            }
        }
    }

    std::uint32_t add_cell(std::uint64_t key) {
        std::size_t slot = hash_of(key) & table_mask_;
        for (; cell_table_[slot] != 0; slot = (slot + 1) & table_mask_) {
            if (cell_keys_[cell_table_[slot] - 1] == key) {
                return cell_table_[slot] - 1;
            }
        }
        cell_keys_.push_back(key);
        cell_table_[slot] = static_cast<std::uint32_t>(cell_keys_.size());
        if (2 * cell_keys_.size() > cell_table_.size()) {
            grow_table();
        }
        return static_cast<std::uint32_t>(cell_keys_.size() - 1);
    }

    void grow_table() {
        cell_table_.assign(std::max<std::size_t>(1024, 2 * cell_table_.size()), 0);
        table_mask_ = cell_table_.size() - 1;
        for (std::size_t cell = 0; cell < cell_keys_.size(); ++cell) {
            std::size_t slot = hash_of(cell_keys_[cell]) & table_mask_;
            while (cell_table_[slot] != 0) {
                slot = (slot + 1) & table_mask_;
            }
            cell_table_[slot] = static_cast<std::uint32_t>(cell + 1);
        }
    }

    // Numbers the cells, then lays the boxes out cell after cell, each cell's in item order.
    template <typename Place, typename BoxOf>
    void lay_out(Item count, Place place, BoxOf box_of) {
        grow_table();
        Placement placed;
        constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
        std::vector<std::uint32_t> cell_of(static_cast<std::size_t>(count), none);
        std::vector<std::uint32_t> counts;
        // Neighbouring triangles mostly share a cell: the last one is looked at first.
        std::uint64_t last_key = ~std::uint64_t(0);
        std::uint32_t last_cell = 0;
        for (Item item = 0; item < count; ++item) {
            if (!place(item, placed)) {
                continue;
            }
            const int level = level_of(placed);
            levels_ |= std::uint64_t(1) << level;
            const double size = std::ldexp(cell_size_, level);
            const std::uint64_t key =
                key_of(level, cell_along(placed.low[0], 0, size),
                       cell_along(placed.low[1], 1, size), cell_along(placed.low[2], 2, size));
            const std::uint32_t cell = key == last_key ? last_cell : add_cell(key);
            last_key = key;
            last_cell = cell;
            if (cell == counts.size()) {
                counts.push_back(0);
            }
            ++counts[cell];
            cell_of[static_cast<std::size_t>(item)] = cell;
        }
        cell_begins_.assign(counts.size() + 1, 0);
        for (std::size_t cell = 0; cell < counts.size(); ++cell) {
            cell_begins_[cell + 1] = cell_begins_[cell] + counts[cell];
        }
        std::vector<std::uint32_t>().swap(counts);
        boxes_.resize(cell_begins_.back());
        std::vector<std::uint32_t> cursor(cell_begins_.begin(), cell_begins_.end() - 1);
        for (Item item = 0; item < count; ++item) {
            const std::uint32_t cell = cell_of[static_cast<std::size_t>(item)];
            if (cell != none) {
                box_of(item, boxes_[cursor[cell]++]);
            }
        }
    }

    template <typename Test>
    void search_chunk(std::size_t chunk, Test test, long long limit,
                      std::vector<std::pair<Item, Item>>& found) const {
        const std::size_t end = std::min(cell_keys_.size(), (chunk + 1) * kCellsPerChunk);
        auto consider = [&](const Box<Item>& a, const Box<Item>& b) {
            if (!boxes_overlap(a.low, a.high, b.low, b.high)) {
                return;
            }
            const Item first = std::min(a.item, b.item), second = std::max(a.item, b.item);
            if (test(first, second)) {
                found.emplace_back(first, second);
            }
        };
        for (std::size_t cell = chunk * kCellsPerChunk;
             cell < end && static_cast<long long>(found.size()) < limit; ++cell) {
            search_cell(cell, consider);
        }
        if (static_cast<long long>(found.size()) > limit) {
            found.resize(static_cast<std::size_t>(limit));
        }
    }

    template <typename Consider>
    void search_cell(std::size_t cell, Consider& consider) const {
        const std::uint64_t key = cell_keys_[cell];
        const int level = static_cast<int>(key >> (3 * kAxisBits));
        const std::int64_t mask = kCellsPerAxis - 1;
        const std::int64_t x = static_cast<std::int64_t>(key >> (2 * kAxisBits)) & mask;
        const std::int64_t y = static_cast<std::int64_t>(key >> kAxisBits) & mask;
        const std::int64_t z = static_cast<std::int64_t>(key) & mask;
        const Box<Item>* begin = boxes_.data() + cell_begins_[cell];
        const Box<Item>* end = boxes_.data() + cell_begins_[cell + 1];
        for (const Box<Item>* a = begin; a != end; ++a) {
            for (const Box<Item>* b = a + 1; b != end; ++b) {
                consider(*a, *b);
            }
        }
        for_each_cell(level, {x - 1, y - 1, z - 1}, {x + 1, y + 1, z + 1}, [&](std::size_t other) {
            if (other > cell) {
                for_each_pair(begin, end, other, consider);
            }
        });
        for (int coarser = level + 1; coarser < kMostLevels; ++coarser) {
            if (((levels_ >> coarser) & 1) == 0) {
                continue;
            }
            const double size = std::ldexp(cell_size_, coarser);
            for (const Box<Item>* a = begin; a != end; ++a) {
                std::int64_t low[3], high[3];
                for (int axis = 0; axis < 3; ++axis) {
                    low[axis] = cell_along(clamped(a->low[axis]) - size / 2, axis, size);
                    high[axis] = cell_along(clamped(a->high[axis]), axis, size);
                }
                for_each_cell(coarser, low, high,
                              [&](std::size_t other) { for_each_pair(a, a + 1, other, consider); });
            }
        }
    }

    static double clamped(float value) {
        return std::clamp(static_cast<double>(value), -1e300, 1e300);
    }

    template <typename Visit>
    void for_each_cell(int level, const std::int64_t (&low)[3], const std::int64_t (&high)[3],
                       Visit visit) const {
        for (std::int64_t x = std::max<std::int64_t>(low[0], 0);
             x <= std::min(high[0], kCellsPerAxis - 1); ++x) {
            for (std::int64_t y = std::max<std::int64_t>(low[1], 0);
                 y <= std::min(high[1], kCellsPerAxis - 1); ++y) {
                for (std::int64_t z = std::max<std::int64_t>(low[2], 0);
                     z <= std::min(high[2], kCellsPerAxis - 1); ++z) {
                    const long long other = find_cell(key_of(level, x, y, z));
                    if (other >= 0) {
                        visit(static_cast<std::size_t>(other));
                    }
                }
            }
        }
    }

    template <typename Consider>
    void for_each_pair(const Box<Item>* begin, const Box<Item>* end, std::size_t other,
                       Consider& consider) const {
        const Box<Item>* other_begin = boxes_.data() + cell_begins_[other];
        const Box<Item>* other_end = boxes_.data() + cell_begins_[other + 1];
        for (const Box<Item>* a = begin; a != end; ++a) {
            for (const Box<Item>* b = other_begin; b != other_end; ++b) {
                consider(*a, *b);
            }
        }
    }

    double origin_[3] = {0, 0, 0};
    double cell_size_ = 1;
    std::uint64_t levels_ = 0;  // a bit for each level that holds boxes
    std::vector<std::uint64_t> cell_keys_;
    std::vector<std::uint32_t> cell_table_;  // cell numbers plus one, by hash of their keys
    std::size_t table_mask_ = 0;
    std::vector<std::uint32_t> cell_begins_;
    std::vector<Box<Item>> boxes_;
};

}  // namespace box_grid
