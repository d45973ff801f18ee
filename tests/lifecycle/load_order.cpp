// Loads the mesh library into a process that has only the kernel library, unloads it again, and
// checks from the kernel's call record that the load steps and the unload steps ran in their order:
// the memory manager once for each source unit (ZEMITaviMeshApi, ZEMOTaviMesh, ZEMOTaviMeshBody),
// then the registration of "meshbody"; at unload the method table, the registration, and the
// memory manager for each unit in the reverse order. On Windows it also checks that the library
// asked not to be told of threads. The caller gives the library and a listing of its symbols (nm
// -C --defined-only), read on the build machine.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "VORTaviDs.h"
#include "library_loader.h"
#include "tavi_test_support.h"

namespace {

int failures = 0;

void expect(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s\n", what.c_str());
        ++failures;
    }
}

const char* const marker_name = "KORVENTIS_XUBO_INTERNAL_ZEMOTaviMesh";

struct symbol_listing {
    // The library's functions by listed address.
    std::map<unsigned long long, std::string> functions;
    // The listed address of the marker function, which places the listing in the loaded library.
    unsigned long long marker = 0;
};

symbol_listing read_listing(const std::string& path) {
    symbol_listing listing;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        unsigned long long address = 0;
        char type = 0;
        int consumed = 0;
        if (std::sscanf(line.c_str(), "%llx %c %n", &address, &type, &consumed) != 2 ||
            (type != 't' && type != 'T' && type != 'w' && type != 'W')) {
            continue;
        }
        const std::string name = line.substr(consumed);
        if (name == marker_name) {
            listing.marker = address;
        }
        // Section symbols share the address of the first function in them.
        if (!name.empty() && name[0] != '.') {
            listing.functions[address] = name;
        }
    }
    return listing;
}

// The source unit whose code holds the listed `address`, or "?".
std::string unit_at(const std::map<unsigned long long, std::string>& functions,
                    unsigned long long address) {
    auto after = functions.upper_bound(address);
    if (after == functions.begin()) {
        return "?";
    }
    const std::string& name = std::prev(after)->second;
    for (const char* unit : {"ZEMITaviMeshApi", "ZEMOTaviMeshBody", "ZEMOTaviMesh"}) {
        if (name.find(unit) != std::string::npos) {
            return unit;
        }
    }
    return "? (" + name + ")";
}

// The recorded lifecycle steps, each as "call unit-or-name". `slide` is what the loader added to
// the listed addresses.
std::vector<std::string> steps(const std::map<unsigned long long, std::string>& functions,
                               unsigned long long slide) {
    std::vector<std::string> seen;
    for (const tavi_test::kernel_call& call : tavi_test::calls()) {
        if (call.name == "initialize_mmgr_system" || call.name == "terminate_mmgr_system") {
            const auto address = reinterpret_cast<unsigned long long>(call.object) - slide;
            seen.push_back(call.name + " " + unit_at(functions, address));
        } else if (call.name == "restore_def" || call.name == "~restore_def" ||
                   call.name == "~METHOD_TABLE") {
            seen.push_back(call.name + (call.text.empty() ? "" : " " + call.text));
        }
    }
    return seen;
}

void expect_steps(const std::vector<std::string>& seen, const std::vector<std::string>& wanted,
                  const char* phase) {
    std::string listing;
    for (const std::string& step : seen) {
        listing += "\n  " + step;
    }
    expect(seen == wanted, std::string(phase) + " steps were:" + listing);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s LIBRARY SYMBOL-LISTING\n", argv[0]);
        return 2;
    }
    const symbol_listing listing = read_listing(argv[2]);
    expect(!listing.functions.empty() && listing.marker != 0,
           "the listing has the library's functions and its marker");

    tavi_test::record_calls(true);
    tavi_test::clear_calls();
    loaded_library library(argv[1]);
    if (!library.loaded()) {
        std::fprintf(stderr, "loading %s failed: %s\n", argv[1], library.error().c_str());
        return 1;
    }
    void* type_code = library.symbol("MESHBODY_TYPE");
    void* subclasses = library.symbol("MESHBODY_subclasses");
    using marker_function = int (*)();
    auto marker = reinterpret_cast<marker_function>(library.symbol(marker_name));
    expect(type_code != nullptr && subclasses != nullptr, "the type globals are exported");
    expect(marker != nullptr, "the marker is exported under its bare name");
    if (type_code == nullptr || subclasses == nullptr || marker == nullptr) {
        return 1;
    }
    const auto slide = reinterpret_cast<unsigned long long>(marker) - listing.marker;

    const int code = *static_cast<int*>(type_code);
    const restore_def* registered = restore_def::find(ENTITY_subclasses, "meshbody");
    expect(registered != nullptr && code != 0 && registered->type_code() == code,
           "MESHBODY_TYPE holds the code the kernel assigned to \"meshbody\"");
    expect(*static_cast<restore_def**>(subclasses) == nullptr, "MESHBODY_subclasses is null");
    expect_steps(steps(listing.functions, slide),
                 {"initialize_mmgr_system ZEMITaviMeshApi", "initialize_mmgr_system ZEMOTaviMesh",
                  "initialize_mmgr_system ZEMOTaviMeshBody", "restore_def meshbody"},
                 "load");
    expect(marker() == 1 && marker() == 1, "the marker returns 1");

    // A thread started and joined while the library is loaded reaches none of its code.
    tavi_test::clear_calls();
    std::thread([] {}).join();
    expect(tavi_test::calls().empty(), "a thread's start and end made no kernel call");
#if defined(_WIN32)
    expect(library.thread_notifications_disabled(),
           "the library asked the loader not to call it for threads");
    expect(!loaded_library::thread_calls_disabled("VORTaviDs.dll"),
           "the kernel library, which does not ask, is still called for threads");
#endif

    tavi_test::clear_calls();
    library.unload();
    expect_steps(
        steps(listing.functions, slide),
        {"~METHOD_TABLE", "~restore_def meshbody", "terminate_mmgr_system ZEMOTaviMeshBody",
         "terminate_mmgr_system ZEMOTaviMesh", "terminate_mmgr_system ZEMITaviMeshApi"},
        "unload");
    expect(restore_def::find(ENTITY_subclasses, "meshbody") == nullptr,
           "the registration is gone after unloading");

    std::printf("%s\n", failures == 0 ? "load and unload steps in order" : "load order FAILED");
    return failures == 0 ? 0 : 1;
}
