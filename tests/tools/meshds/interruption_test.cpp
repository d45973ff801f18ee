// meshds stopped by a signal or by the file-size limit: no partial output, no stray file, and the
// line and status that say what happened.
#include <algorithm>
#include <csignal>

#include "mesh_fixtures.h"
#include "meshds_harness.h"

namespace {

using DemoInterruption = MeshdsFixture;

struct VerbCase {
    const char* name;
    std::vector<std::string> arguments;
    // What the run is doing at some moment, as the line of an interrupting signal names it.
    std::vector<std::string> activities;
};

const std::vector<VerbCase>& verb_cases() {
    static const std::vector<VerbCase> cases = {
        {"import",
         {"import", "sheet.obj", "-o", "out.tavi"},
         {"reading sheet.obj", "writing out.tavi"}},
        {"export",
         {"export", "sheet.tavi", "-o", "out.obj"},
         {"reading sheet.tavi", "writing out.obj"}},
        {"convert",
         {"convert", "sheet.tavi", "-o", "out.tavi", "--text"},
         {"reading sheet.tavi", "writing out.tavi"}},
    };
    return cases;
}

// The same verbs, and a binary model written from a restored one, whose large arrays go out in
// writes of their own past the first stream buffer.
std::vector<VerbCase> file_size_cases() {
    std::vector<VerbCase> cases = verb_cases();
    cases.push_back({"convert_binary",
                     {"convert", "sheet.tavi", "-o", "out.tavi", "--binary"},
                     {"reading sheet.tavi", "writing out.tavi"}});
    return cases;
}

struct SignalCase {
    const char* name;
    int number;
};

const SignalCase kSignals[] = {
    {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGKILL", SIGKILL}};

// The files the verbs work on: a sheet big enough to take a while, as a mesh file and as a model.
class SheetFixture : public MeshdsFixture {
  protected:
    void SetUp() override {
        MeshdsFixture::SetUp();
        write_file("sheet.obj", fixtures::obj(sheet_));
        save_bodies("sheet.tavi", {{sheet_}});
    }

    // Whether the output holds the whole sheet, read back as the tool wrote it.
    bool holds(const std::string& output) const {
        if (output.size() > 4 && output.substr(output.size() - 4) == ".obj") {
            const std::string text = read_file(output);
            std::size_t faces = 0;
            for (std::size_t at = text.find("\nf "); at != std::string::npos;
                 at = text.find("\nf ", at + 1)) {
                ++faces;
            }
            return !text.empty() && text.back() == '\n' && faces * 3 == sheet_.indices.size();
        }
        const std::vector<BodyData> bodies = restore_bodies(output);
        return bodies.size() == 1 && bodies[0].size() == 1 &&
               same_bits(bodies[0][0].coordinates, sheet_.coordinates);
    }

    const SetData sheet_ = fixtures::sheet(300);
};

class Interruption : public SheetFixture,
                     public ::testing::WithParamInterface<std::tuple<VerbCase, SignalCase>> {};

class FileSizeLimit : public SheetFixture, public ::testing::WithParamInterface<VerbCase> {};

void PrintTo(const VerbCase& verb, std::ostream* stream) {
    *stream << verb.name;
}

void PrintTo(const SignalCase& signal, std::ostream* stream) {
    *stream << signal.name;
}

// Whenever the signal comes, the run either finished or ends with 128 + the signal and one line
// naming what it was doing (none for SIGKILL, which cannot be caught). Either way the output is
// absent or whole, and nothing else is left: no temporary file under any name.
TEST_P(Interruption, LeavesNoPartialOutputAndNoStrayFile) {
    const auto& [verb, signal] = GetParam();
    const std::string output = verb.arguments[3];
    const std::vector<std::string> before = listing();
    int interrupted = 0;
    for (int milliseconds : {5, 40, 120, 300, 700}) {
        SCOPED_TRACE(milliseconds);
        const RunResult result = run_interrupted(verb.arguments, signal.number, milliseconds);
        const bool written = exists(output);
        if (written) {
            EXPECT_TRUE(holds(output)) << output << " is not whole";
            std::remove(path(output).c_str());
        }
        EXPECT_EQ(listing(), before);
        if (result.status == 0) {
            EXPECT_TRUE(written) << result.err;
            continue;
        }
        ++interrupted;
        EXPECT_EQ(result.status, 128 + signal.number) << result.err;
        if (signal.number == SIGKILL) {
            EXPECT_EQ(result.err, "");
            continue;
        }
        // A signal that comes before the tool has set up its handlers (while the program loads)
        // ends it silently; one before the first file is opened names no activity.
        const std::string start = "meshds: interrupted by " + std::string(signal.name);
        std::vector<std::string> lines = {
            "", start + " while finishing (" + output + " is complete)\n", start + "\n"};
        for (const std::string& activity : verb.activities) {
            lines.push_back(start + " while " + activity + "\n");
        }
        EXPECT_NE(std::find(lines.begin(), lines.end(), result.err), lines.end())
            << ::testing::PrintToString(result.err);
        EXPECT_EQ(written, result.err == lines[1]) << result.err;
    }
    if (interrupted == 0) {
        GTEST_SKIP() << "every run finished before it could be interrupted";
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, Interruption,
                         ::testing::Combine(::testing::ValuesIn(verb_cases()),
                                            ::testing::ValuesIn(kSignals)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// A file that grows past the process's limit would bring SIGXFSZ: the tool takes the failed write
// instead, and says so as it says any failure, with nothing left behind. The limits fall inside
// the first stream buffer and past it, where a large array goes out in one write of its own.
TEST_P(FileSizeLimit, IsAnErrorNamingTheOutput) {
    const VerbCase& verb = GetParam();
    const std::vector<std::string> before = listing();
    for (const long long limit : {100000LL, 1500000LL}) {
        SCOPED_TRACE(limit);
        RunOptions limited;
        limited.file_size_limit = limit;
        const RunResult result = run(verb.arguments, limited);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err.rfind("meshds: error: cannot write " + verb.arguments[3] + ": ", 0),
                  0u)
            << result.err;
        EXPECT_NE(result.err.find("File too large"), std::string::npos) << result.err;
        EXPECT_EQ(line_count(result.err), 1) << result.err;
        EXPECT_EQ(listing(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Verbs, FileSizeLimit, ::testing::ValuesIn(file_size_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The demo writes several files: what it had already finished is whole, the rest absent. The
// signal comes at several moments, since how far the demo gets depends on the build and the load.
TEST_F(DemoInterruption, InterruptedDemoLeavesOnlyWholeModels) {
    int interrupted = 0;
    for (int milliseconds : {20, 60, 120, 250, 500, 1000, 1500}) {
        SCOPED_TRACE(milliseconds);
        const std::string directory = "demo" + std::to_string(milliseconds);
        const RunResult result =
            run_interrupted({"demo", "--output-dir", directory}, SIGINT, milliseconds);
        if (result.status == 0) {
            continue;
        }
        ++interrupted;
        EXPECT_EQ(result.status, 128 + SIGINT) << result.err;
        EXPECT_TRUE(result.err.empty() ||
                    (result.err.rfind("meshds: interrupted by SIGINT", 0) == 0 &&
                     line_count(result.err) == 1))
            << result.err;
        if (!exists(directory)) {
            continue;
        }
        for (const std::string& name : listing(directory)) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(name == "demo-text.tavi" || name == "demo-binary.tavi" ||
                        name == "demo.png");
            if (name != "demo.png") {
                EXPECT_EQ(restore_bodies(directory + "/" + name).size(), 2u);
            }
        }
    }
    if (interrupted == 0) {
        GTEST_SKIP() << "every demo finished before it could be interrupted";
    }
}

}  // namespace
