/*
 * Runs the command-line tool on input that must fail and checks what it says and what it leaves on
 * disk. A table holds the failures; for each entry the fixture lays out the starting files, the
 * test records the directory, runs the arguments and compares the directory with that record. Two
 * further tests stand outside the table: one reads the help and version output, the other
 * interrupts a longer run at several delays and looks at whatever files remain.
 */
#include <csignal>

#include "mesh_fixtures.h"
#include "meshds_harness.h"

namespace {

// One failing command line. The name also becomes part of the test's name, so it has to be unique
// and made of letters, digits and underscores only.
struct ErrorCase {
    const char* name;
    // Files the scratch directory holds before the run (name, content); "*model*" as content is
    // replaced by a sound model of the tetrahedron.
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> arguments;
    // What the one line on standard error must contain.
    std::vector<std::string> message;
};

// A binary STL file stores 50 bytes for a triangle, so dropping the last 30 leaves 20 bytes of the
// final record: the file ends inside a triangle, not between two.
std::string cut_binary_stl() {
    const std::string whole = fixtures::binary_stl(fixtures::float_tetrahedron());
    return whole.substr(0, whole.size() - 30);
}

const std::vector<ErrorCase>& error_cases() {
    // Built once, on the first call, and shared after that. Parts of a message are matched
    // separately, so their order in the entry does not matter. In face_past_vertices the face
    // names vertex 4, counted from one as OBJ does, while the expected message counts from zero
    // and says 3.
    static const std::vector<ErrorCase> cases = {
        {"missing_input",
         {},
         {"import", "absent.obj", "-o", "out.model"},
         {"cannot read absent.obj", "No such file"}},
        {"garbage_obj",
         {{"bad.obj", "this is not a mesh\n"}},
         {"import", "bad.obj", "-o", "out.model"},
         {"cannot read bad.obj", "not a valid OBJ file"}},
        {"cut_binary_stl",
         {{"cut.stl", cut_binary_stl()}},
         {"import", "cut.stl", "-o", "out.model"},
         {"cannot read cut.stl", "STL"}},
        {"face_past_vertices",
         {{"far.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n"}},
         {"import", "far.obj", "-o", "out.model"},
         {"far.obj", "refers to vertex 3", "3 vertices"}},
        {"no_faces",
         {{"points.off", "OFF\n3 0 0\n0 0 0\n1 0 0\n0 1 0\n"}},
         {"import", "points.off", "-o", "out.model"},
         {"points.off"}},
        {"unknown_input_extension",
         {{"part.xyz", "1 2 3\n"}},
         {"import", "part.xyz", "-o", "out.model"},
         {"part.xyz", "unknown mesh file extension 'xyz'"}},
        {"one_bad_input_of_two",
         {{"good.obj", fixtures::obj(fixtures::tetrahedron())}, {"bad.ply", "ply\nnonsense\n"}},
         {"import", "good.obj", "bad.ply", "-o", "out.model"},
         {"cannot read bad.ply"}},
        {"output_directory_missing",
         {{"good.obj", fixtures::obj(fixtures::tetrahedron())}},
         {"import", "good.obj", "-o", "nowhere/out.model"},
         {"cannot write nowhere/out.model"}},
        {"unknown_export_extension",
         {{"part.model", "*model*"}},
         {"export", "part.model", "-o", "out.3ds"},
         {"out.3ds", "unknown mesh file extension"}},
        {"model_not_a_model",
         {{"junk.model", "hello there\n"}},
         {"export", "junk.model", "-o", "out.obj"},
         {"cannot restore junk.model (text model): ", "Tavi"}},
        {"model_cut_short",
         {{"cut.model", "*cut model*"}},
         {"info", "cut.model"},
         {"cannot restore cut.model (binary model): "}},
        {"model_missing", {}, {"check", "absent.model"}, {"cannot read absent.model"}},
        {"model_empty",
         {{"empty.model", ""}},
         {"convert", "empty.model", "-o", "out.model", "--text"},
         {"cannot restore empty.model", "empty"}},
        {"convert_without_encoding",
         {{"part.model", "*model*"}},
         {"convert", "part.model", "-o", "out.model"},
         {"--text or --binary"}},
        {"render_not_png",
         {{"part.model", "*model*"}},
         {"render", "part.model", "-o", "out.jpg"},
         {"out.jpg", ".png"}},
        {"render_bad_size",
         {{"part.model", "*model*"}},
         {"render", "part.model", "-o", "out.png", "--size", "0x10"},
         {"--size 0x10"}},
        {"render_size_not_a_size",
         {{"part.model", "*model*"}},
         {"render", "part.model", "-o", "out.png", "--size", "big"},
         {"--size big", "WIDTHxHEIGHT"}},
        {"check_bad_base",
         {{"part.model", "*model*"}},
         {"check", "part.model", "--base", "2"},
         {"--base"}},
        {"unknown_verb", {}, {"frobnicate"}, {"unknown verb 'frobnicate'"}},
        {"missing_output",
         {{"good.obj", fixtures::obj(fixtures::tetrahedron())}},
         {"import", "good.obj"},
         {"--output"}},
        {"both_encodings",
         {{"good.obj", fixtures::obj(fixtures::tetrahedron())}},
         {"import", "good.obj", "-o", "out.model", "--text", "--binary"},
         {"--text", "--binary"}},
    };
    return cases;
}

// GoogleTest finds this overload by the argument's type and prints the name in place of the raw
// bytes of the struct.
void PrintTo(const ErrorCase& error, std::ostream* stream) {
    *stream << error.name;
}

class ErrorPath : public MeshdsTest, public ::testing::WithParamInterface<ErrorCase> {
  protected:
    // Has to run before the directory is listed, or the input files themselves would count as left
    // behind.
    void lay_out_files(const ErrorCase& error) {
        for (const auto& [name, content] : error.files) {
            // Besides "*model*" there is a second marker, "*cut model*": the same model, saved
            // whole and then shortened.
            if (content == "*model*" || content == "*cut model*") {
                save_bodies(name, {{fixtures::tetrahedron()}});
                if (content == "*cut model*") {
                    const std::string whole = read_file(name);
                    // Overwrites the saved model with its first half. The beginning stays as it
                    // was, and the expected message still calls the file a binary model.
                    write_file(name, whole.substr(0, whole.size() / 2));
                }
            } else {
                write_file(name, content);
            }
        }
    }
};

// Every failure gives one line on standard error naming the file and the fault, exit status 2,
// and leaves the directory as it was: no output, no temporary file, an old output untouched.
TEST_P(ErrorPath, OneLineStatusTwoAndNothingLeftBehind) {
    const ErrorCase& error = GetParam();
    lay_out_files(error);
    // Written before the listing, so the old output belongs to the expected state. Cases that
    // write to out.model must leave its content alone; those that name another output must not add
    // a file.
    write_file("out.model", "old content");
    const std::vector<std::string> before = listing();

    const RunResult result = run(error.arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(line_count(result.err), 1) << result.err;
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix: the result is 0 or npos.
    EXPECT_EQ(result.err.rfind("meshds: error: ", 0), 0u) << result.err;
    for (const std::string& part : error.message) {
        EXPECT_NE(result.err.find(part), std::string::npos) << "'" << part << "' in " << result.err;
    }
    // Compares the names, which shows a file added or removed; a replaced out.model would keep its
    // name, hence the separate check of its content.
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(read_file("out.model"), "old content");
}

INSTANTIATE_TEST_SUITE_P(Errors, ErrorPath, ::testing::ValuesIn(error_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Help and version go to standard output with status 0, for the tool and each verb.
TEST_F(MeshdsTest, HelpAndVersion) {
    const RunResult version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("meshds ", 0), 0u) << version.out;
    const RunResult help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* verb : {"import", "export", "info", "check", "convert", "render", "demo"}) {
        SCOPED_TRACE(verb);
        EXPECT_NE(help.out.find(verb), std::string::npos);
        const RunResult verb_help = run({verb, "--help"});
        EXPECT_EQ(verb_help.status, 0);
        EXPECT_NE(verb_help.out.find(std::string("meshds ") + verb), std::string::npos)
            << verb_help.out;
        EXPECT_EQ(verb_help.err, "");
    }
}

// An interrupted run removes its temporary file; what it had already committed is whole. The
// signal comes at several moments, since how far the demo gets depends on the build and the load.
TEST_F(MeshdsTest, InterruptedDemoLeavesNoPartialOutput) {
    int interrupted = 0;
    // Each delay gets its own directory, so files left by one run cannot be mistaken for those of
    // the next.
    for (int milliseconds : {20, 60, 120, 250, 500, 1000, 1500}) {
        SCOPED_TRACE(milliseconds);
        const std::string directory = "demo" + std::to_string(milliseconds);
        const RunResult result =
            run_interrupted({"demo", "--output-dir", directory}, SIGINT, milliseconds);
        // The run ended before the signal took effect, so it says nothing about interruption and
        // is not counted.
        if (result.status == 0) {
            continue;
        }
        ++interrupted;
        // The shell's convention for a process ended by a signal: with SIGINT as 2 this is 130. A
        // run that failed for some other reason is caught here too.
        EXPECT_EQ(result.status, 128 + SIGINT) << result.err;
        // The signal may come before the demo has created its directory; then there is nothing to
        // look through.
        if (!exists(directory)) {
            continue;
        }
        for (const std::string& name : listing(directory)) {
            EXPECT_EQ(name.find(".partial"), std::string::npos) << name;
            // The size test comes first because the subtraction is unsigned and would wrap round
            // for a shorter name. For "part.model", 10 characters, the comparison starts at 4.
            if (name.size() > 6 && name.compare(name.size() - 6, 6, ".model") == 0) {
                // Restoring the file reads it back as a model, so one that was cut off is noticed
                // even though its name looks finished.
                EXPECT_EQ(restore_bodies(directory + "/" + name).size(), 2u) << name;
            }
        }
    }
    // Without a single interruption no check above has run, so the test is reported as skipped,
    // not passed.
    if (interrupted == 0) {
        GTEST_SKIP() << "every demo finished before it could be interrupted";
    }
}

}  // namespace
