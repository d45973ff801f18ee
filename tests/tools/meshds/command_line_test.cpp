// The meshds command line: every error path as one line, status 2 and nothing left behind; the
// help, the version, and the usage printed without a verb.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "mesh_fixtures.h"
#include "meshds_harness.h"

namespace {

using CommandLine = MeshdsFixture;

// One row of the error table, and a whole test in itself: lay_out_files makes the files, the
// arguments are run as one command line, and the message parts are looked up in what it printed. A
// new row needs no other code, since the suite is instantiated from the table.
struct ErrorCase {
    // Becomes the last part of the test's name, so GoogleTest needs it unique, not empty, and made
    // of letters, digits and underscores only.
    const char* name;
    // Files the scratch directory holds before the run (name, content). As content, "*model*" is
    // a sound model of the tetrahedron, "*cut model*" its first half, "*directory*" and "*fifo*"
    // make one of those, and "*link to NAME*" a symbolic link to NAME.
    std::vector<std::pair<std::string, std::string>> files;
    // The command line without the program's name. File names are relative, so the messages can be
    // matched without knowing where the scratch directory is.
    std::vector<std::string> arguments;
    // What the one line on standard error must contain.
    std::vector<std::string> message;
};

// A binary STL whose header promises more than the file holds. Four triangles take 84 + 4 * 50 =
// 284 bytes; without the last 30, 254 remain, which is three whole records and 20 bytes of the
// fourth.
std::string cut_binary_stl() {
    const std::string whole = fixtures::binary_stl(fixtures::float_tetrahedron());
    return whole.substr(0, whole.size() - 30);
}

// The size rows each hit a different limit: 0x10 has a side below 1, the 21-digit height does not
// fit in 64 bits, and 16384x16384 has both sides in range but 268435456 pixels, over the 67108864
// allowed. Likewise "--body 1" is the first number past the end, as "*model*" holds one body,
// number 0.
const std::vector<ErrorCase>& error_cases() {
    // Built on the first call, so the fixtures it calls do not depend on the order in which
    // globals of different source files are initialised.
    static const std::vector<ErrorCase> cases = {
        {"missing_input",
         {},
         {"import", "absent.obj", "-o", "out.tavi"},
         {"cannot read absent.obj", "No such file"}},
        {"garbage_obj",
         {{"bad.obj", "this is not a mesh\n"}},
         {"import", "bad.obj", "-o", "out.tavi"},
         {"bad.obj: neither vertices nor triangles in the file"}},
        {"cut_binary_stl",
         {{"cut.stl", cut_binary_stl()}},
         {"import", "cut.stl", "-o", "out.tavi"},
         {"cut.stl"}},
        {"face_past_vertices",
         {{"far.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n"}},
         {"import", "far.obj", "-o", "out.tavi"},
         {"far.obj: line 4: index '4' refers to no vertex (the file has 3 vertices)"}},
        {"unknown_input_extension",
         {{"part.xyz", "1 2 3\n"}},
         {"import", "part.xyz", "-o", "out.tavi"},
         {"part.xyz", "unknown mesh file extension 'xyz'"}},
        {"one_bad_input_of_two",
         {{"good.obj", fixtures::obj(fixtures::tetrahedron())}, {"bad.ply", "ply\nnonsense\n"}},
         {"import", "good.obj", "bad.ply", "-o", "out.tavi"},
         {"bad.ply: line 2: the file ends inside the header"}},
        {"output_directory_missing",
         {{"good.obj", fixtures::obj(fixtures::tetrahedron())}},
         {"import", "good.obj", "-o", "nowhere/out.tavi"},
         {"cannot write nowhere/out.tavi"}},
        {"unknown_export_extension",
         {{"part.tavi", "*model*"}},
         {"export", "part.tavi", "-o", "out.3ds"},
         {"out.3ds", "unknown mesh file extension"}},
        {"model_not_a_model",
         {{"junk.tavi", "hello there\n"}},
         {"export", "junk.tavi", "-o", "out.obj"},
         {"cannot restore junk.tavi (text model): ", "Tavi"}},
        {"model_cut_short",
         {{"cut.tavi", "*cut model*"}},
         {"info", "cut.tavi"},
         {"cannot restore cut.tavi (binary model): "}},
        {"model_missing", {}, {"check", "absent.tavi"}, {"cannot read absent.tavi"}},
        {"model_empty",
         {{"empty.tavi", ""}},
         {"convert", "empty.tavi", "-o", "out.tavi", "--text"},
         {"cannot restore empty.tavi", "empty"}},
        {"render_not_png",
         {{"part.tavi", "*model*"}},
         {"render", "part.tavi", "-o", "out.jpg"},
         {"out.jpg", ".png"}},
        {"render_size_zero",
         {{"part.tavi", "*model*"}},
         {"render", "part.tavi", "-o", "out.png", "--size", "0x10"},
         {"--size 0x10: out of range", "each side 1 to 16384"}},
        {"render_size_side_too_long",
         {{"part.tavi", "*model*"}},
         {"render", "part.tavi", "-o", "out.png", "--size", "800x123456789012345678901"},
         {"--size 800x123456789012345678901: out of range"}},
        {"render_size_too_many_pixels",
         {{"part.tavi", "*model*"}},
         {"render", "part.tavi", "-o", "out.png", "--size", "16384x16384"},
         {"--size 16384x16384: out of range", "at most 67108864 pixels"}},
        {"render_size_not_a_size",
         {{"part.tavi", "*model*"}},
         {"render", "part.tavi", "-o", "out.png", "--size", "big"},
         {"--size big", "WIDTHxHEIGHT"}},
        {"render_size_without_height",
         {{"part.tavi", "*model*"}},
         {"render", "part.tavi", "-o", "out.png", "--size", "640x"},
         {"--size 640x", "WIDTHxHEIGHT"}},
        {"render_unknown_up_axis",
         {{"part.tavi", "*model*"}},
         {"render", "part.tavi", "-o", "out.png", "--up", "w"},
         {"--up", "w"}},
        {"render_unknown_view",
         {{"part.tavi", "*model*"}},
         {"render", "part.tavi", "-o", "out.png", "--view", "sideways"},
         {"--view", "sideways"}},
        {"export_body_past_the_last",
         {{"part.tavi", "*model*"}},
         {"export", "part.tavi", "-o", "out.obj", "--body", "1"},
         {"--body 1: part.tavi has 1 mesh body (numbered from 0)"}},
        {"export_binary_obj",
         {{"part.tavi", "*model*"}},
         {"export", "part.tavi", "-o", "out.obj", "--binary"},
         {"out.obj: OBJ and OFF files are text"}},
        {"import_output_is_the_input",
         {{"good.obj", fixtures::obj(fixtures::tetrahedron())}},
         {"import", "good.obj", "-o", "good.obj"},
         {"the output good.obj is the input good.obj"}},
        {"convert_output_is_the_input_through_a_link",
         {{"part.tavi", "*model*"}, {"alias.tavi", "*link to part.tavi*"}},
         {"convert", "part.tavi", "-o", "alias.tavi", "--text"},
         {"the output alias.tavi is the input part.tavi"}},
        {"export_output_is_the_input",
         {{"part.tavi", "*model*"}},
         {"export", "part.tavi", "-o", "./part.tavi"},
         {"is the input part.tavi"}},
        {"render_output_is_the_input",
         {{"part.png", "*model*"}},
         {"render", "part.png", "-o", "part.png"},
         {"the output part.png is the input part.png"}},
        {"import_input_is_a_directory",
         {{"scans.obj", "*directory*"}},
         {"import", "scans.obj", "-o", "out.tavi"},
         {"cannot read scans.obj: it is a directory, not a regular file"}},
        {"info_input_is_a_fifo",
         {{"pipe.tavi", "*fifo*"}},
         {"info", "pipe.tavi"},
         {"cannot read pipe.tavi: it is a FIFO, not a regular file"}},
        {"output_is_a_directory",
         {{"good.obj", fixtures::obj(fixtures::tetrahedron())}, {"models", "*directory*"}},
         {"import", "good.obj", "-o", "models"},
         {"cannot write models: it is a directory"}},
        {"check_bad_base",
         {{"part.tavi", "*model*"}},
         {"check", "part.tavi", "--base", "2"},
         {"--base"}},
        {"unknown_verb", {}, {"frobnicate"}, {"unknown verb 'frobnicate'"}},
        {"missing_output",
         {{"good.obj", fixtures::obj(fixtures::tetrahedron())}},
         {"import", "good.obj"},
         {"--output"}},
        {"both_encodings",
         {{"good.obj", fixtures::obj(fixtures::tetrahedron())}},
         {"import", "good.obj", "-o", "out.tavi", "--text", "--binary"},
         {"--text", "--binary"}},
    };
    return cases;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ErrorCase. Without it a failure would show the struct as raw bytes.
void PrintTo(const ErrorCase& error, std::ostream* stream) {
    *stream << error.name;
}

// WithParamInterface adds only GetParam. TestWithParam would bring in a second ::testing::Test
// base beside the one MeshdsFixture already has.
class ErrorPath : public MeshdsFixture, public ::testing::WithParamInterface<ErrorCase> {
  protected:
    // Makes the entries in the order the row lists them. It returns void because ASSERT_EQ needs
    // that of the function it stands in.
    void lay_out_files(const ErrorCase& error) {
        const std::string link_prefix = "*link to ";
        for (const auto& [name, content] : error.files) {
            // Both markers start from the same complete model; the cut one is then overwritten
            // with its own first half. That keeps the start of the file, from which the tool can
            // still tell that it is a binary model, as the model_cut_short row expects.
            if (content == "*model*" || content == "*cut model*") {
                save_bodies(name, {{fixtures::tetrahedron()}});
                if (content == "*cut model*") {
                    const std::string whole = read_file(name);
                    write_file(name, whole.substr(0, whole.size() / 2));
                }
            } else if (content == "*directory*") {
                std::filesystem::create_directory(path(name));
            } else if (content == "*fifo*") {
                // Nothing ever writes to this FIFO, so a tool that simply opened it for reading
                // would hang instead of reporting an error.
                ASSERT_EQ(mkfifo(path(name).c_str(), 0600), 0);
            } else if (content.rfind(link_prefix, 0) == 0) {
                // Drops the prefix and the closing star: "*link to part.tavi*" has 19 characters,
                // the prefix 9, so 19 - 9 - 1 = 9 are kept, "part.tavi".
                const std::string target =
                    content.substr(link_prefix.size(), content.size() - link_prefix.size() - 1);
                // The target stays relative on purpose: a link's target is resolved from the
                // directory the link is in, which is the scratch directory.
                std::filesystem::create_symlink(target, path(name));
            } else {
                // Anything that is no marker is taken literally, the empty string included, which
                // is how model_empty gets its file.
                write_file(name, content);
            }
        }
    }

    // Every name in the scratch directory with what it holds: a regular file's bytes, a link's
    // target, or the kind of anything else (never opened: a FIFO would block).
    std::map<std::string, std::string> snapshot() const {
        // Keyed by name, so comparing two snapshots shows a file added, removed or changed,
        // whatever order the listing has.
        std::map<std::string, std::string> held;
        for (const std::string& name : listing()) {
            // Does not follow links. With status() a link would look like the file it points to,
            // and a run that replaced the link by a regular file could go unnoticed.
            const std::filesystem::file_status status = std::filesystem::symlink_status(path(name));
            if (std::filesystem::is_symlink(status)) {
                held[name] = "-> " + std::filesystem::read_symlink(path(name)).string();
            } else if (std::filesystem::is_regular_file(status)) {
                held[name] = read_file(name);
            } else {
                // The number of a file type depends on the standard library, which does no harm as
                // it is only compared within one run of the test.
                held[name] = "<" + std::to_string(static_cast<int>(status.type())) + ">";
            }
        }
        return held;
    }
};

// Every failure gives one line on standard error naming the file and the fault, exit status 2,
// and leaves the directory as it was: no output, no temporary file, every file as it was.
TEST_P(ErrorPath, OneLineStatusTwoAndNothingLeftBehind) {
    const ErrorCase& error = GetParam();
    lay_out_files(error);
    // Many rows name out.tavi as their output. Having it there already shows that a failing run
    // neither truncates nor removes an older file, beyond not creating a new one.
    write_file("out.tavi", "old content");
    // Must come after the last file is laid out and before the run, or the test's own writes would
    // count as changes.
    const std::map<std::string, std::string> before = snapshot();

    const RunResult result = run(error.arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(line_count(result.err), 1) << result.err;
    // rfind with position 0 can match only at the very start, so this means "begins with".
    EXPECT_EQ(result.err.rfind("meshds: error: ", 0), 0u) << result.err;
    // The parts are looked for separately: their order in the row does not matter, and the wording
    // between them is free to change.
    for (const std::string& part : error.message) {
        EXPECT_NE(result.err.find(part), std::string::npos) << "'" << part << "' in " << result.err;
    }
    EXPECT_EQ(snapshot(), before);
}

// The names read as Errors/ErrorPath.OneLineStatusTwoAndNothingLeftBehind/missing_input, so one
// row can be run alone with --gtest_filter.
INSTANTIATE_TEST_SUITE_P(Errors, ErrorPath, ::testing::ValuesIn(error_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Help and version go to standard output with status 0, for the tool and each verb.
TEST_F(CommandLine, HelpAndVersion) {
    const RunResult version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("meshds ", 0), 0u) << version.out;
    const RunResult help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* verb : {"import", "export", "info", "check", "convert", "render", "demo"}) {
        SCOPED_TRACE(verb);
        EXPECT_NE(help.out.find(verb), std::string::npos);
        // No input or output is given, so --help has to be handled before the verb's required
        // arguments are checked.
        const RunResult verb_help = run({verb, "--help"});
        EXPECT_EQ(verb_help.status, 0);
        EXPECT_NE(verb_help.out.find(std::string("meshds ") + verb), std::string::npos)
            << verb_help.out;
        EXPECT_EQ(verb_help.err, "");
    }
}

// Without a verb the tool has nothing to do: it prints its usage, naming every verb, and exits 2.
TEST_F(CommandLine, NoVerbPrintsTheUsage) {
    const RunResult result = run({});
    EXPECT_EQ(result.status, 2);
    // The usage belongs on standard error here, unlike with --help, because the run counts as a
    // failure.
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("Usage: meshds"), std::string::npos) << result.err;
    for (const char* verb : {"import", "export", "info", "check", "convert", "render", "demo"}) {
        // The line break, two spaces and trailing blank demand an entry in the list of verbs; the
        // word somewhere in a sentence does not count.
        EXPECT_NE(result.err.find(std::string("\n  ") + verb + " "), std::string::npos)
            << verb << " in " << result.err;
    }
}

// Whatever writes to standard output fails when that output is lost: one line saying so and
// status 2, never 0 with nothing written. /dev/full takes the bytes and refuses them on the
// write, as a full disk does.
TEST_F(CommandLine, LostStandardOutputIsAFailure) {
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full on this machine";
    }
    write_file("part.obj", fixtures::obj(fixtures::tetrahedron()));
    save_bodies("part.tavi", {{fixtures::tetrahedron()}});
    // The runs share one directory, so each output has its own name and part.obj and part.tavi
    // stay intact as inputs for the later ones. The 32x32 picture keeps the rendering short.
    const std::vector<std::vector<std::string>> runs = {
        {"import", "part.obj", "-o", "imported.tavi"},
        {"export", "part.tavi", "-o", "exported.obj"},
        {"info", "part.tavi"},
        {"info", "part.tavi", "--json"},
        {"info", "part.tavi", "--debug"},
        {"check", "part.tavi"},
        {"check", "part.tavi", "--json"},
        {"repair", "part.tavi", "-o", "repaired.tavi", "--all"},
        {"convert", "part.tavi", "-o", "converted.tavi", "--text"},
        {"render", "part.tavi", "-o", "picture.png", "--size", "32x32"},
        {"demo", "--output-dir", "demo"},
        {"--help"},
        {"info", "--help"},
        {"--version"},
    };
    RunOptions lost;
    // Output this short usually sits in a buffer until it is flushed, so the error may appear only
    // then; a tool that did not check the flush would still exit with 0.
    lost.standard_output = "/dev/full";
    for (const std::vector<std::string>& arguments : runs) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        const RunResult result = run(arguments, lost);
        EXPECT_EQ(result.status, 2);
        // Compared whole, so a second message or a partial report on standard error fails as well.
        // The ending is the system's text for ENOSPC, the error /dev/full gives.
        EXPECT_EQ(result.err,
                  "meshds: error: cannot write standard output: No space left on device\n");
    }
}

}  // namespace
