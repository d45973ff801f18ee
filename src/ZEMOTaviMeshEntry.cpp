// The DLL's entry point, for the MinGW-w64 runtime. The runtime's start-up code around it runs the
// library's static initialisation before it on attach and the static destruction after it on
// detach; of its own it only asks the system not to call it when threads start and end.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// The system refuses DisableThreadLibraryCalls to a DLL with a thread-local storage directory, and
// the runtime gives every DLL one, for its callback that initialises native thread-local variables
// on each thread. The library has no thread-local variables (the toolchain's emulated ones would
// not need the callback either), so it declares that there is no callback; the runtime's start-up
// code then links without its thread-local storage support and the DLL has no such directory.
extern "C" const PIMAGE_TLS_CALLBACK __dyn_tls_init_callback = nullptr;

extern "C" BOOL WINAPI DllMain(HINSTANCE library, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(library);
    }
    return TRUE;
}
