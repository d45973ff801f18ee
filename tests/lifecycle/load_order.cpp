// Loads the mesh library into a process that has only the kernel library, unloads it again, and
// checks from the kernel's call record that the load steps and the unload steps ran in their order:
// the memory manager once for each source unit (ZEMITaviMeshApi, ZEMOTaviMesh, ZEMOTaviMeshBody),
// then the registration of "meshbody"; at unload the method table, the registration, and the
// memory manager for each unit in the reverse order.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "VORTaviDs.h"
#include "tavi_test_support.h"

namespace {

int failures = 0;

void expect(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s\n", what.c_str());
        ++failures;
    }
}

// The library's functions by start offset, read off its full symbol table.
std::map<unsigned long, std::string> functions_of(const std::string& library) {
    std::map<unsigned long, std::string> functions;
    const std::string command = "nm -C --defined-only '" + library + "'";
    FILE* listing = popen(command.c_str(), "r");
    if (listing == nullptr) {
        return functions;
    }
    char line[4096];
    while (std::fgets(line, sizeof(line), listing) != nullptr) {
        unsigned long offset = 0;
        char type = 0;
        int consumed = 0;
        if (std::sscanf(line, "%lx %c %n", &offset, &type, &consumed) == 2 &&
            (type == 't' || type == 'T' || type == 'w' || type == 'W')) {
            std::string name(line + consumed);
            name.erase(name.find_last_not_of("\n") + 1);
            functions[offset] = name;
        }
    }
    pclose(listing);
    return functions;
}

// The source unit whose code holds `offset`, or "?".
std::string unit_at(const std::map<unsigned long, std::string>& functions, unsigned long offset) {
    auto after = functions.upper_bound(offset);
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

// The recorded lifecycle steps, each as "call unit-or-name".
std::vector<std::string> steps(const std::map<unsigned long, std::string>& functions,
                               unsigned long base) {
    std::vector<std::string> seen;
    for (const tavi_test::kernel_call& call : tavi_test::calls()) {
        if (call.name == "initialize_mmgr_system" || call.name == "terminate_mmgr_system") {
            const auto offset = reinterpret_cast<unsigned long>(call.object) - base;
            seen.push_back(call.name + " " + unit_at(functions, offset));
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
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
        return 2;
    }
    const std::string library = argv[1];
    const auto functions = functions_of(library);
    expect(!functions.empty(), "the library's symbol table can be read with nm");

    tavi_test::record_calls(true);
    tavi_test::clear_calls();
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "dlopen failed: %s\n", dlerror());
        return 1;
    }
    Dl_info where{};
    void* type_code = dlsym(handle, "MESHBODY_TYPE");
    void* subclasses = dlsym(handle, "MESHBODY_subclasses");
    expect(type_code != nullptr && subclasses != nullptr, "the type globals are exported");
    expect(dladdr(type_code, &where) != 0, "dladdr finds the library");
    const auto base = reinterpret_cast<unsigned long>(where.dli_fbase);

    const int code = *static_cast<int*>(type_code);
    const restore_def* registered = restore_def::find(ENTITY_subclasses, "meshbody");
    expect(registered != nullptr && code != 0 && registered->type_code() == code,
           "MESHBODY_TYPE holds the code the kernel assigned to \"meshbody\"");
    expect(*static_cast<restore_def**>(subclasses) == nullptr, "MESHBODY_subclasses is null");
    expect_steps(steps(functions, base),
                 {"initialize_mmgr_system ZEMITaviMeshApi", "initialize_mmgr_system ZEMOTaviMesh",
                  "initialize_mmgr_system ZEMOTaviMeshBody", "restore_def meshbody"},
                 "load");

    using marker_function = int (*)();
    auto marker =
        reinterpret_cast<marker_function>(dlsym(handle, "KORVENTIS_XUBO_INTERNAL_ZEMOTaviMesh"));
    expect(marker != nullptr && marker() == 1 && marker() == 1,
           "the marker is exported under its bare name and returns 1");

    tavi_test::clear_calls();
    dlclose(handle);
    expect_steps(
        steps(functions, base),
        {"~METHOD_TABLE", "~restore_def meshbody", "terminate_mmgr_system ZEMOTaviMeshBody",
         "terminate_mmgr_system ZEMOTaviMesh", "terminate_mmgr_system ZEMITaviMeshApi"},
        "unload");
    expect(restore_def::find(ENTITY_subclasses, "meshbody") == nullptr,
           "the registration is gone after unloading");

    std::printf("%s\n", failures == 0 ? "load and unload steps in order" : "load order FAILED");
    return failures == 0 ? 0 : 1;
}
