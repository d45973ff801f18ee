// Loading and unloading a shared library at run time, in the form of each system the tests run on:
// dlopen and dlclose on ELF systems, LoadLibrary and FreeLibrary on Windows.
#pragma once

#include <string>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winternl.h>
#else
#include <dlfcn.h>
#endif

// One loaded library, unloaded by unload() or at the end of its scope.
class loaded_library {
  public:
    explicit loaded_library(const std::string& path) {
#if defined(_WIN32)
        handle_ = LoadLibraryA(path.c_str());
        if (handle_ == nullptr) {
            error_ = "LoadLibrary failed with error " + std::to_string(GetLastError());
        }
#else
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) {
            error_ = dlerror();
        }
#endif
    }
    ~loaded_library() {
        unload();
    }
    loaded_library(const loaded_library&) = delete;
    loaded_library& operator=(const loaded_library&) = delete;

    bool loaded() const {
        return handle_ != nullptr;
    }
    // Why loading failed.
    const std::string& error() const {
        return error_;
    }

    // The address of the exported `name`, or null.
    void* symbol(const char* name) const {
#if defined(_WIN32)
        return reinterpret_cast<void*>(GetProcAddress(handle_, name));
#else
        return dlsym(handle_, name);
#endif
    }

    void unload() {
        if (handle_ != nullptr) {
#if defined(_WIN32)
            FreeLibrary(handle_);
#else
            dlclose(handle_);
#endif
            handle_ = nullptr;
        }
    }

#if defined(_WIN32)
    // Whether the loader is told not to call the library's entry point when a thread starts or
    // ends: the flag that DisableThreadLibraryCalls sets on the library's entry in the loader's
    // module list.
    bool thread_notifications_disabled() const {
        return thread_calls_disabled(handle_);
    }

    // The same for the module `name` already in the process.
    static bool thread_calls_disabled(const char* name) {
        return thread_calls_disabled(GetModuleHandleA(name));
    }
#endif

  private:
#if defined(_WIN32)
    // The head of a loader module entry, as the loader lays it out on 64-bit Windows.
    struct module_entry {
        LIST_ENTRY in_load_order;
        LIST_ENTRY in_memory_order;
        LIST_ENTRY in_initialization_order;
        void* base;
        void* entry_point;
        ULONG image_size;
        UNICODE_STRING full_name;
        UNICODE_STRING base_name;
        ULONG flags;
    };
    static constexpr ULONG no_thread_calls = 0x00040000;

    static bool thread_calls_disabled(HMODULE module) {
        PROCESS_BASIC_INFORMATION process{};
        if (module == nullptr ||
            NtQueryInformationProcess(GetCurrentProcess(), ProcessBasicInformation, &process,
                                      sizeof(process), nullptr) != 0) {
            return false;
        }
        LIST_ENTRY* const modules = &process.PebBaseAddress->Ldr->InMemoryOrderModuleList;
        for (LIST_ENTRY* link = modules->Flink; link != modules; link = link->Flink) {
            const module_entry* entry = CONTAINING_RECORD(link, module_entry, in_memory_order);
            if (entry->base == module) {
                return (entry->flags & no_thread_calls) != 0;
            }
        }
        return false;
    }

    HMODULE handle_;
#else
    void* handle_;
#endif
    std::string error_;
};
