// Environment settings: parsed strictly, clamped to their range, reported when they are not used
// as written.
#include "environment_setting.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace tavi_internal {

namespace {

// Reports `message` about the variable's value `text`, unless the same text was reported before:
// the setting is read at every large array.
void report_once(const char* name, const char* text, const std::string& message) {
    // The map is never destroyed, so it can still be used while static objects are being torn
    // down. It keeps just the latest text of each name, so a setting that goes from A to B and
    // back to A is reported three times.
    static std::mutex reported_mutex;
    static std::map<std::string, std::string>& reported = *new std::map<std::string, std::string>;
    const std::lock_guard<std::mutex> lock(reported_mutex);
    try {
        std::string& last = reported[name];
        if (last == text) {
            return;
        }
        last = text;
    } catch (const std::bad_alloc&) {
        // Without storage to remember the text the report is dropped, and the setting is still
        // applied.
        return;
    }
    std::fprintf(stderr, "VORTaviDs: %s=\"%s\": %s\n", name, text, message.c_str());
}

// Returns 0 for a character that is no suffix; the caller must test for it before dividing by the
// factor.
long long suffix_factor(char suffix) {
    switch (suffix) {
        case 'K':
        case 'k':
            return 1LL << 10;
        case 'M':
        case 'm':
            return 1LL << 20;
        case 'G':
        case 'g':
            return 1LL << 30;
        default:
            return 0;
    }
}

// The number `text` holds, saturated at LLONG_MAX; false when it is not a whole number.
bool parse_whole_number(const char* text, bool binary_suffixes, long long& value) {
    // Checked by hand because strtoll would also accept leading white space and a plus sign.
    const char* digits = *text == '-' ? text + 1 : text;
    if (*digits < '0' || *digits > '9') {
        return false;
    }
    char* end = nullptr;
    // strtoll sets errno only on failure, so an old ERANGE would be mistaken for an overflow.
    errno = 0;
    value = std::strtoll(text, &end, 10);
    if (errno == ERANGE) {
        value = value < 0 ? LLONG_MIN : LLONG_MAX;
    }
    // Only a single trailing character can be a suffix: "64K" gives 64 * 1024 = 65536, while
    // "64KB" fails the end test below.
    if (binary_suffixes && *end != '\0' && end[1] == '\0') {
        const long long factor = suffix_factor(*end);
        if (factor == 0) {
            return false;
        }
        // Compares by division, since the product itself could overflow: with G, anything above
        // 8589934591 saturates.
        value = value > LLONG_MAX / factor   ? LLONG_MAX
                : value < LLONG_MIN / factor ? LLONG_MIN
                                             : value * factor;
        ++end;
    }
    return *end == '\0';
}

std::string range_text(setting_range range) {
    return "from " + std::to_string(range.low) + " to " + std::to_string(range.high);
}

}  // namespace

long long environment_setting(const char* name, setting_range range, long long fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    long long value = 0;
    if (!parse_whole_number(text, range.binary_suffixes, value)) {
        report_once(
            name, text,
            "expected a whole number " + range_text(range) + ", ignored: using the default");
        return fallback;
    }
    // Comes before the range test, so 0 or -3 selects the default without a report and is not
    // raised to range.low.
    if (value < 1) {
        return fallback;
    }
    // With a range from 4 to 64, 2 becomes 4 and 100 becomes 64.
    if (value < range.low || value > range.high) {
        const long long clamped = value < range.low ? range.low : range.high;
        report_once(name, text,
                    "out of the range " + range_text(range) + ": using " + std::to_string(clamped));
        return clamped;
    }
    return value;
}

}  // namespace tavi_internal
