// Tests of the save-file records in both encodings: values and arrays read back bit-identical,
// damaged files refused with their place, streams that fail, and the framing of a save.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC defines these macros itself, while Clang answers through __has_feature. The nested test
// below is a directive of its own because a preprocessor without __has_feature could not parse the
// call. The macro leaves out the address-space test at the end, as sanitizers reserve large
// address ranges for themselves.
#define UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define UNDER_SANITIZER 1
#endif
#endif
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

#if !defined(_WIN32)
#include "forked_answer.h"
#endif
#include "environment_variable.h"
#include "pipe_stream.h"
#include "save_file_helpers.h"
#include "tavi_fixture.h"
#include "test_node.h"

namespace {

// Exceptions and outcomes carry the number that the error module maps a code to, so tests compare
// with the mapped number and not with TAVI_SAVE_FILE_CORRUPT itself.
const int corrupt = vortavids_kernel_errmod.message_code(TAVI_SAVE_FILE_CORRUPT);

// How the bytes reach the reader: through a stream that has buffered before (written and rewound),
// or through one opened afresh, which has buffered nothing yet and may be read past its buffer.
enum class stream_state { rewound_after_writing, opened_afresh };
const stream_state both_states[] = {stream_state::rewound_after_writing,
                                    stream_state::opened_afresh};

std::string name_of(stream_state state) {
    return state == stream_state::opened_afresh ? "opened afresh" : "rewound after writing";
}

// unique_ptr does not call its deleter for a null pointer, so a failed fopen does not lead to
// fclose(nullptr).
struct stream_closer {
    void operator()(FILE* stream) const { std::fclose(stream); }
};
using owned_stream = std::unique_ptr<FILE, stream_closer>;

// A stream opened afresh on a file holding `bytes`, which is already unlinked. The file is named
// after the test, since tests run at once in several processes.
owned_stream fresh_stream_holding(const std::string& bytes) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    // Names of parameterized tests contain slashes, as in BothEncodings/SaveFile, which a path
    // would take for directories. The replacement runs before the temporary directory is put in
    // front, so that directory's own separators stay.
    std::replace(name.begin(), name.end(), '/', '_');
    const std::string path = ::testing::TempDir() + name + ".tavi";
    {
        // Closing this stream at the end of the block flushes the bytes to the file; the stream
        // opened below could otherwise find it empty or cut short.
        const owned_stream out(std::fopen(path.c_str(), "wb"));
        EXPECT_NE(out, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), out.get());
    }
    owned_stream in(std::fopen(path.c_str(), "rb"));
    // Must come after the open: on POSIX the open stream keeps the contents reachable once the
    // name is gone, and the space is freed when the stream closes.
    std::remove(path.c_str());
    EXPECT_NE(in, nullptr);
    return in;
}

template <typename Read>
void read_back_from(stream_state state, TaviFileMode mode, const std::string& bytes, Read read) {
    if (state == stream_state::rewound_after_writing) {
        read_back(mode, bytes, read);
        return;
    }
    // Locals are destroyed in reverse order, so the scope ends first, then the reader goes, and
    // the stream closes last. The same order holds when read() throws, which the tests of damaged
    // files rely on.
    const owned_stream stream = fresh_stream_holding(bytes);
    std::unique_ptr<FileInterface> reader(tavi_open_reader(stream.get(), mode));
    current_file_scope scope(reader.get());
    read();
}

// Reads `bytes` in the given encoding with `read`; gives back the error number raised, or 0, and
// the error's text in `text`.
template <typename Read>
int raised_by(TaviFileMode mode, const std::string& bytes, Read read, std::string* text = nullptr,
              stream_state state = stream_state::rewound_after_writing) {
    try {
        // Only tavi_exception is turned into a number; any other exception passes through to the
        // test. The text is left untouched when nothing is raised, so callers that search it also
        // check the number.
        read_back_from(state, mode, bytes, read);
    } catch (const tavi_exception& error) {
        if (text != nullptr) {
            *text = error_text(error);
        }
        return error.error_number();
    }
    return 0;
}

const int ints[] = {0, 1, -1, 42, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()};
// Besides zeros of both signs, the smallest denormal and the extremes, the list holds NaNs that
// differ in sign, in the quiet bit (the top bit of the mantissa) and in payload. Bit 51 is clear
// in 0x7ff0000000000001, so arithmetic on that value could quieten it and change its bits.
const double reals[] = {0.0,
                        -0.0,
                        0.1,
                        -2.5,
                        3.141592653589793,
                        1.0 / 3.0,
                        1e-300,
                        std::numeric_limits<double>::denorm_min(),
                        std::numeric_limits<double>::max(),
                        std::numeric_limits<double>::lowest(),
                        with_bits(0x7ff8000000000000ULL),
                        with_bits(0xfff8000000000000ULL),
                        with_bits(0x7ff0000000000001ULL),
                        with_bits(0xfff0000000000001ULL),
                        with_bits(0x7ff8000000000001ULL),
                        with_bits(0x7fffffffffffffffULL),
                        std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity()};

// The records carry no count, so read_sample must ask for the same kinds of value in the same
// order: identifier and level, then the ints, then the reals.
void write_sample() {
    write_id_level("meshbody", 1);
    for (int value : ints) {
        write_int(value);
    }
    for (double value : reals) {
        write_real(value);
    }
}

// Compares bytes because == calls 0.0 and -0.0 equal and a NaN unequal to itself.
bool same_bits(double a, double b) {
    return std::memcmp(&a, &b, sizeof(double)) == 0;
}

void read_sample() {
    int level = 0;
    EXPECT_EQ(read_id_level(level), "meshbody");
    EXPECT_EQ(level, 1);
    for (int value : ints) {
        EXPECT_EQ(read_int(), value);
    }
    for (double value : reals) {
        const double got = read_real();
        EXPECT_TRUE(same_bits(got, value)) << got << " != " << value;
    }
}

// The parameter is the encoding, so each TEST_P below runs once for text and once for binary.
class SaveFile : public TaviFixture, public ::testing::WithParamInterface<TaviFileMode> {};

TEST_P(SaveFile, ValuesReadBackBitIdentical) {
    const std::string bytes = written(GetParam(), write_sample);
    EXPECT_EQ(raised_by(GetParam(), bytes, read_sample), 0);
}

TEST_P(SaveFile, ArraysOfEverySizeReadBackBitIdentical) {
    for (const stream_state state : both_states) {
        for (long long count : {1LL, 3LL, 1000LL, 100000LL}) {
            std::vector<double> coordinates(static_cast<std::size_t>(count));
            std::vector<int> indices(static_cast<std::size_t>(count));
            for (long long i = 0; i < count; ++i) {
                // The sine and the quotient give reals with many digits, which exercise the text
                // encoding. The ints jump about within -50000 to 50002: i = 1 gives 7919 - 50000 =
                // -42081, while i = 13 gives 102947 % 100003 = 2944 and so -47056.
                coordinates[i] = std::sin(static_cast<double>(i)) * 1e3 + 1.0 / (i + 3);
                indices[i] = static_cast<int>(i * 7919 % 100003) - 50000;
            }
            const std::string bytes = written(GetParam(), [&] {
                write_reals(coordinates.data(), count);
                write_ints(indices.data(), count);
            });
            std::vector<double> coordinates_back(coordinates.size());
            std::vector<int> indices_back(indices.size());
            SCOPED_TRACE(name_of(state) + ", " + std::to_string(count) + " values");
            EXPECT_EQ(raised_by(
                          GetParam(), bytes,
                          [&] {
                              // The first argument counts reals and the second ints. Both arrays
                              // are asked for together, before the first is read, while the rest
                              // of the file still holds both.
                              require_read_room(count, count);
                              read_reals(coordinates_back.data(), count);
                              read_ints(indices_back.data(), count);
                          },
                          nullptr, state),
                      0);
            // The reals are compared as 8-byte patterns, so a lost last bit shows; for ints,
            // comparing the vectors is as strict.
            EXPECT_EQ(std::memcmp(coordinates.data(), coordinates_back.data(), count * 8), 0);
            EXPECT_EQ(indices, indices_back);
        }
    }
}

TEST_P(SaveFile, FileCutAtEveryByteGivesACorruptFileError) {
    const std::string bytes = written(GetParam(), write_sample);
    // Cutting off only the text's final separator leaves every value whole.
    const std::size_t last_value_end = bytes.find_last_not_of(' ') + 1;
    // Drops the values instead of comparing them: text cut inside a number can leave a shorter
    // number that still reads, and the error then has to come from a later value. The counts must
    // match write_sample, since one read too many would raise on the whole file as well.
    const auto read_all = [] {
        int level = 0;
        read_id_level(level);
        for (std::size_t i = 0; i < std::size(ints); ++i) {
            read_int();
        }
        for (std::size_t i = 0; i < std::size(reals); ++i) {
            read_real();
        }
    };
    for (const stream_state state : both_states) {
        // Starts at 0, the empty file. In binary the last byte written is the 0xff of minus
        // infinity, not a space, so last_value_end is the full size there and the longest piece
        // tried lacks just that byte.
        for (std::size_t cut = 0; cut < last_value_end; ++cut) {
            const int error = raised_by(GetParam(), bytes.substr(0, cut), read_all, nullptr, state);
            EXPECT_EQ(error, corrupt) << "cut at byte " << cut << ", " << name_of(state);
        }
    }
}

TEST_P(SaveFile, RoomForValuesIsCheckedAgainstTheRestOfTheFile) {
    const std::string bytes = written(GetParam(), [] {
        const double values[4] = {1, 2, 3, 4};
        write_reals(values, 4);
    });
    // Asking for less than the file holds is fine, two reals out of four. A count too large for an
    // int is refused with that count in the message, and a negative count is refused with the same
    // error.
    EXPECT_EQ(raised_by(GetParam(), bytes, [] { require_read_room(2, 0); }), 0);
    std::string text;
    EXPECT_EQ(raised_by(
                  GetParam(), bytes, [] { require_read_room(3000000000LL, 0); }, &text),
              corrupt);
    EXPECT_NE(text.find("3000000000 reals"), std::string::npos) << text;
    EXPECT_EQ(raised_by(GetParam(), bytes, [] { require_read_room(-1, 0); }), corrupt);
}

TEST_P(SaveFile, RoomIsCheckedAlsoOnAStreamThatCannotSeek) {
    const std::string bytes = written(GetParam(), [] {
        const int values[2] = {1, 2};
        write_ints(values, 2);
    });
    // A pipe has no size to ask for and no way back, so the room check has to work from what can
    // be read ahead without losing it for the later reads.
    FILE* pipe_end = pipe_holding(bytes);
    ASSERT_NE(pipe_end, nullptr);
    {
        std::unique_ptr<FileInterface> file(tavi_open_reader(pipe_end, GetParam()));
        current_file_scope scope(file.get());
        // In binary two ints take 8 bytes and three would need 12. The refused check must consume
        // nothing: the check for two and both reads after it still have to succeed on the same
        // reader.
        EXPECT_THROW(require_read_room(0, 3), tavi_exception);
        require_read_room(0, 2);
        EXPECT_EQ(read_int(), 1);
        EXPECT_EQ(read_int(), 2);
    }
    std::fclose(pipe_end);
}

TEST_P(SaveFile, FaultsAreInjectedAtTheKthReadAndWrite) {
    // The second write from here on raises error 55. The fault strikes once: the third write goes
    // through, so the bytes hold 1 and 3.
    tavi_test::fail_write(2, 55);
    const std::string bytes = written(GetParam(), [] {
        write_int(1);
        EXPECT_THROW(write_int(2), tavi_exception);
        write_int(3);
    });
    // Set after the bytes are made. The first read gives 1 and the second raises 56, although a
    // good value stands there; the number comes out of raised_by as it was set.
    tavi_test::fail_read(2, 56);
    EXPECT_EQ(raised_by(GetParam(), bytes,
                        [] {
                            EXPECT_EQ(read_int(), 1);
                            read_int();
                        }),
              56);
}

INSTANTIATE_TEST_SUITE_P(BothEncodings, SaveFile,
                         ::testing::Values(TAVI_FILE_TEXT, TAVI_FILE_BINARY), [](const auto& info) {
                             // gtest allows only letters, digits and underscores in these
                             // suffixes, and they must be unique within the suite.
                             return std::string(info.param == TAVI_FILE_TEXT ? "Text" : "Binary");
                         });

class SaveFileLayout : public TaviFixture {};

TEST_F(SaveFileLayout, BinaryIsLittleEndianWithLengthPrefixedIdentifiers) {
    const std::string bytes = written(TAVI_FILE_BINARY, [] {
        write_int(258);
        write_real(1.0);
        write_id_level("ab", 1);
    });
    // 258 is 0x102, so its low bytes are 02 01; 1.0 is 0x3ff0000000000000 and ends in f0 3f. The
    // identifier has a four-byte length before it and its level after it: 4 + 8 + 4 + 2 + 4 = 22
    // bytes. The size is passed because the zeros would end a C string, and "ab" is a literal of
    // its own because a and b are hex digits that \x00 would swallow.
    const std::string expected(
        "\x02\x01\x00\x00"
        "\x00\x00\x00\x00\x00\x00\xf0\x3f"
        "\x02\x00\x00\x00"
        "ab"
        "\x01\x00\x00\x00",
        22);
    EXPECT_EQ(bytes, expected);
}

TEST_F(SaveFileLayout, TextHoldsShortestRoundTripReals) {
    const std::string bytes = written(TAVI_FILE_TEXT, [] {
        write_id_level("meshbody", 1);
        write_int(-7);
        write_real(0.1);
        write_real(1e21);
    });
    // One space follows each value, the last one too. 0.1 takes the fewest digits that read back
    // to the same bits, not a fixed count.
    EXPECT_EQ(bytes, "meshbody 1 -7 0.1 1e+21 ");
}

// A plain quiet NaN is written as ever; any other NaN with the bits of its mantissa, so that it
// reads back bit-identical. What older files hold still reads.
TEST_F(SaveFileLayout, TextNaNsKeepTheirPayloadAndSign) {
    struct case_of {
        std::uint64_t bits;
        const char* text;
    };
    // The number in brackets is the 52-bit mantissa in hex. A plain quiet NaN has just the top
    // mantissa bit set and needs no brackets; 0x7ff8000000000001 has one bit more and gives
    // 0x8000000000001. The sign goes in front and is not part of the number.
    const case_of written_cases[] = {{0x7ff8000000000000ULL, "nan"},
                                     {0xfff8000000000000ULL, "-nan"},
                                     {0x7ff0000000000001ULL, "nan(0x1)"},
                                     {0xfff0000000000001ULL, "-nan(0x1)"},
                                     {0x7ff8000000000001ULL, "nan(0x8000000000001)"},
                                     {0xffffffffffffffffULL, "-nan(0xfffffffffffff)"}};
    for (const case_of& c : written_cases) {
        EXPECT_EQ(written(TAVI_FILE_TEXT, [&] { write_real(with_bits(c.bits)); }),
                  std::string(c.text) + " ");
    }
    // A mantissa of 0 would make an infinity, and 0x10000000000000 is 2^52, one more than 52 bits
    // can hold. Both read as the plain quiet NaN, as do brackets that are empty or hold something
    // other than a hex number.
    const case_of read_cases[] = {
        {0x7ff0000000000001ULL, "nan(0x1)"}, {0xfff4000000000abcULL, "-nan(0x4000000000abc)"},
        {0x7ff8000000000000ULL, "nan"},      {0xfff8000000000000ULL, "-nan"},
        {0x7ff8000000000000ULL, "nan(0x0)"}, {0x7ff8000000000000ULL, "nan(0x10000000000000)"},
        {0x7ff8000000000000ULL, "nan(abc)"}, {0x7ff8000000000000ULL, "nan()"}};
    for (const case_of& c : read_cases) {
        // Once alone, once far enough into a buffer to be parsed where it lies.
        const std::string padding(64, ' ');
        for (const std::string& text : {std::string(c.text), std::string(c.text) + padding}) {
            read_back(TAVI_FILE_TEXT, text,
                      [&] { EXPECT_EQ(bits_of(read_real()), c.bits) << c.text; });
        }
    }
}

TEST_F(SaveFileLayout, MalformedTextNumberNamesLineAndColumn) {
    std::string text;
    EXPECT_EQ(raised_by(
                  TAVI_FILE_TEXT, "1 2\n  3x 4",
                  [] {
                      read_int();
                      read_int();
                      read_int();
                  },
                  &text),
              corrupt);
    EXPECT_NE(text.find("line 2, column 3"), std::string::npos) << text;
    EXPECT_NE(text.find("'3x'"), std::string::npos) << text;
    // 99999999999 is a well-formed number but larger than the greatest int, 2147483647; it must be
    // refused and not wrapped. The next case has a fraction, which must not be cut off.
    EXPECT_EQ(raised_by(TAVI_FILE_TEXT, "99999999999", [] { read_int(); }), corrupt);
    EXPECT_EQ(raised_by(TAVI_FILE_TEXT, "1.5", [] { read_int(); }), corrupt);
}

TEST_F(SaveFileLayout, MalformedTextIsPlacedRightFarIntoTheFile) {
    struct text_case {
        int good_lines;    // lines holding one good number each
        std::string bad;   // the token that follows them
        std::string says;  // what the error must say
    };
    // The text reader's buffer holds 4 MiB: 2,097,151 lines of "1\n" put the last token across
    // its end.
    const text_case cases[] = {
        {30, "3x", "'3x'"},
        {30, std::string(50, '7'), "longer than"},
        {2097151, "12345x", "'12345x'"},
    };
    // In the last case the good lines fill 4,194,302 of the buffer's 4,194,304 bytes, so "12" lies
    // before its end and "345x" after it. The message must still quote the token whole and count
    // the lines across the refill.
    for (const text_case& c : cases) {
        std::string text;
        for (int i = 0; i < c.good_lines; ++i) {
            text += "1\n";
        }
        // The trailing " 2" lets a separator end the bad token, so the error cannot come from the
        // end of the file.
        text += c.bad + " 2";
        std::string message;
        EXPECT_EQ(raised_by(
                      TAVI_FILE_TEXT, text,
                      [&] {
                          for (int i = 0; i < c.good_lines; ++i) {
                              // ASSERT returns from the lambda alone. A wrong value ends the loop
                              // instead of reporting up to two million failures, and raised_by
                              // then gives 0, which fails the comparison with corrupt.
                              ASSERT_EQ(read_int(), 1);
                          }
                          read_int();
                      },
                      &message),
                  corrupt);
        const std::string place = "line " + std::to_string(c.good_lines + 1) + ", column 1";
        EXPECT_NE(message.find(place), std::string::npos) << message;
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
    }
}

TEST_F(SaveFileLayout, OversizedIdentifiersAreRefused) {
    // One character more than the longest identifier allowed.
    const std::string long_id(TAVI_MAX_ID_LENGTH + 1, 'x');
    int level = 0;
    EXPECT_EQ(raised_by(TAVI_FILE_TEXT, long_id + " 1", [&] { read_id_level(level); }), corrupt);
    // Read in little-endian order, the four bytes are a length of 0x7fffffff, or 2147483647, with
    // nothing behind it. The error is placed at byte 0, where the length begins.
    const std::string huge_length("\xff\xff\xff\x7f", 4);
    std::string text;
    EXPECT_EQ(raised_by(
                  TAVI_FILE_BINARY, huge_length, [&] { read_id_level(level); }, &text),
              corrupt);
    EXPECT_NE(text.find("byte 0"), std::string::npos) << text;
    // The writer refuses what the reader would not take back. A space separates values in text, so
    // "two words" would read back as an identifier followed by something that is no level.
    EXPECT_THROW(written(TAVI_FILE_TEXT, [&] { write_id_level(long_id.c_str(), 1); }),
                 tavi_exception);
    EXPECT_THROW(written(TAVI_FILE_TEXT, [] { write_id_level("two words", 1); }), tavi_exception);
}

TEST_F(SaveFileLayout, CallsWithoutACurrentFileRaise) {
    // The calls below pass no file and so fall back on the current one; a file left current would
    // make them succeed and the test pointless.
    ASSERT_EQ(current_file(), nullptr);
    try {
        write_int(1);
        FAIL() << "write_int without a file returned";
    } catch (const tavi_exception& error) {
        EXPECT_EQ(error.error_number(), vortavids_kernel_errmod.message_code(TAVI_NO_CURRENT_FILE));
    }
    EXPECT_THROW(read_real(), tavi_exception);
}

// A file is open one way: a record call of the other way is refused with the argument error and
// says which way the file is open, whether the file is current or passed.
TEST_F(SaveFileLayout, CallsOfTheOtherWayAreRefused) {
    // Gives back the error's text for comparison. If nothing is raised it records a failure and
    // returns an empty string; FAIL() would not compile here, as it returns without a value.
    const auto refusal = [](auto call) {
        try {
            call();
        } catch (const tavi_exception& error) {
            EXPECT_EQ(error.error_number(),
                      vortavids_api_errmod.message_code(TAVI_API_ARGUMENT_ERROR));
            return error_text(error);
        }
        ADD_FAILURE() << "the call was not refused";
        return std::string();
    };
    written(TAVI_FILE_TEXT, [&] {
        EXPECT_EQ(refusal([] { read_int(); }), "the save file is open for writing");
        EXPECT_EQ(refusal([] { require_read_room(1, 1); }), "the save file is open for writing");
    });
    read_back(TAVI_FILE_BINARY, written(TAVI_FILE_BINARY, [] { write_int(5); }), [&] {
        EXPECT_EQ(refusal([] { write_real(1.5, current_file()); }),
                  "the save file is open for reading");
        // The refused write has not moved the reader: the value is still the next one to be read.
        EXPECT_EQ(read_int(), 5);
    });
}

TEST_F(SaveFileLayout, AFullDeviceGivesAnInputOutputError) {
    // On Linux this device can be opened, but writes to it fail as on a full disk.
    FILE* full = std::fopen("/dev/full", "w");
    if (full == nullptr) {
        GTEST_SKIP() << "no /dev/full on this machine";
    }
    std::unique_ptr<SaveFileWriter> file(tavi_open_writer(full, TAVI_FILE_BINARY));
    try {
        // A buffered int need not reach the device at once, so the error may show only at the
        // flush. Both calls stand in the try block, and either may raise it.
        write_int(1, file.get());
        file->flush();
        FAIL() << "flushing to a full device succeeded";
    } catch (const tavi_exception& error) {
        EXPECT_EQ(error.error_number(), vortavids_kernel_errmod.message_code(TAVI_SAVE_FILE_IO));
    }
    std::fclose(full);
}

// A restore from a pipe: the stream is copied before it is read, but only as far as it can still
// be a save file, and never past the limit.
class PipeRestore : public TaviFixture {
  protected:
    // The limit outlives the fixture, so a limit set by one test would hold for later tests in the
    // same process. Setting 0 drops it.
    ~PipeRestore() override { tavi_set_pipe_spool_limit(0); }

    // Gives the bytes of a binary save of count nodes, made with the values 0 to count - 1. It
    // returns a value, so it can use EXPECT but not ASSERT.
    static std::string saved_nodes(int count) {
        ENTITY_LIST asked;
        for (int i = 0; i < count; ++i) {
            asked.add(TestNode::make(i));
        }
        temporary_file file;
        EXPECT_TRUE(api_save_entities(file.get(), 0, asked).ok());
        return file.contents();
    }

    static outcome restore_from_pipe(const std::string& bytes, ENTITY_LIST& out) {
        FILE* pipe_end = pipe_holding(bytes);
        EXPECT_NE(pipe_end, nullptr);
        const outcome result = api_restore_entities(pipe_end, 0, out);
        std::fclose(pipe_end);
        return result;
    }
};

#if !defined(_WIN32)
TEST_F(PipeRestore, AStreamThatIsNoSaveFileIsNotCopiedWhole) {
    // Once the restore has given up and the stream is closed, the writer thread writes to a pipe
    // without a reader. By default that signal would end the process; ignored, the write fails
    // with -1 and the thread's loop stops.
    std::signal(SIGPIPE, SIG_IGN);
    for (const int text_mode : {0, 1}) {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        std::atomic<long long> sent{0};
        // Zeros for as long as the reader takes them, up to 64 MiB.
        std::thread writer([&] {
            const std::string zeros(1 << 16, '\0');
            // Sends 64 KiB at a time, at most 1024 times, and stops early at a failed or partial
            // write.
            while (sent < (64LL << 20) && write(ends[1], zeros.data(), zeros.size()) ==
                                              static_cast<ssize_t>(zeros.size())) {
                sent += static_cast<long long>(zeros.size());
            }
            // Without this the reader would wait for more after the last block instead of meeting
            // the end of the stream.
            close(ends[1]);
        });
        FILE* stream = fdopen(ends[0], "rb");
        ENTITY_LIST out;
        const outcome result = api_restore_entities(stream, text_mode, out);
        // Must come before the join: the thread may be blocked writing to a full pipe, and closing
        // the reading end is what makes that write fail. Joined first, the two could wait for each
        // other.
        std::fclose(stream);
        writer.join();
        EXPECT_EQ(result.error_number(), corrupt) << error_text(result);
        EXPECT_NE(error_text(result).find("identifier"), std::string::npos) << error_text(result);
        // The count includes what lay unread in the pipe. The bound is a quarter of the 64 MiB on
        // offer, so copying the stream whole would fail it.
        EXPECT_LT(sent.load(), 16LL << 20) << "text mode " << text_mode;
    }
}
#endif

TEST_F(PipeRestore, WhatAPipeMayHoldIsBounded) {
    const std::string bytes = saved_nodes(100);
    // More than 2000 bytes puts the save well over the limit of 1000 set below. Less than 60000
    // keeps it under the 65536 bytes a Linux pipe holds by default.
    ASSERT_GT(bytes.size(), 2000u);
    ASSERT_LT(bytes.size(), 60000u);
    tavi_set_pipe_spool_limit(1000);
    ENTITY_LIST out;
    const outcome refused = restore_from_pipe(bytes, out);
    EXPECT_EQ(refused.error_number(), vortavids_kernel_errmod.message_code(TAVI_SAVE_FILE_IO));
    EXPECT_NE(error_text(refused).find("more than 1000 bytes"), std::string::npos)
        << error_text(refused);
    EXPECT_EQ(out.count(), 0);
    // The limit is inclusive: a save of exactly that many bytes is restored.
    tavi_set_pipe_spool_limit(static_cast<long long>(bytes.size()));
    const outcome restored = restore_from_pipe(bytes, out);
    EXPECT_TRUE(restored.ok()) << error_text(restored);
    EXPECT_EQ(out.count(), 100);
}

TEST_F(PipeRestore, TheLimitFromTheEnvironment) {
    const long long default_limit = 4LL << 30;
    struct case_of {
        const char* text;
        long long limit;
    };
    // K, M and G multiply by 2^10, 2^20 and 2^30, so "64K" is 65536. A fraction, a word or 0 falls
    // back to the default of 4 GiB, while a number too large for long long gives LLONG_MAX and not
    // a wrapped value.
    const case_of cases[] = {{"5000", 5000},          {"64K", 64LL << 10},
                             {"2M", 2LL << 20},       {"1G", 1LL << 30},
                             {"1.5G", default_limit}, {"lots", default_limit},
                             {"0", default_limit},    {"99999999999999999999G", LLONG_MAX}};
    for (const case_of& c : cases) {
        set_environment("TAVI_PIPE_SPOOL_LIMIT", c.text);
        ::testing::internal::CaptureStderr();
        // The variable is read again at each call, so a new text takes effect at once. The capture
        // around the call keeps what it may print about a bad value out of the test's output.
        EXPECT_EQ(tavi_pipe_spool_limit(), c.limit) << c.text;
        ::testing::internal::GetCapturedStderr();
    }
    // Also keeps the last case's text from reaching later tests in the same process.
    set_environment("TAVI_PIPE_SPOOL_LIMIT", nullptr);
    EXPECT_EQ(tavi_pipe_spool_limit(), default_limit);
    tavi_set_pipe_spool_limit(123);
    EXPECT_EQ(tavi_pipe_spool_limit(), 123);
}

class RestoreStream : public PipeRestore {};

// A stream opened for writing only cannot be read: an I/O error, whatever it holds and wherever
// it stands, never the end of a file.
TEST_F(RestoreStream, AStreamOpenedForWritingOnlyGivesAnInputOutputError) {
    const std::string path = ::testing::TempDir() + "write_only_restore.tavi";
    const std::string bytes = saved_nodes(3);
    struct case_of {
        const char* mode;
        bool filled_first;
    };
    // "wb" empties the file at each open, while "ab" keeps what is there and writes behind it, so
    // the last case starts on a file that already holds a save.
    for (const case_of c : {case_of{"wb", false}, case_of{"wb", true}, case_of{"ab", true}}) {
        for (const int text_mode : {0, 1}) {
            FILE* stream = std::fopen(path.c_str(), c.mode);
            ASSERT_NE(stream, nullptr);
            if (c.filled_first) {
                std::fwrite(bytes.data(), 1, bytes.size(), stream);
                // Puts the save into the file itself, so that the refusal cannot be due to bytes
                // still waiting in the stream's buffer.
                std::fflush(stream);
            }
            ENTITY_LIST out;
            const outcome result = api_restore_entities(stream, text_mode, out);
            std::fclose(stream);
            EXPECT_EQ(result.error_number(),
                      vortavids_kernel_errmod.message_code(TAVI_SAVE_FILE_IO))
                << c.mode << (c.filled_first ? " filled" : " empty") << " text " << text_mode
                << ": " << error_text(result);
            EXPECT_NE(error_text(result).find("reading the save file failed"), std::string::npos)
                << error_text(result);
            EXPECT_EQ(out.count(), 0);
        }
    }
    std::remove(path.c_str());
}

TEST_F(RestoreStream, AnEmptyReadableStreamIsStillTheEndOfAFile) {
    // The counterpart of the write-only cases: here reading works and finds nothing, so the error
    // is that of a corrupt file and not an I/O error.
    temporary_file empty;
    ENTITY_LIST out;
    const outcome result = api_restore_entities(empty.get(), 0, out);
    EXPECT_EQ(result.error_number(), corrupt) << error_text(result);
    EXPECT_NE(error_text(result).find("unexpected end of file at byte 0"), std::string::npos)
        << error_text(result);
}

// One stream holding two saves and a trailer: each restore leaves it right after its own save,
// whether the stream had buffered before, or is fresh (read past its buffer) and perhaps already
// past a head of other bytes, its descriptor moved there behind its back.
TEST_F(RestoreStream, ARestoreLeavesTheStreamRightAfterItsSave) {
    struct case_of {
        stream_state state;
        std::size_t head;
    };
    const std::vector<case_of> cases = {
        {stream_state::rewound_after_writing, 0},
        {stream_state::opened_afresh, 0},
#if !defined(_WIN32)
        {stream_state::opened_afresh, 5},
#endif
    };
    for (const int text_mode : {0, 1}) {
        ENTITY_LIST first;
        first.add(TestNode::make(1));
        ENTITY_LIST second;
        second.add(TestNode::make(2));
        second.add(TestNode::make(3));
        temporary_file file;
        ASSERT_TRUE(api_save_entities(file.get(), text_mode, first).ok());
        // The position after each save is the yardstick for where a restore has to leave the
        // stream.
        const long first_end = std::ftell(file.get());
        ASSERT_TRUE(api_save_entities(file.get(), text_mode, second).ok());
        const long second_end = std::ftell(file.get());
        std::fputs("trailer", file.get());
        // The first case restores from this same stream without a seek, so it relies on contents()
        // leaving the stream at its start.
        const std::string saves = file.contents();
        for (const case_of& c : cases) {
            SCOPED_TRACE(name_of(c.state) + ", head of " + std::to_string(c.head) +
                         " bytes, text mode " + std::to_string(text_mode));
            // Declared outside the if so that the fresh stream stays open for the whole case; in
            // the rewound case it stays null and file keeps ownership of its stream.
            owned_stream fresh;
            FILE* stream = file.get();
            if (c.state == stream_state::opened_afresh) {
                fresh = fresh_stream_holding(std::string(c.head, 'x') + saves);
                stream = fresh.get();
            }
#if !defined(_WIN32)
            if (c.head > 0) {
                // Moves the descriptor while the FILE has buffered nothing yet. The restore must
                // start at byte 5, behind the five x, and the positions below are counted from the
                // start of the file, hence the added head.
                ASSERT_EQ(lseek(fileno(stream), static_cast<off_t>(c.head), SEEK_SET),
                          static_cast<off_t>(c.head));
            }
#endif
            const long head = static_cast<long>(c.head);
            ENTITY_LIST out;
            ASSERT_TRUE(api_restore_entities(stream, text_mode, out).ok());
            EXPECT_EQ(std::ftell(stream), head + first_end);
            // Reads the second save from where the first restore stopped, into the same list: one
            // node and then two make the three counted below.
            ASSERT_TRUE(api_restore_entities(stream, text_mode, out).ok());
            EXPECT_EQ(std::ftell(stream), head + second_end);
            EXPECT_EQ(out.count(), 3);
            char rest[16] = {};
            // Asks for 15 bytes and gets 7, so the trailer is whole and the last thing in the
            // stream. The array starts as zeros, which ends the string for the comparison below.
            EXPECT_EQ(std::fread(rest, 1, sizeof rest - 1, stream), 7u);
            EXPECT_STREQ(rest, "trailer");
        }
    }
}

// A binary save and restore through a stream opened in text mode ("w", "r": on Windows such a
// stream turns line feeds into carriage returns and line feeds) give the bytes of a binary
// stream, and leave the stream in its own mode afterwards.
TEST_F(RestoreStream, BinaryThroughATextModeStreamKeepsItsBytes) {
    ENTITY_LIST asked;
    // Values whose bytes are line feeds and carriage returns.
    asked.add(TestNode::make(0x0a0d0a0a));
    // As little-endian ints the two values are 0a 0a 0d 0a and 0a 00 00 00: line feeds alone and
    // next to a carriage return, which a translating stream would alter.
    asked.add(TestNode::make(10));
    temporary_file reference;
    ASSERT_TRUE(api_save_entities(reference.get(), 0, asked).ok());
    const std::string expected = reference.contents();
    // Without a line feed in the reference, the comparison below could not tell a translating
    // stream from a binary one.
    ASSERT_NE(expected.find('\n'), std::string::npos);

    const std::string path = ::testing::TempDir() + "text_mode_stream.tavi";
    FILE* out = std::fopen(path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    // This line and the "y" line after the save go through the stream's own text mode. On Windows
    // both must end in two bytes, which shows that the save in between has put the mode back.
    std::fputs("x\n", out);
    ASSERT_TRUE(api_save_entities(out, 0, asked).ok());
    std::fputs("y\n", out);
    std::fclose(out);

    // Opened in binary so that the comparison sees the bytes as they lie in the file,
    // untranslated.
    FILE* raw = std::fopen(path.c_str(), "rb");
    ASSERT_NE(raw, nullptr);
    std::string bytes;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, raw)) > 0;) {
        bytes.append(buffer, got);
    }
    std::fclose(raw);
#if defined(_WIN32)
    const std::string line_end = "\r\n";
#else
    const std::string line_end = "\n";
#endif
    EXPECT_EQ(bytes, "x" + line_end + expected + "y" + line_end);

    // Text read ahead of binary bytes leaves no trustworthy position, so the restore starts from
    // a seek.
    FILE* in = std::fopen(path.c_str(), "r");
    ASSERT_NE(in, nullptr);
    // Steps over "x" and its line end: offset 2, or 3 on Windows.
    ASSERT_EQ(std::fseek(in, static_cast<long>(1 + line_end.size()), SEEK_SET), 0);
    ENTITY_LIST restored;
    const outcome result = api_restore_entities(in, 0, restored);
    EXPECT_TRUE(result.ok()) << error_text(result);
    EXPECT_EQ(restored.count(), 2);
    char last[8] = {};
    // Read in text mode, the line end is a single line feed again on either platform. It also
    // shows that the restore stopped right before "y".
    ASSERT_NE(std::fgets(last, sizeof last, in), nullptr);
    EXPECT_STREQ(last, "y\n");
    std::fclose(in);
    std::remove(path.c_str());
}

#if !defined(_WIN32) && !defined(UNDER_SANITIZER)
// With the address space nearly full, the writer's buffer cannot be had: the no-storage error
// says how many bytes were asked for.
TEST_F(RestoreStream, NoStorageForTheWritersBufferSaysHowMuch) {
#if defined(RUNNING_ON_VALGRIND)
    if (RUNNING_ON_VALGRIND) {
        GTEST_SKIP() << "memcheck's own allocator is what an address-space limit stops";
    }
#endif
    ENTITY_LIST asked;
    asked.add(TestNode::make(1));
    temporary_file file;
    // A lowered hard limit cannot be raised again without privilege, so the limiting code runs
    // through forked_answer and its result comes back as one character. 'y' means the error was
    // the one expected; 'n' stands for a wrong error as well as a failed setup, so a machine
    // without /proc fails this test and does not skip it.
    const char said = forked_answer([&] {
        long pages = 0;
        FILE* statm = std::fopen("/proc/self/statm", "r");
        if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) {
            return 'n';
        }
        std::fclose(statm);
        // The first number in statm is the size of the address space in pages; the limit has to be
        // given in bytes.
        const rlim_t used = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
        // Leaves 256 KiB above what is in use: room for small allocations, but a quarter of the
        // 1048576 bytes the writer asks for in one piece.
        const rlimit limit{used + (256 << 10), used + (256 << 10)};
        if (setrlimit(RLIMIT_AS, &limit) != 0) {
            return 'n';
        }
        const outcome result = api_save_entities(file.get(), 0, asked);
        // Both the number and the text must fit, since a smaller allocation failing elsewhere
        // could raise the same number with another byte count.
        const bool told =
            result.error_number() == vortavids_kernel_errmod.message_code(TAVI_NO_STORAGE) &&
            error_text(result).find("no storage for 1048576 bytes") != std::string::npos;
        return told ? 'y' : 'n';
    });
    EXPECT_EQ(said, 'y');
}
#endif

}  // namespace
