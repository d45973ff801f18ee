// Numbers as mesh files spell them: parsed whole and exactly, written in the shortest form that
// reads back to the same bits, and floats moved to and from doubles bit for bit.
#include "numbers.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace meshfiles::detail {

namespace {

std::uint64_t bits_of(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

double double_of(std::uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

constexpr std::uint32_t kFloatExponent = 0x7f800000u;
constexpr std::uint32_t kFloatMantissa = 0x007fffffu;
constexpr std::uint64_t kDoubleExponent = 0x7ff0000000000000ull;
constexpr int kMantissaShift = 52 - 23;

// The exponent of the first significant digit of a decimal literal in scientific notation
// (2 for "123", -3 for "0.00123e0"), for a literal that from_chars took whole but found out of
// range; the written exponent saturates far beyond any double's range.
long long scientific_exponent(const char* begin, const char* end) {
    constexpr long long kFar = 1LL << 40;
    const char* at = begin + (begin != end && (*begin == '-' || *begin == '+'));
    long long integer_digits = 0;  // from the first significant one
    for (; at != end && *at >= '0' && *at <= '9'; ++at) {
        integer_digits += integer_digits > 0 || *at != '0';
    }
    long long leading = integer_digits - 1;
    if (integer_digits == 0 && at != end && *at == '.') {
        // Only the zeros after the point before the first significant digit count.
        for (++at; at != end && *at == '0'; ++at) {
            --leading;
        }
    }
    while (at != end && *at != 'e' && *at != 'E') {
        ++at;
    }
    long long exponent = 0;
    if (at != end) {
        ++at;  // 'e' or 'E'
        const bool negative = at != end && *at == '-';
        at += at != end && (*at == '-' || *at == '+');
        for (; at != end && exponent < kFar; ++at) {
            exponent = exponent * 10 + (*at - '0');
        }
        exponent = negative ? -exponent : exponent;
    }
    return leading + exponent;
}

// The start of the literal for from_chars, which takes a minus sign but no plus sign; a sign may
// not be followed by another.
const char* without_plus(const char* begin, const char* end) {
    return begin != end && *begin == '+' && end - begin > 1 && begin[1] != '-' && begin[1] != '+'
               ? begin + 1
               : begin;
}

// For a literal that from_chars took whole but found out of range: true, with the zero of its
// sign in `value`, when it lies nearer to zero than half the smallest subnormal (correct rounding
// gives that zero); false when it overflows.
[[gnu::noinline]] bool underflows(const char* begin, const char* end, double& value) {
    if (scientific_exponent(begin, end) >= 0) {
        return false;
    }
    value = *begin == '-' ? -0.0 : 0.0;
    return true;
}

}  // namespace

bool parse_double(std::string_view text, double& value) {
    const char* end = text.data() + text.size();
    const char* begin = without_plus(text.data(), end);
    if (begin == end) {
        return false;
    }
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (error == std::errc()) {
        return stop == end;
    }
    return error == std::errc::result_out_of_range && stop == end && underflows(begin, end, value);
}

bool overflows_double(std::string_view text) {
    const char* end = text.data() + text.size();
    const char* begin = without_plus(text.data(), end);
    double value = 0;
    if (begin == end) {
        return false;
    }
    const auto [stop, error] = std::from_chars(begin, end, value);
    return error == std::errc::result_out_of_range && stop == end && !underflows(begin, end, value);
}

bool parse_integer(std::string_view text, long long& value) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    if (begin != end && *begin == '+' && end - begin > 1 && begin[1] != '-') {
        ++begin;
    }
    if (begin == end) {
        return false;
    }
    const auto [stop, error] = std::from_chars(begin, end, value);
    return error == std::errc() && stop == end;
}

char* format_double(char* out, double value) {
    return std::to_chars(out, out + kMaxNumberText, value).ptr;
}

char* format_integer(char* out, long long value) {
    return std::to_chars(out, out + kMaxNumberText, value).ptr;
}

double float_bits_to_double(std::uint32_t bits) {
    if ((bits & kFloatExponent) == kFloatExponent && (bits & kFloatMantissa) != 0) {
        const std::uint64_t sign = static_cast<std::uint64_t>(bits >> 31) << 63;
        const std::uint64_t payload = static_cast<std::uint64_t>(bits & kFloatMantissa)
                                      << kMantissaShift;
        return double_of(sign | kDoubleExponent | payload);
    }
    float single;
    std::memcpy(&single, &bits, sizeof single);
    return static_cast<double>(single);
}

std::uint32_t double_to_float_bits_slowly(double value, bool& exact) {
    std::uint32_t bits;
    const std::uint64_t wide = bits_of(value);
    if (value != value) {
        const std::uint32_t sign = static_cast<std::uint32_t>(wide >> 63) << 31;
        std::uint32_t payload =
            static_cast<std::uint32_t>((wide & 0x000fffffffffffffull) >> kMantissaShift);
        // A payload that lives only in the low bits would turn the NaN into an infinity.
        if (payload == 0) {
            payload = 0x00400000u;
        }
        bits = sign | kFloatExponent | payload;
    } else if (std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) {
        // Out of a float's range: the conversion itself would be undefined.
        bits = static_cast<std::uint32_t>(wide >> 63) << 31 | kFloatExponent;
    } else {
        const float single = static_cast<float>(value);
        std::memcpy(&bits, &single, sizeof bits);
    }
    exact = bits_of(float_bits_to_double(bits)) == wide;
    return bits;
}

}  // namespace meshfiles::detail
