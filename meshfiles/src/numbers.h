// Numbers as mesh files spell them: parsed whole and exactly, written in the shortest form that
// reads back to the same bits, and floats moved to and from doubles bit for bit.
#pragma once

#include <cstdint>
#include <string_view>

namespace meshfiles::detail {

// The double `text` denotes, correctly rounded; false unless all of `text` is one number (an
// optional sign, digits with an optional point and exponent, "inf", "infinity" or "nan" in any
// letter case).
bool parse_double(std::string_view text, double& value);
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
// The float bits nearest to `value`, with `exact` set when they widen back to the same bits.
std::uint32_t double_to_float_bits(double value, bool& exact);

}  // namespace meshfiles::detail
