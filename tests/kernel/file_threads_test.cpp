// Save files written and read with worker threads: for every number of threads the bytes are
// those of values written one after another, the values read back are those written, errors name
// the same place, and the fault points are passed as often.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "environment_variable.h"
#include "save_file_helpers.h"
#if !defined(_WIN32)
#include "forked_answer.h"
#endif
#include "tavi_fixture.h"

namespace {

const int corrupt = vortavids_kernel_errmod.message_code(TAVI_SAVE_FILE_CORRUPT);

// The number of threads for the life of the scope; the default again after it.
class threads_scope {
  public:
    explicit threads_scope(int threads) { tavi_set_file_threads(threads); }
    ~threads_scope() { tavi_set_file_threads(0); }
    threads_scope(const threads_scope&) = delete;
    threads_scope& operator=(const threads_scope&) = delete;
};

// Values that every text and binary path must carry: signed zeros, subnormals, the extremes,
// infinities, NaNs with payloads and signs, and full mantissas in between.
std::vector<double> reals_of(long long count) {
    const double special[] = {0.0,
                              -0.0,
                              std::numeric_limits<double>::denorm_min(),
                              -std::numeric_limits<double>::denorm_min(),
                              std::numeric_limits<double>::min() / 3,
                              std::numeric_limits<double>::max(),
                              std::numeric_limits<double>::lowest(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              with_bits(0x7ff8000000000123ULL),
                              with_bits(0xfff4000000000abcULL),
                              -2.2250738585072014e-308};
    std::vector<double> values(static_cast<std::size_t>(count));
    for (long long i = 0; i < count; ++i) {
        values[i] = i % 97 < 12 ? special[i % 97]
                                : std::sin(static_cast<double>(i)) * std::pow(10.0, i % 41 - 20);
    }
    return values;
}

std::vector<int> ints_of(long long count) {
    std::vector<int> values(static_cast<std::size_t>(count));
    for (long long i = 0; i < count; ++i) {
        values[i] = i % 5 == 0   ? std::numeric_limits<int>::min() + static_cast<int>(i % 3)
                    : i % 5 == 1 ? std::numeric_limits<int>::max() - static_cast<int>(i % 3)
                                 : static_cast<int>(i * 7919 % 2000003) - 1000000;
    }
    return values;
}

// The text of one value, built here without the kernel: a NaN other than the plain quiet one is
// spelled with the bits of its mantissa.
std::string token_of(int value) {
    return std::to_string(value);
}

std::string token_of(double value) {
    constexpr std::uint64_t mantissa_bits = (1ULL << 52) - 1;
    const std::uint64_t mantissa = bits_of(value) & mantissa_bits;
    if (std::isnan(value) && mantissa != 1ULL << 51) {
        char hex[32];
        std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(mantissa));
        return std::string(std::signbit(value) ? "-" : "") + "nan(0x" + hex + ")";
    }
    char token[32];
    return std::string(token, std::to_chars(token, token + sizeof token, value).ptr);
}

// The text encoding of values written one after another.
template <typename T>
std::string text_of(const std::vector<T>& values) {
    std::string text;
    for (const T value : values) {
        text += token_of(value);
        text += ' ';
    }
    return text;
}

template <typename T>
std::string binary_of(const std::vector<T>& values) {
    return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

struct arrays {
    std::vector<double> reals;
    std::vector<int> ints;
};

std::string write_arrays(TaviFileMode mode, const arrays& values) {
    return written(mode, [&] {
        write_int(7);
        write_reals(values.reals.data(), static_cast<long long>(values.reals.size()));
        write_ints(values.ints.data(), static_cast<long long>(values.ints.size()));
        write_int(8);
    });
}

// Reads what write_arrays wrote; `check_room` asks first whether the file can hold the arrays, as
// every restore does.
arrays read_arrays(TaviFileMode mode, const std::string& bytes, std::size_t reals, std::size_t ints,
                   bool check_room = true) {
    arrays back{std::vector<double>(reals), std::vector<int>(ints)};
    read_back(mode, bytes, [&] {
        EXPECT_EQ(read_int(), 7);
        if (check_room) {
            require_read_room(static_cast<long long>(reals), static_cast<long long>(ints));
        }
        read_reals(back.reals.data(), static_cast<long long>(reals));
        read_ints(back.ints.data(), static_cast<long long>(ints));
        EXPECT_EQ(read_int(), 8);
    });
    return back;
}

const int thread_counts[] = {1, 2, 4, 7};

class FileThreads : public TaviFixture, public ::testing::WithParamInterface<TaviFileMode> {};

TEST_P(FileThreads, ArraysAroundEveryBoundaryGiveTheSameBytesAndValues) {
    const TaviFileMode mode = GetParam();
    // Around the least shared array (16 Ki values), the chunk (32 Ki), the least shared binary
    // read (2 MiB, parts of 1 MiB) and the text reader's 4 MiB buffer.
    const long long counts[] = {0,     1,     16383,  16384,  32767,  32768,  32769,
                                65537, 98309, 131072, 262143, 262145, 393217, 1048577};
    for (const long long count : counts) {
        SCOPED_TRACE("count " + std::to_string(count));
        const arrays values{reals_of(count), ints_of(count / 2 + 1)};
        const std::string expected =
            mode == TAVI_FILE_TEXT ? "7 " + text_of(values.reals) + text_of(values.ints) + "8 "
                                   : binary_of(std::vector<int>{7}) + binary_of(values.reals) +
                                         binary_of(values.ints) + binary_of(std::vector<int>{8});
        for (const int threads : thread_counts) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            threads_scope scope(threads);
            ASSERT_EQ(write_arrays(mode, values), expected);
            const arrays back =
                read_arrays(mode, expected, values.reals.size(), values.ints.size());
            ASSERT_EQ(back.ints, values.ints);
            for (std::size_t i = 0; i < values.reals.size(); ++i) {
                ASSERT_EQ(bits_of(values.reals[i]), bits_of(back.reals[i]))
                    << "value " << i << ": " << values.reals[i] << " read as " << back.reals[i];
            }
        }
    }
}

TEST_P(FileThreads, AStreamHoldingTwoSavesIsLeftRightAfterEach) {
    const arrays first{reals_of(1100000), ints_of(40000)};
    const arrays second{reals_of(300000), ints_of(2100000)};
    threads_scope scope(4);
    temporary_file file;
    for (const arrays* values : {&first, &second}) {
        std::unique_ptr<SaveFileWriter> writer(tavi_open_writer(file.get(), GetParam()));
        current_file_scope current(writer.get());
        write_reals(values->reals.data(), static_cast<long long>(values->reals.size()));
        write_ints(values->ints.data(), static_cast<long long>(values->ints.size()));
        write_int(-5);
        writer->flush();
    }
    std::rewind(file.get());
    for (const arrays* values : {&first, &second}) {
        arrays back{std::vector<double>(values->reals.size()),
                    std::vector<int>(values->ints.size())};
        std::unique_ptr<FileInterface> reader(tavi_open_reader(file.get(), GetParam()));
        current_file_scope current(reader.get());
        read_reals(back.reals.data(), static_cast<long long>(back.reals.size()));
        read_ints(back.ints.data(), static_cast<long long>(back.ints.size()));
        EXPECT_EQ(read_int(), -5);
        EXPECT_EQ(back.ints, values->ints);
    }
}

TEST_P(FileThreads, AFileCutInsideALargeArrayGivesTheSameErrorForAnyThreads) {
    const arrays values{reals_of(1200000), ints_of(10)};
    const std::string whole = write_arrays(GetParam(), values);
    for (const std::size_t cut : {whole.size() / 3, whole.size() / 2 + 1, whole.size() * 5 / 6}) {
        SCOPED_TRACE("cut at byte " + std::to_string(cut));
        std::string serial_text;
        for (const int threads : thread_counts) {
            threads_scope scope(threads);
            std::string text;
            try {
                read_arrays(GetParam(), whole.substr(0, cut), values.reals.size(), 0, false);
                ADD_FAILURE() << "a cut file read through with " << threads << " threads";
            } catch (const tavi_exception& error) {
                EXPECT_EQ(error.error_number(), corrupt);
                text = error_text(error);
            }
            if (threads == 1) {
                serial_text = text;
            }
            EXPECT_EQ(text, serial_text) << threads << " threads";
        }
        // A text cut inside a token ends in a malformed number instead.
        EXPECT_NE(serial_text.find(GetParam() == TAVI_FILE_TEXT ? "line 1, column "
                                                                : "unexpected end of file"),
                  std::string::npos)
            << serial_text;
    }
}

// A pipe fed by another thread while it is read, and a child forked while the pool runs, are
// POSIX; the Windows build reads pipes through the seam of the save-file tests.
#if !defined(_WIN32)
TEST_P(FileThreads, APipeIsReadWithAnyThreads) {
    const arrays values{reals_of(1100000), ints_of(33000)};
    const std::string bytes = write_arrays(GetParam(), values);
    threads_scope scope(4);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // The pipe holds less than the file: a thread of the test writes it while the reader reads.
    bool all_written = false;
    std::thread writer([&] {
        all_written =
            write(ends[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        close(ends[1]);
    });
    FILE* pipe_end = fdopen(ends[0], "rb");
    arrays back{std::vector<double>(values.reals.size()), std::vector<int>(values.ints.size())};
    {
        std::unique_ptr<FileInterface> reader(tavi_open_reader(pipe_end, GetParam()));
        current_file_scope current(reader.get());
        EXPECT_EQ(read_int(), 7);
        read_reals(back.reals.data(), static_cast<long long>(back.reals.size()));
        read_ints(back.ints.data(), static_cast<long long>(back.ints.size()));
        EXPECT_EQ(read_int(), 8);
    }
    std::fclose(pipe_end);
    writer.join();
    EXPECT_TRUE(all_written);
    EXPECT_EQ(back.ints, values.ints);
}

#endif

TEST_P(FileThreads, FaultPointsArePassedAsOftenAndFireAtTheSameCall) {
    const arrays values{reals_of(200000), ints_of(100000)};
    long long serial_writes = 0;
    long long serial_reads = 0;
    for (const int threads : thread_counts) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        threads_scope scope(threads);
        tavi_test::reset_counters();
        const std::string bytes = write_arrays(GetParam(), values);
        const long long writes = tavi_test::writes();
        read_arrays(GetParam(), bytes, values.reals.size(), values.ints.size());
        const long long reads = tavi_test::reads();
        if (threads == 1) {
            serial_writes = writes;
            serial_reads = reads;
        }
        EXPECT_EQ(writes, serial_writes);
        EXPECT_EQ(reads, serial_reads);

        tavi_test::fail_write(3, 61);  // the third write: the array of integers
        EXPECT_THROW(write_arrays(GetParam(), values), tavi_exception);
        EXPECT_TRUE(tavi_test::fault_fired());
        tavi_test::fail_read(2, 62);  // the second read: the array of reals
        try {
            read_arrays(GetParam(), bytes, values.reals.size(), values.ints.size());
            ADD_FAILURE() << "the injected read fault did not fire";
        } catch (const tavi_exception& error) {
            EXPECT_EQ(error.error_number(), 62);
        }
    }
}

// A write that fails on a worker thread fails the call, with the text it has with one thread.
TEST_P(FileThreads, AFullDeviceFailsASharedSaveWithTheInputOutputError) {
    const std::vector<double> values = reals_of(1000000);
    std::string serial_text;
    for (const int threads : thread_counts) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        threads_scope scope(threads);
        FILE* full = std::fopen("/dev/full", "w");
        if (full == nullptr) {
            GTEST_SKIP() << "no /dev/full on this machine";
        }
        std::string text;
        try {
            std::unique_ptr<SaveFileWriter> file(tavi_open_writer(full, GetParam()));
            write_reals(values.data(), static_cast<long long>(values.size()), file.get());
            file->flush();
            ADD_FAILURE() << "a save to a full device succeeded";
        } catch (const tavi_exception& error) {
            EXPECT_EQ(error.error_number(),
                      vortavids_kernel_errmod.message_code(TAVI_SAVE_FILE_IO));
            text = error_text(error);
        }
        std::fclose(full);
        if (threads == 1) {
            serial_text = text;
        }
        EXPECT_EQ(text, serial_text);
    }
    EXPECT_NE(serial_text.find("writing the save file failed at byte 0"), std::string::npos)
        << serial_text;
}

INSTANTIATE_TEST_SUITE_P(BothEncodings, FileThreads,
                         ::testing::Values(TAVI_FILE_TEXT, TAVI_FILE_BINARY), [](const auto& info) {
                             return std::string(info.param == TAVI_FILE_TEXT ? "Text" : "Binary");
                         });

class FileThreadsText : public TaviFixture {};

// Malformed text deep inside an array that the threads share out is reported at its own line and
// column, with the same text as when one thread reads it.
TEST_F(FileThreadsText, AnErrorDeepInAnArrayNamesItsLineAndColumn) {
    struct text_case {
        long long bad_at;  // index of the value whose token is bad
        std::string bad;   // its token
        std::string says;  // what the error must say
    };
    const text_case cases[] = {
        {40000, "3x", "'3x'"},
        {70001, "1e99999", "'1e99999'"},
        {123457, std::string(45, '5'), "longer than 40"},
        {200000, "\x01", "found the byte 1"},
        {250000, "", "unexpected end of file"},  // the text ends before the array does
    };
    for (const text_case& c : cases) {
        SCOPED_TRACE("bad value " + std::to_string(c.bad_at));
        // Nine values a line, in columns of varying width.
        std::string text;
        long long line = 1;
        std::size_t line_start = 0;
        for (long long i = 0; i < c.bad_at; ++i) {
            text += std::to_string(i * 31 % 1000003) + (i % 9 == 8 ? "\n" : (i % 2 ? " " : "\t"));
            if (i % 9 == 8) {
                ++line;
                line_start = text.size();
            }
        }
        const std::size_t column = text.size() - line_start + 1;
        text += c.bad;
        if (!c.bad.empty()) {
            text += " 17 18\n";
        }
        const std::string place =
            c.bad.empty() ? "line " + std::to_string(line)
                          : "line " + std::to_string(line) + ", column " + std::to_string(column);
        std::string serial_message;
        for (const int threads : thread_counts) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            threads_scope scope(threads);
            std::vector<int> values(static_cast<std::size_t>(c.bad_at + 3));
            std::string message;
            try {
                read_back(TAVI_FILE_TEXT, text,
                          [&] { read_ints(values.data(), static_cast<long long>(values.size())); });
                ADD_FAILURE() << "malformed text read through";
            } catch (const tavi_exception& error) {
                EXPECT_EQ(error.error_number(), corrupt);
                message = error_text(error);
            }
            if (threads == 1) {
                serial_message = message;
            }
            EXPECT_EQ(message, serial_message);
            EXPECT_NE(message.find(place), std::string::npos) << message;
            EXPECT_NE(message.find(c.says), std::string::npos) << message;
            EXPECT_EQ(values[static_cast<std::size_t>(c.bad_at - 1)],
                      (c.bad_at - 1) * 31 % 1000003);
        }
    }
}

// Integer tokens of every shape read as std::from_chars reads them, one at a time and in arrays
// the threads share out; one out of range is refused with the same text either way.
TEST_F(FileThreadsText, IntegerTokensOfEveryShapeReadAsFromChars) {
    const std::vector<std::string> tokens = {
        "0",         "7",         "000000000",           "000000007",  "0000000007",
        "123456789", "999999999", "1000000000",          "2147483647", "-2147483648",
        "-0",        "-17",       "00000000000000000042"};
    std::vector<int> expected;
    for (const std::string& token : tokens) {
        int value = 0;
        ASSERT_EQ(std::from_chars(token.data(), token.data() + token.size(), value).ec, std::errc())
            << token;
        expected.push_back(value);
    }
    std::string short_text;
    for (const std::string& token : tokens) {
        short_text += token + " ";
    }
    std::vector<int> one_by_one(tokens.size());
    read_back(TAVI_FILE_TEXT, short_text, [&] {
        for (int& value : one_by_one) {
            value = read_int();
        }
    });
    EXPECT_EQ(one_by_one, expected);

    const std::size_t repeats = 20000;  // an array long enough for the threads to share
    std::string long_text;
    std::vector<int> long_expected;
    for (std::size_t i = 0; i < repeats; ++i) {
        long_text += short_text;
        long_expected.insert(long_expected.end(), expected.begin(), expected.end());
    }
    for (const int threads : thread_counts) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        threads_scope scope(threads);
        std::vector<int> back(long_expected.size());
        read_back(TAVI_FILE_TEXT, long_text,
                  [&] { read_ints(back.data(), static_cast<long long>(back.size())); });
        EXPECT_TRUE(back == long_expected);
    }

    for (const std::string bad : {"2147483648", "-2147483649", "99999999999"}) {
        SCOPED_TRACE(bad);
        std::string serial_message;
        for (const int threads : thread_counts) {
            threads_scope scope(threads);
            std::vector<int> back(long_expected.size() + 1);
            std::string message;
            try {
                read_back(TAVI_FILE_TEXT, long_text + bad + " ",
                          [&] { read_ints(back.data(), static_cast<long long>(back.size())); });
                ADD_FAILURE() << "an integer out of range read through";
            } catch (const tavi_exception& error) {
                EXPECT_EQ(error.error_number(), corrupt);
                message = error_text(error);
            }
            if (threads == 1) {
                serial_message = message;
            }
            EXPECT_EQ(message, serial_message) << threads << " threads";
            EXPECT_NE(message.find("expected an integer at line 1, column " +
                                   std::to_string(long_text.size() + 1) + ", found '" + bad + "'"),
                      std::string::npos)
                << message;
        }
    }
}

// The line count goes on right after a shared array: an error in the next value is placed right.
TEST_F(FileThreadsText, LinesAreCountedThroughASharedArray) {
    std::string text;
    const long long count = 300000;
    for (long long i = 0; i < count; ++i) {
        // Runs of white space holding line ends, so that parts begin and end inside them.
        text += std::to_string(i) + (i % 4 == 3 ? "\n\r\n " : "  ");
    }
    text += "\n\n   oops";
    for (const int threads : thread_counts) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        threads_scope scope(threads);
        std::vector<int> values(static_cast<std::size_t>(count));
        std::string message;
        try {
            read_back(TAVI_FILE_TEXT, text, [&] {
                read_ints(values.data(), count);
                read_int();
            });
        } catch (const tavi_exception& error) {
            message = error_text(error);
        }
        EXPECT_NE(message.find("line " + std::to_string(count / 4 * 2 + 3) + ", column 4"),
                  std::string::npos)
            << message;
        EXPECT_EQ(values.back(), count - 1);
    }
}

class FileThreadsSetting : public TaviFixture {};

TEST_F(FileThreadsSetting, TheSettingTheEnvironmentAndTheDefault) {
    const char* before = std::getenv("TAVI_FILE_THREADS");
    const std::string saved = before != nullptr ? before : "";
    set_environment("TAVI_FILE_THREADS", nullptr);
    const int hardware = tavi_file_threads();
    EXPECT_GE(hardware, 1);
    EXPECT_LE(hardware, 8);
    set_environment("TAVI_FILE_THREADS", "3");
    EXPECT_EQ(tavi_file_threads(), 3);
    for (const char* ignored : {"0", "-2", "many", "4x", ""}) {
        set_environment("TAVI_FILE_THREADS", ignored);
        EXPECT_EQ(tavi_file_threads(), hardware) << "TAVI_FILE_THREADS=" << ignored;
    }
    set_environment("TAVI_FILE_THREADS", "3");
    tavi_set_file_threads(5);
    EXPECT_EQ(tavi_file_threads(), 5);
    tavi_set_file_threads(0);
    EXPECT_EQ(tavi_file_threads(), 3);
    if (before != nullptr) {
        set_environment("TAVI_FILE_THREADS", saved.c_str());
    } else {
        set_environment("TAVI_FILE_THREADS", nullptr);
    }
}

// The variable and the function take the same range: too many threads is the most, a text that
// is no whole number is the default, and the variable says so on standard error.
TEST_F(FileThreadsSetting, OneRangeForTheVariableAndTheFunction) {
    const char* before = std::getenv("TAVI_FILE_THREADS");
    const std::string saved = before != nullptr ? before : "";
    set_environment("TAVI_FILE_THREADS", nullptr);
    const int hardware = tavi_file_threads();
    EXPECT_LE(hardware, 8);
    struct case_of {
        const char* text;
        int threads;
        bool reported;
    };
    const case_of cases[] = {
        {"64", TAVI_MAX_FILE_THREADS, false},
        {"65", TAVI_MAX_FILE_THREADS, true},
        {"100000", TAVI_MAX_FILE_THREADS, true},
        {"12345678901234567890", TAVI_MAX_FILE_THREADS, true},
        {"1e9", hardware, true},
        {"8 ", hardware, true},
        {"2", 2, false},
        {"-3", hardware, false},
        {"0", hardware, false},
    };
    for (const case_of& c : cases) {
        set_environment("TAVI_FILE_THREADS", c.text);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(tavi_file_threads(), c.threads) << "TAVI_FILE_THREADS=" << c.text;
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.find("TAVI_FILE_THREADS") != std::string::npos, c.reported)
            << "TAVI_FILE_THREADS=" << c.text << ": " << said;
    }
    set_environment("TAVI_FILE_THREADS", nullptr);
    for (const int asked : {65, 100000, std::numeric_limits<int>::max()}) {
        tavi_set_file_threads(asked);
        EXPECT_EQ(tavi_file_threads(), TAVI_MAX_FILE_THREADS) << asked;
    }
    tavi_set_file_threads(-3);
    EXPECT_EQ(tavi_file_threads(), hardware);
    if (before != nullptr) {
        set_environment("TAVI_FILE_THREADS", saved.c_str());
    }
}

#if !defined(_WIN32)
// A child forked while the pool runs has none of its threads; it starts a pool of its own.
TEST_F(FileThreadsSetting, AForkedChildSavesWithAPoolOfItsOwn) {
    threads_scope scope(4);
    const arrays values{reals_of(100000), ints_of(10)};
    const std::string bytes = write_arrays(TAVI_FILE_TEXT, values);
    const char same =
        forked_answer([&] { return write_arrays(TAVI_FILE_TEXT, values) == bytes ? 'y' : 'n'; });
    EXPECT_EQ(same, 'y');
}
#endif

}  // namespace
