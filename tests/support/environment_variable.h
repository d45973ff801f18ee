// Setting an environment variable for a test, on both systems.
#pragma once

#include <cstdlib>

// Sets the environment variable, or removes it for a null value (on Windows an empty value removes
// it too, which the settings read as unset all the same).
inline void set_environment(const char* name, const char* value) {
#if defined(_WIN32)
    _putenv_s(name, value != nullptr ? value : "");
#else
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
#endif
}
