// Feeds arbitrary bytes to api_restore_entities in one encoding (FUZZ_TEXT_MODE 1: text, 0:
// binary). Every input must end in a success or in an error that says what went wrong; anything
// else aborts, so that the fuzzer keeps the input:
//   - a failure without error information, or one that leaves entities in the model;
//   - a success whose entities, saved again and read back, do not save to the same bytes;
//   - tracked memory not back to where it was once the restored entities are deleted and the
//     history is pruned.
// Crashes, sanitizer reports, hangs and oversized allocations are the fuzzer's own findings.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "VORTaviDs.h"
#include "ZEMOTaviMeshDS.h"
#include "tavi_inspect.h"
#if defined(_WIN32)
#include "temporary_file.h"
#endif

#ifndef FUZZ_TEXT_MODE
#error "FUZZ_TEXT_MODE must be 1 (text) or 0 (binary)"
#endif

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "restore fuzzer: %s\n", what);
    std::abort();
}

#if defined(_WIN32)
// The Windows C runtime has no memory streams: a temporary file carries the bytes there.
FILE* stream_reading(const void* bytes, std::size_t size) {
    FILE* file = tavi_internal::open_temporary_file();
    if (file == nullptr || std::fwrite(bytes, 1, size, file) != size ||
        std::fseek(file, 0, SEEK_SET) != 0) {
        fail("cannot put the input in a temporary file");
    }
    return file;
}

std::string save_to_memory(const ENTITY_LIST& entities) {
    FILE* file = tavi_internal::open_temporary_file();
    if (file == nullptr) {
        fail("cannot open a temporary file");
    }
    const outcome result = api_save_entities(file, FUZZ_TEXT_MODE, entities);
    std::string saved;
    char block[1 << 16];
    std::size_t got;
    std::rewind(file);
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
        saved.append(block, got);
    }
    std::fclose(file);
    if (!result.ok()) {
        fail("saving restored entities failed");
    }
    return saved;
}
#else
FILE* stream_reading(const void* bytes, std::size_t size) {
    FILE* file = fmemopen(const_cast<void*>(bytes), size, "rb");
    if (file == nullptr) {
        fail("fmemopen refused the input");
    }
    return file;
}

std::string save_to_memory(const ENTITY_LIST& entities) {
    char* bytes = nullptr;
    std::size_t size = 0;
    FILE* file = open_memstream(&bytes, &size);
    if (file == nullptr) {
        fail("open_memstream failed");
    }
    const outcome result = api_save_entities(file, FUZZ_TEXT_MODE, entities);
    std::fclose(file);
    std::string saved(bytes, size);
    std::free(bytes);
    if (!result.ok()) {
        fail("saving restored entities failed");
    }
    return saved;
}
#endif

outcome restore_from(const void* bytes, std::size_t size, ENTITY_LIST& restored) {
    FILE* file = stream_reading(bytes, size);
    outcome result = api_restore_entities(file, FUZZ_TEXT_MODE, restored);
    std::fclose(file);
    return result;
}

void check_failure_is_clean(const outcome& result) {
    const error_info* info = result.get_error_info();
    if (info == nullptr || std::strlen(info->error_message()) == 0) {
        fail("a refused file gave no error message");
    }
    if (!tavi_test::live_entities().empty()) {
        fail("a failed restore left entities in the model");
    }
}

// What was read must save to a fixed point: saving it, reading that back and saving again gives
// the same bytes. A reader that drops or alters values breaks this.
void check_resave_is_stable(const ENTITY_LIST& restored) {
    const std::string first = save_to_memory(restored);
    ENTITY_LIST again;
    {
        const outcome result = restore_from(first.data(), first.size(), again);
        if (!result.ok()) {
            fail("a file saved from restored entities does not read back");
        }
    }
    if (save_to_memory(again) != first) {
        fail("restored entities do not save to the bytes they were read from");
    }
}

void delete_everything_and_prune() {
    for (ENTITY* entity : tavi_test::live_entities()) {
        if (!api_delete_entity(entity).ok()) {
            fail("deleting a restored entity failed");
        }
    }
    if (!api_prune_history().ok()) {
        fail("pruning the history failed");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const long long blocks = tavi_tracked_blocks();
    const long long bytes = tavi_tracked_bytes();
    {
        ENTITY_LIST restored;
        const outcome result = restore_from(data, size, restored);
        if (result.ok()) {
            check_resave_is_stable(restored);
        } else {
            check_failure_is_clean(result);
        }
    }
    delete_everything_and_prune();
    if (tavi_tracked_blocks() != blocks || tavi_tracked_bytes() != bytes) {
        fail("tracked memory is not back to where it was before the restore");
    }
    return 0;
}
