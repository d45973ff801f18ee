// Numbers as mesh files spell them: parsed whole and exactly, written in the shortest form that
// reads back to the same bits, and floats moved to and from doubles bit for bit.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace meshfiles::detail {

// The double `text` denotes, correctly rounded; false unless all of `text` is one number (an
// optional sign, digits with an optional point and exponent, "inf", "infinity" or "nan" in any
// letter case). A literal nearer to zero than any double reads as the zero of its sign; one
// beyond the largest double has no double and is refused.
bool parse_double(std::string_view text, double& value);
// True when `text` is a well-formed literal that parse_double refuses for its size alone.
bool overflows_double(std::string_view text);
// The integer `text` denotes (an optional sign, then decimal digits); false when it is anything
// else or does not fit in 64 bits.
bool parse_integer(std::string_view text, long long& value);

// Room that format_double and format_integer may use.
constexpr int kMaxNumberText = 32;
// Writes the shortest text that parse_double reads back to `value` ("nan" or "-nan" for a NaN) at
// `out` and returns the end of it.
char* format_double(char* out, double value);
char* format_integer(char* out, long long value);

// The double holding exactly the float of these bits; a NaN keeps its sign and payload (the
// hardware conversion would quieten a signalling NaN).
double float_bits_to_double(std::uint32_t bits);
std::uint32_t double_to_float_bits_slowly(double value, bool& exact);
// The float bits nearest to `value`, with `exact` set when they widen back to the same bits.
inline std::uint32_t double_to_float_bits(double value, bool& exact) {
    // Within a float's range the hardware rounds correctly; NaNs and overflows take the slow road.
    if (value >= -3.4028234663852886e38 && value <= 3.4028234663852886e38) {
        const float single = static_cast<float>(value);
        // The conversion keeps the sign of a zero, so equal values mean equal bits.
        exact = static_cast<double>(single) == value;
        std::uint32_t bits;
        std::memcpy(&bits, &single, sizeof bits);
        return bits;
    }
    return double_to_float_bits_slowly(value, exact);
}

}  // namespace meshfiles::detail
