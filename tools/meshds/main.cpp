// meshds: the program's entry point.
#include "command_line.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#endif

int main(int argc, char** argv) {
#if defined(_WIN32)
    // The reports are the same bytes on every system: lines end in LF, which every Windows
    // console and program of today reads, rather than the C runtime's CR LF.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    return run_command_line(argc, argv);
}
