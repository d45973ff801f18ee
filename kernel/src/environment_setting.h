// Settings of the save-file layer read from the environment, with one rule for every variable: a
// whole decimal number, clamped to the setting's range; anything else is reported and ignored.
#pragma once

namespace tavi_internal {

struct setting_range {
    long long low;
    long long high;
    // Whether the number may end in K, M or G (times 1024, 1024^2, 1024^3).
    bool binary_suffixes;
};

// The value of the environment variable `name`, clamped to `range`; `fallback` when it is unset,
// empty, below 1 (which asks for the default, as the setting's function takes it), or not a whole
// number. A value that is clamped or ignored is reported on standard error, once for each text it
// holds.
long long environment_setting(const char* name, setting_range range, long long fallback);

}  // namespace tavi_internal
