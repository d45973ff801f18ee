// Helpers shared by the reliability tests: saving and restoring through memory, a snapshot of the
// model that a failed call must leave unchanged, and the mesh operations the tests drive. Each
// helper makes its kernel call within the reach of failing_new and its own work outside it.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VORTaviDs.h"
#include "ZEMOTaviMeshDS.h"
#include "failing_new.h"
#include "save_file_helpers.h"
#include "tavi_test_support.h"

namespace reliability {

inline err_mess_type argument_error() {
    return vortavids_api_errmod.message_code(TAVI_API_ARGUMENT_ERROR);
}

inline err_mess_type kernel_error(int message) {
    return vortavids_kernel_errmod.message_code(message);
}

// Whether an injected fault, once it fires, stays: transient faults fail their point only,
// persistent ones every point of their kind after it too, as memory or a disk that has run out
// stays out; code that recovers by trying again meets only the second.
enum class fault_span { transient, persistent };

inline const char* span_name(fault_span span) {
    return span == fault_span::transient ? "transient" : "persistent";
}

inline void PrintTo(fault_span span, std::ostream* stream) {
    *stream << span_name(span);
}

// Makes the faults just armed (the kernel's hooks and operator new) persistent when `span` says so.
inline void apply_span(fault_span span) {
    if (span == fault_span::persistent) {
        tavi_test::keep_failing();
        failing_new::keep_failing();
    }
}

inline bool is_live(const ENTITY* entity) {
    const std::vector<ENTITY*> live = tavi_test::live_entities();
    return entity != nullptr && std::find(live.begin(), live.end(), entity) != live.end();
}

// The live entities in a fixed order (by address), so that two saves of the same model compare
// byte for byte whatever order the kernel keeps them in.
inline std::vector<ENTITY*> live_in_fixed_order() {
    std::vector<ENTITY*> live = tavi_test::live_entities();
    std::sort(live.begin(), live.end());
    return live;
}

inline ENTITY_LIST list_of(const std::vector<ENTITY*>& entities) {
    ENTITY_LIST list;
    for (ENTITY* entity : entities) {
        list.add(entity);
    }
    return list;
}

// A stream into memory. The Windows C runtime has no memory streams (open_memstream, fmemopen):
// there a temporary file stands in, which takes the same bytes and seeks the same way.
class memory_output {
  public:
#if defined(_WIN32)
    memory_output() : file_(tavi_test::temporary_file()) {}
#else
    memory_output() : file_(open_memstream(&buffer_, &size_)) {}
#endif
    ~memory_output() {
        close();
    }
    memory_output(const memory_output&) = delete;
    memory_output& operator=(const memory_output&) = delete;

    // Null when no stream could be had.
    FILE* stream() const {
        return file_;
    }

    // Closes the stream and gives what was written to it.
    std::string close() {
        std::string bytes;
        if (file_ == nullptr) {
            return bytes;
        }
#if defined(_WIN32)
        std::rewind(file_);
        char block[1 << 16];
        std::size_t got;
        while ((got = std::fread(block, 1, sizeof block, file_)) > 0) {
            bytes.append(block, got);
        }
        std::fclose(file_);
#else
        std::fclose(file_);
        bytes.assign(buffer_, size_);
        std::free(buffer_);
        buffer_ = nullptr;
#endif
        file_ = nullptr;
        return bytes;
    }

  private:
    FILE* file_ = nullptr;
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
};

// A stream that reads `bytes`, which must outlive it; null when none could be had.
inline FILE* open_memory_input(std::string& bytes) {
#if defined(_WIN32)
    FILE* file = tavi_test::temporary_file();
    if (file != nullptr && (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
                            std::fseek(file, 0, SEEK_SET) != 0)) {
        std::fclose(file);
        return nullptr;
    }
    return file;
#else
    return fmemopen(bytes.data(), bytes.size(), "rb");
#endif
}

// Saves `entities` into memory; `bytes` receives what was written, also when the save fails.
inline outcome save_to_memory(const ENTITY_LIST& entities, int text_mode, std::string& bytes) {
    memory_output output;
    if (output.stream() == nullptr) {
        ADD_FAILURE() << "no memory stream";
        return outcome(-1);
    }
    const outcome result =
        failing_new::reach([&] { return api_save_entities(output.stream(), text_mode, entities); });
    bytes = output.close();
    return result;
}

inline outcome save_to_memory(const std::vector<ENTITY*>& entities, int text_mode,
                              std::string& bytes) {
    return save_to_memory(list_of(entities), text_mode, bytes);
}

// Restores from `bytes`; the entities made are appended to `restored` in file order.
inline outcome restore_from_memory(const std::string& bytes, int text_mode,
                                   std::vector<ENTITY*>& restored) {
    std::string copy = bytes;
    FILE* file = open_memory_input(copy);
    if (file == nullptr) {
        ADD_FAILURE() << "no memory stream";
        return outcome(-1);
    }
    outcome result;
    {
        ENTITY_LIST list;
        result = failing_new::reach([&] { return api_restore_entities(file, text_mode, list); });
        for (int i = 0; i < list.count(); ++i) {
            restored.push_back(list[i]);
        }
    }
    std::fclose(file);
    return result;
}

// What a failed call must leave as it was: which entities are live, what they save to, and the
// history. Taken with no fault armed: it allocates and writes itself.
struct model_snapshot {
    std::vector<ENTITY*> live;
    std::string saved;
    int history_states = 0;
    int history_applied = 0;

    static model_snapshot take() {
        model_snapshot snapshot;
        snapshot.live = live_in_fixed_order();
        const outcome saved = save_to_memory(snapshot.live, 1, snapshot.saved);
        EXPECT_TRUE(saved.ok()) << "saving the snapshot failed: " << error_text(saved);
        snapshot.history_states = tavi_test::history_states();
        snapshot.history_applied = tavi_test::history_applied();
        return snapshot;
    }

    bool operator==(const model_snapshot& other) const {
        return live == other.live && saved == other.saved &&
               history_states == other.history_states && history_applied == other.history_applied;
    }
};

// The saved model is shown in part: enough to tell two snapshots apart without flooding the log.
inline void PrintTo(const model_snapshot& snapshot, std::ostream* out) {
    constexpr std::size_t shown = 160;
    *out << snapshot.live.size() << " live entities, history " << snapshot.history_applied << "/"
         << snapshot.history_states << ", " << snapshot.saved.size() << " bytes saved, starting "
         << snapshot.saved.substr(0, shown);
}

inline MESHBODY* as_body(ENTITY* entity) {
    return is_MESHBODY(entity) != 0 ? static_cast<MESHBODY*>(entity) : nullptr;
}

// Removes the set at `position` from the mesh body inside an API bracket, as an application that
// works on the class directly does, and gives up the reference that the removal hands back.
inline outcome remove_set(ENTITY* entity, int position) {
    return failing_new::reach([&] {
        return api_bracket([&](outcome& result) {
            MESHBODY* body = as_body(entity);
            VOR_MESH* set = body != nullptr ? body->get_mesh(position) : nullptr;
            if (set == nullptr || body->remove_mesh(position) < 0) {
                result = outcome(argument_error());
                return;
            }
            set->remove();
        });
    });
}

// Values that differ from set to set (by `seed`) and from value to value.
struct triangle_values {
    triangle_values(int vertex_count, int triangle_count, int seed)
        : vertex_count(vertex_count), triangle_count(triangle_count) {
        for (int i = 0; i < 3 * vertex_count; ++i) {
            coordinates.push_back(seed * 1.5 + i * 0.125 - 1.0 / (i + 7));
        }
        for (int i = 0; i < 3 * triangle_count; ++i) {
            indices.push_back(i % 4 == 3 ? -(seed + i) : (seed + i) % (vertex_count + 3));
        }
    }
    outcome add_to(ENTITY* body) {
        return failing_new::reach([&] {
            return api_xtavi_mesh_add_triangle_set(body, vertex_count, coordinates.data(),
                                                   triangle_count, indices.data());
        });
    }
    int vertex_count;
    int triangle_count;
    std::vector<double> coordinates;
    std::vector<int> indices;
};

}  // namespace reliability
