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
// Each box is kept in 16-bit steps of its level, counted from the start of its cell: a box ends
// within a cell and a half of where its cell starts, so 2^15 steps a cell fit, and rounding every
// bound outward by a step covers every rounding of the doubles that place it. Boxes of one level
// are compared in whole steps, and a finer box meets a coarser one in the coarser steps that hold
// it, so that no overlap is ever lost; the caller's test decides every pair found.
//
// Determinism. Cells are numbered in the order their first triangles come, and their pairs are
// found in fixed chunks of cells, whatever the number of threads; with a limit, the search keeps
// the chunks up to the first at which the pairs found reach it, so the pairs reported are the same
// for every thread count. The grid is built on the threads too, each numbering the cells of a
// run of triangles, the runs' cells then numbered in the runs' order: the numbering of one thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "parallel_parts.h"
#include "zeroed_array.h"

namespace box_grid {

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

// Cell keys, numbered in the order they are added, and found again by an open hash table.
class CellTable {
  public:
    explicit CellTable(std::size_t expected = 0) {
        slots_.assign(slots_for(expected), 0);
        keys_.reserve(expected);
    }
    // A table filled elsewhere: `slots` of slots_for(some count) entries, each cell's number
    // plus one where its key's search from slot_of(key, slots.size()) first finds it.
    CellTable(std::vector<std::uint64_t> keys, std::vector<std::uint32_t> slots)
        : keys_(std::move(keys)), slots_(std::move(slots)) {}

    // The slots for `expected` keys: a power of two, at most half of them filled.
    static std::size_t slots_for(std::size_t expected) {
        std::size_t slots = 1024;
        while (slots < 2 * expected) {
            slots *= 2;
        }
        return slots;
    }
    static std::size_t slot_of(std::uint64_t key, std::size_t slots) {
        key ^= key >> 33;
        key *= 0xff51afd7ed558ccdull;
        key ^= key >> 33;
        return static_cast<std::size_t>(key) & (slots - 1);
    }

    std::size_t size() const { return keys_.size(); }
    std::uint64_t key(std::size_t cell) const { return keys_[cell]; }

    // The cell numbered for `key`, or -1.
    long long find(std::uint64_t key) const {
        for (std::size_t slot = slot_of(key);; slot = next(slot)) {
            const std::uint32_t cell = slots_[slot];
            if (cell == 0) {
                return -1;
            }
            if (keys_[cell - 1] == key) {
                return static_cast<long long>(cell) - 1;
            }
        }
    }

    // The cell numbered for `key`, numbered next if it is new.
    std::uint32_t add(std::uint64_t key) {
        std::size_t slot = slot_of(key);
        for (; slots_[slot] != 0; slot = next(slot)) {
            if (keys_[slots_[slot] - 1] == key) {
                return slots_[slot] - 1;
            }
        }
        keys_.push_back(key);
        slots_[slot] = static_cast<std::uint32_t>(keys_.size());
        if (2 * keys_.size() > slots_.size()) {
            grow();
        }
        return static_cast<std::uint32_t>(keys_.size() - 1);
    }

  private:
    std::size_t slot_of(std::uint64_t key) const { return slot_of(key, slots_.size()); }
    std::size_t next(std::size_t slot) const { return (slot + 1) & (slots_.size() - 1); }

    void grow() {
        slots_.assign(2 * slots_.size(), 0);
        for (std::size_t cell = 0; cell < keys_.size(); ++cell) {
            std::size_t slot = slot_of(keys_[cell]);
            while (slots_[slot] != 0) {
                slot = next(slot);
            }
            slots_[slot] = static_cast<std::uint32_t>(cell + 1);
        }
    }

    std::vector<std::uint64_t> keys_;
    std::vector<std::uint32_t> slots_;  // cell numbers plus one, by hash of their keys
};

// The cells of one run of items, in the order their first items come, with the number of items
// in each; then where the run's items of each cell go.
struct RunCells {
    CellTable cells;
    std::vector<std::uint32_t> counts;  // then the next place of each cell's boxes
};

// The cells of all runs under their places in the runs' order (the runs one after another, each
// in its own order), each key found at the first of its places. Filled on a thread a run, in any
// order: a slot, once taken by a key, only ever moves to an earlier place of that key.
class FirstPlaces {
  public:
    FirstPlaces(const std::vector<RunCells>& runs, std::size_t slots)
        : runs_(runs), slots_(new std::atomic<std::uint32_t>[slots]), slot_count_(slots) {
        std::uint32_t start = 0;
        for (const RunCells& run : runs) {
            starts_.push_back(start);
            start += static_cast<std::uint32_t>(run.cells.size());
        }
        starts_.push_back(start);
        for (std::size_t slot = 0; slot < slots; ++slot) {
            slots_[slot].store(0, std::memory_order_relaxed);
        }
        zemo::run_parts(static_cast<int>(runs.size()), [this](int run) {
            for (std::size_t local = 0; local < runs_[static_cast<std::size_t>(run)].cells.size();
                 ++local) {
                add(place(static_cast<std::size_t>(run), local));
            }
        });
    }

    std::uint32_t place(std::size_t run, std::size_t local) const {
        return starts_[run] + static_cast<std::uint32_t>(local);
    }
    std::pair<std::size_t, std::size_t> run_and_local(std::uint32_t place) const {
        const std::size_t run = static_cast<std::size_t>(
            std::upper_bound(starts_.begin(), starts_.end(), place) - starts_.begin() - 1);
        return {run, place - starts_[run]};
    }
    std::uint64_t key_at(std::uint32_t place) const {
        const auto at = run_and_local(place);
        return runs_[at.first].cells.key(at.second);
    }
    // The first place of a key that some run has.
    std::uint32_t first_place(std::uint64_t key) const {
        for (std::size_t slot = CellTable::slot_of(key, slot_count_);; slot = next(slot)) {
            const std::uint32_t held = slots_[slot].load(std::memory_order_relaxed);
            if (key_at(held - 1) == key) {
                return held - 1;
            }
        }
    }
    // The place plus one in each slot, or 0.
    std::uint32_t slot(std::size_t index) const {
        return slots_[index].load(std::memory_order_relaxed);
    }
    std::size_t slot_count() const { return slot_count_; }

  private:
    std::size_t next(std::size_t slot) const { return (slot + 1) & (slot_count_ - 1); }

    void add(std::uint32_t place) {
        const std::uint64_t key = key_at(place);
        std::size_t slot = CellTable::slot_of(key, slot_count_);
        std::uint32_t held = slots_[slot].load(std::memory_order_relaxed);
        for (;;) {
            const bool free = held == 0;
            if (!free && key_at(held - 1) != key) {
                slot = next(slot);
                held = slots_[slot].load(std::memory_order_relaxed);
                continue;
            }
            if (!free && held - 1 <= place) {
                return;
            }
            // On failure `held` is what the slot holds now: taken by another key, or by an
            // earlier or later place of this one.
            if (slots_[slot].compare_exchange_weak(held, place + 1, std::memory_order_relaxed)) {
                return;
            }
        }
    }

    const std::vector<RunCells>& runs_;
    std::vector<std::uint32_t> starts_;  // each run's first place, then the count of places
    std::unique_ptr<std::atomic<std::uint32_t>[]> slots_;
    std::size_t slot_count_;
};

template <typename Item>
class Grid {
  public:
    // `place(item, placement)` fills the placement of a triangle to search and returns true, or
    // returns false to leave it out; it is called three times for each item, on each thread in
    // increasing order, and must answer alike each time; it may be called on `threads` threads
    // at once.
    template <typename Place>
    Grid(Item count, Place place, int threads) {
        threads = std::max(threads, 1);
        measure(count, place, threads);
        lay_out(count, place, threads);
    }

    // The pairs whose boxes overlap and for which test(a, b) holds (a < b), at most `limit`.
    template <typename Test>
    Pairs<Item> pairs(Test test, long long limit, int threads) const {
        const std::size_t chunks = (cells_.size() + kCellsPerChunk - 1) / kCellsPerChunk;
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
    static constexpr int kStepBits = 15;
    static constexpr std::int64_t kStepsPerCell = std::int64_t(1) << kStepBits;
    // Steps kept below a cell's start, for a low bound rounded down past it.
    static constexpr std::int64_t kStepsBelow = 1;
    static constexpr std::size_t kCellsPerChunk = 64;
    static constexpr std::size_t kSampleSize = 65536;
    static constexpr int kMostLevels = 63;

    // A box in steps of its level from its cell's start less kStepsBelow, and the item it
    // stands for.
    struct Box {
        std::uint16_t low[3];
        std::uint16_t high[3];
        Item item;
    };

    // A box in the steps of another cell's frame (same units, that cell's start less
    // kStepsBelow at 0), wide enough for any cell it is compared with.
    struct Frame {
        std::int32_t low[3];
        std::int32_t high[3];
    };

    // The level, size and cell of a placement.
    struct Located {
        int level;
        double size;
        std::int64_t cell[3];
    };

    // The first and one past the last item of a run: the same runs in every pass over the items.
    static std::pair<Item, Item> run_of(Item count, int part, int parts) {
        auto at = [&](int index) {
            return static_cast<Item>(static_cast<std::uint64_t>(count) *
                                     static_cast<std::uint64_t>(index) /
                                     static_cast<std::uint64_t>(parts));
        };
        return {at(part), at(part + 1)};
    }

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

    // The size of the finest cells, and where they start.
    template <typename Place>
    void measure(Item count, Place place, int threads) {
        const Item stride = std::max<Item>(1, count / static_cast<Item>(kSampleSize));
        std::vector<Measured> parts(static_cast<std::size_t>(threads));
        // Each part works on its own copy, which no other thread's writes share a cache line with.
        zemo::run_parts(threads, [&](int part) {
            Measured measured;
            Placement placed;
            const std::pair<Item, Item> run = run_of(count, part, threads);
            for (Item item = run.first; item < run.second; ++item) {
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
            parts[static_cast<std::size_t>(part)] = std::move(measured);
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

    // Where `value` lies along `axis` in cells of `size`; its whole part is the cell.
    double cells_along(double value, int axis, double size) const {
        return (value - origin_[axis]) / size;
    }

    static std::int64_t cell_at(double cells) {
        return static_cast<std::int64_t>(
            std::clamp(std::floor(cells), 0.0, static_cast<double>(kCellsPerAxis - 1)));
    }

    Located locate(const Placement& placed) const {
        const double extent = extent_of(placed);
        Located located;
        located.level = 0;
        located.size = cell_size_;
        while (located.size < 2 * extent && located.level < kMostLevels - 1) {
            located.size *= 2;
            ++located.level;
        }
        for (int axis = 0; axis < 3; ++axis) {
            located.cell[axis] = cell_at(cells_along(placed.low[axis], axis, located.size));
        }
        return located;
    }

    static std::uint64_t key_of(int level, std::int64_t x, std::int64_t y, std::int64_t z) {
        return static_cast<std::uint64_t>(level) << (3 * kAxisBits) |
               static_cast<std::uint64_t>(x) << (2 * kAxisBits) |
               static_cast<std::uint64_t>(y) << kAxisBits | static_cast<std::uint64_t>(z);
    }

    static std::uint64_t key_of(const Located& located) {
        return key_of(located.level, located.cell[0], located.cell[1], located.cell[2]);
    }

    // The box in steps of its cell: the steps of its bounds, each a step further out than their
    // rounding could ever take them. The low corner lies at or past the cell's start and no
    // bound is below the grid's origin, so no step count falls below zero; a box at most half a
    // cell wide ends within 2^15 + 2^14 + 4 steps.
    Box box_of(const Placement& placed, const Located& located, Item item) const {
        Box box;
        for (int axis = 0; axis < 3; ++axis) {
            const std::int64_t start = located.cell[axis] * kStepsPerCell - kStepsBelow;
            // Exact: a power of two.
            const double steps_per_cell = static_cast<double>(kStepsPerCell);
            const double low = cells_along(placed.low[axis], axis, located.size) * steps_per_cell;
            const double high = cells_along(placed.high[axis], axis, located.size) * steps_per_cell;
            const std::int64_t low_step =
                std::max<std::int64_t>(static_cast<std::int64_t>(std::floor(low)) - 1, 0);
            const std::int64_t high_step = static_cast<std::int64_t>(std::ceil(high)) + 1;
            box.low[axis] = static_cast<std::uint16_t>(low_step - start);
            box.high[axis] = static_cast<std::uint16_t>(high_step - start);
        }
        box.item = item;
        return box;
    }

    // Calls visit(item, placement, located, run cell) for each placed item of a run, the run's
    // cells found with `find_cell`. Neighbouring triangles mostly share a cell: the last one is
    // looked at first.
    template <typename Place, typename FindCell, typename Visit>
    void for_each_placed(std::pair<Item, Item> run, Place& place, FindCell find_cell,
                         Visit visit) const {
        Placement placed;
        std::uint64_t last_key = ~std::uint64_t(0);
        std::uint32_t last_cell = 0;
        for (Item item = run.first; item < run.second; ++item) {
            if (!place(item, placed)) {
                continue;
            }
            const Located located = locate(placed);
            const std::uint64_t key = key_of(located);
            const std::uint32_t cell = key == last_key ? last_cell : find_cell(key);
            last_key = key;
            last_cell = cell;
            visit(item, placed, located, cell);
        }
    }

    // Numbers the cells, then lays the boxes out cell after cell, each cell's in item order.
    template <typename Place>
    void lay_out(Item count, Place place, int threads) {
        std::vector<RunCells> runs(static_cast<std::size_t>(threads));
        std::vector<std::uint64_t> run_levels(runs.size(), 0);
        zemo::run_parts(threads, [&](int part) {
            RunCells run;
            std::uint64_t levels = 0;
            for_each_placed(
                run_of(count, part, threads), place,
                [&run](std::uint64_t key) { return run.cells.add(key); },
                [&](Item, const Placement&, const Located& located, std::uint32_t cell) {
                    levels |= std::uint64_t(1) << located.level;
                    if (cell == run.counts.size()) {
                        run.counts.push_back(0);
                    }
                    ++run.counts[cell];
                });
            runs[static_cast<std::size_t>(part)] = std::move(run);
            run_levels[static_cast<std::size_t>(part)] = levels;
        });
        for (std::uint64_t levels : run_levels) {
            levels_ |= levels;
        }
        number_cells(runs);
        boxes_ = ZeroedArray<Box>(cell_begins_.back());
        zemo::run_parts(threads, [&](int part) {
            RunCells& run = runs[static_cast<std::size_t>(part)];
            for_each_placed(
                run_of(count, part, threads), place,
                [&run](std::uint64_t key) {
                    return static_cast<std::uint32_t>(run.cells.find(key));
                },
                [&](Item item, const Placement& placed, const Located& located,
                    std::uint32_t cell) {
                    boxes_[run.counts[cell]++] = box_of(placed, located, item);
                });
        });
    }

    // Numbers the runs' cells in the runs' order, as one thread adding them one after another
    // would, and turns each run's counts into where its boxes of each cell start: after those of
    // the runs before it.
    void number_cells(std::vector<RunCells>& runs) {
        std::size_t places = 0;
        for (const RunCells& run : runs) {
            places += run.cells.size();
        }
        const FirstPlaces firsts(runs, CellTable::slots_for(places));
        const std::vector<std::vector<std::uint32_t>> numbers = numbers_of(runs, firsts);
        std::vector<std::uint32_t> next_place(cells_.size(), 0);
        for (std::size_t run = 0; run < runs.size(); ++run) {
            for (std::size_t local = 0; local < runs[run].cells.size(); ++local) {
                next_place[numbers[run][local]] += runs[run].counts[local];
            }
        }
        cell_begins_.assign(next_place.size() + 1, 0);
        for (std::size_t cell = 0; cell < next_place.size(); ++cell) {
            cell_begins_[cell + 1] = cell_begins_[cell] + next_place[cell];
            next_place[cell] = cell_begins_[cell];
        }
        for (std::size_t run = 0; run < runs.size(); ++run) {
            for (std::size_t local = 0; local < runs[run].cells.size(); ++local) {
                std::uint32_t& count = runs[run].counts[local];
                const std::uint32_t cell = numbers[run][local];
                const std::uint32_t start = next_place[cell];
                next_place[cell] += count;
                count = start;
            }
        }
    }

    // The cell of each run's cells, a thread a run: a key's first place gives it the next number
    // after those of the runs before and of the new cells before it in its run. Fills cells_.
    std::vector<std::vector<std::uint32_t>> numbers_of(const std::vector<RunCells>& runs,
                                                       const FirstPlaces& firsts) {
        const int parts = static_cast<int>(runs.size());
        // First each cell's first place, then (once its first place is numbered) its number.
        std::vector<std::vector<std::uint32_t>> numbers(runs.size());
        std::vector<std::vector<char>> first(runs.size());
        std::vector<std::uint32_t> new_cells(runs.size() + 1, 0);
        zemo::run_parts(parts, [&](int part) {
            const auto run = static_cast<std::size_t>(part);
            const CellTable& cells = runs[run].cells;
            numbers[run].resize(cells.size());
            first[run].resize(cells.size());
            std::uint32_t fresh = 0;
            for (std::size_t local = 0; local < cells.size(); ++local) {
                numbers[run][local] = firsts.first_place(cells.key(local));
                first[run][local] = numbers[run][local] == firsts.place(run, local);
                fresh += static_cast<std::uint32_t>(first[run][local]);
            }
            new_cells[run + 1] = fresh;
        });
        for (std::size_t run = 0; run < runs.size(); ++run) {
            new_cells[run + 1] += new_cells[run];
        }
        std::vector<std::uint64_t> keys(new_cells.back());
        zemo::run_parts(parts, [&](int part) {
            const auto run = static_cast<std::size_t>(part);
            std::uint32_t next = new_cells[run];
            for (std::size_t local = 0; local < numbers[run].size(); ++local) {
                if (first[run][local]) {
                    keys[next] = runs[run].cells.key(local);
                    numbers[run][local] = next++;
                }
            }
        });
        // A key's first place comes in its run or an earlier one, numbered by now.
        auto number_at = [&](std::uint32_t place) {
            const auto at = firsts.run_and_local(place);
            return numbers[at.first][at.second];
        };
        zemo::run_parts(parts, [&](int part) {
            const auto run = static_cast<std::size_t>(part);
            for (std::size_t local = 0; local < numbers[run].size(); ++local) {
                if (!first[run][local]) {
                    numbers[run][local] = number_at(numbers[run][local]);
                }
            }
        });
        std::vector<std::uint32_t> slots(firsts.slot_count());
        zemo::run_parts(parts, [&](int part) {
            const std::size_t end = slots.size() * static_cast<std::size_t>(part + 1) / runs.size();
            for (std::size_t slot = slots.size() * static_cast<std::size_t>(part) / runs.size();
                 slot < end; ++slot) {
                const std::uint32_t held = firsts.slot(slot);
                slots[slot] = held == 0 ? 0 : number_at(held - 1) + 1;
            }
        });
        cells_ = CellTable(std::move(keys), std::move(slots));
        return numbers;
    }

    template <typename Test>
    void search_chunk(std::size_t chunk, Test test, long long limit,
                      std::vector<std::pair<Item, Item>>& found) const {
        const std::size_t end = std::min(cells_.size(), (chunk + 1) * kCellsPerChunk);
        auto consider = [&](const Frame& a, Item a_item, const Box& b) {
            if (!overlap(a, b)) {
                return;
            }
            const Item first = std::min(a_item, b.item), second = std::max(a_item, b.item);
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

    static bool overlap(const Frame& a, const Box& b) {
        return a.low[0] <= b.high[0] && b.low[0] <= a.high[0] && a.low[1] <= b.high[1] &&
               b.low[1] <= a.high[1] && a.low[2] <= b.high[2] && b.low[2] <= a.high[2];
    }

    // A box of a cell in the frame of the cell `shift` cells before it (of the same level).
    static Frame shifted(const Box& box, const std::int64_t (&shift)[3]) {
        Frame frame;
        for (int axis = 0; axis < 3; ++axis) {
            const auto by = static_cast<std::int32_t>(shift[axis] * kStepsPerCell);
            frame.low[axis] = box.low[axis] + by;
            frame.high[axis] = box.high[axis] + by;
        }
        return frame;
    }

    // Where a box lies in the grid, in steps of its level from the grid's origin: bounds that
    // hold its placement.
    struct Steps {
        std::int64_t low[3];
        std::int64_t high[3];
    };

    static Steps steps_of(const Box& box, const std::int64_t (&cell)[3]) {
        Steps steps;
        for (int axis = 0; axis < 3; ++axis) {
            const std::int64_t start = cell[axis] * kStepsPerCell - kStepsBelow;
            steps.low[axis] = start + box.low[axis];
            steps.high[axis] = start + box.high[axis];
        }
        return steps;
    }

    // The same bounds in the steps of a level `coarser` levels up: the coarser steps that hold
    // them.
    static Steps coarsened(const Steps& fine, int coarser) {
        Steps steps;
        const std::int64_t round_up = (std::int64_t(1) << coarser) - 1;
        for (int axis = 0; axis < 3; ++axis) {
            steps.low[axis] = fine.low[axis] >> coarser;
            steps.high[axis] = (fine.high[axis] + round_up) >> coarser;
        }
        return steps;
    }

    // Bounds in steps from the origin seen in the frame of `cell`, kept within what compares
    // alike with any box of that cell.
    static Frame framed(const Steps& steps, const std::int64_t (&cell)[3]) {
        Frame frame;
        for (int axis = 0; axis < 3; ++axis) {
            const std::int64_t start = cell[axis] * kStepsPerCell - kStepsBelow;
            frame.low[axis] = static_cast<std::int32_t>(
                std::clamp<std::int64_t>(steps.low[axis] - start, -1, kStepsPerCell * 2));
            frame.high[axis] = static_cast<std::int32_t>(
                std::clamp<std::int64_t>(steps.high[axis] - start, -1, kStepsPerCell * 2));
        }
        return frame;
    }

    static void cell_of_key(std::uint64_t key, int& level, std::int64_t (&cell)[3]) {
        const std::int64_t mask = kCellsPerAxis - 1;
        level = static_cast<int>(key >> (3 * kAxisBits));
        cell[0] = static_cast<std::int64_t>(key >> (2 * kAxisBits)) & mask;
        cell[1] = static_cast<std::int64_t>(key >> kAxisBits) & mask;
        cell[2] = static_cast<std::int64_t>(key) & mask;
    }

    template <typename Consider>
    void search_cell(std::size_t cell, Consider& consider) const {
        int level;
        std::int64_t at[3];
        cell_of_key(cells_.key(cell), level, at);
        const Box* begin = boxes_.data() + cell_begins_[cell];
        const Box* end = boxes_.data() + cell_begins_[cell + 1];
        constexpr std::int64_t same[3] = {0, 0, 0};
        for (const Box* a = begin; a != end; ++a) {
            const Frame frame = shifted(*a, same);
            for (const Box* b = a + 1; b != end; ++b) {
                consider(frame, a->item, *b);
            }
        }
        for_each_cell(level, {at[0] - 1, at[1] - 1, at[2] - 1}, {at[0] + 1, at[1] + 1, at[2] + 1},
                      [&](std::size_t other, const std::int64_t(&other_at)[3]) {
                          if (other <= cell) {
                              return;
                          }
                          const std::int64_t shift[3] = {at[0] - other_at[0], at[1] - other_at[1],
                                                         at[2] - other_at[2]};
                          for (const Box* a = begin; a != end; ++a) {
                              for_each_box(other, shifted(*a, shift), a->item, consider);
                          }
                      });
        for (int coarser = level + 1; coarser < kMostLevels; ++coarser) {
            if (((levels_ >> coarser) & 1) != 0) {
                search_coarser(begin, end, at, coarser - level, coarser, consider);
            }
        }
    }

    // The pairs of the boxes of one cell with those of the level `coarser`, `up` levels above.
    // A coarser box that overlaps one of them starts at most half a coarser cell before it.
    template <typename Consider>
    void search_coarser(const Box* begin, const Box* end, const std::int64_t (&at)[3], int up,
                        int coarser, Consider& consider) const {
        for (const Box* a = begin; a != end; ++a) {
            const Steps steps = coarsened(steps_of(*a, at), up);
            std::int64_t low[3], high[3];
            for (int axis = 0; axis < 3; ++axis) {
                low[axis] =
                    std::max<std::int64_t>(steps.low[axis] - kStepsPerCell / 2 - 2, 0) >> kStepBits;
                high[axis] = (steps.high[axis] + 1) >> kStepBits;
            }
            for_each_cell(coarser, low, high,
                          [&](std::size_t other, const std::int64_t(&other_at)[3]) {
                              for_each_box(other, framed(steps, other_at), a->item, consider);
                          });
        }
    }

    template <typename Visit>
    void for_each_cell(int level, const std::int64_t (&low)[3], const std::int64_t (&high)[3],
                       Visit visit) const {
        std::int64_t at[3];
        for (at[0] = std::max<std::int64_t>(low[0], 0);
             at[0] <= std::min(high[0], kCellsPerAxis - 1); ++at[0]) {
            for (at[1] = std::max<std::int64_t>(low[1], 0);
                 at[1] <= std::min(high[1], kCellsPerAxis - 1); ++at[1]) {
                for (at[2] = std::max<std::int64_t>(low[2], 0);
                     at[2] <= std::min(high[2], kCellsPerAxis - 1); ++at[2]) {
                    const long long other = cells_.find(key_of(level, at[0], at[1], at[2]));
                    if (other >= 0) {
                        visit(static_cast<std::size_t>(other), at);
                    }
                }
            }
        }
    }

    template <typename Consider>
    void for_each_box(std::size_t cell, const Frame& frame, Item item, Consider& consider) const {
        const Box* end = boxes_.data() + cell_begins_[cell + 1];
        for (const Box* b = boxes_.data() + cell_begins_[cell]; b != end; ++b) {
            consider(frame, item, *b);
        }
    }

    double origin_[3] = {0, 0, 0};
    double cell_size_ = 1;
    std::uint64_t levels_ = 0;  // a bit for each level that holds boxes
    CellTable cells_;
    std::vector<std::uint32_t> cell_begins_;
    ZeroedArray<Box> boxes_;
};

}  // namespace box_grid
