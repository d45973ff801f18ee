// meshds on Windows: the verbs this build lacks refused by name, an output that is an input under
// another name refused without an inode to tell, and Ctrl+C ending a verb as a signal does.
#if defined(_WIN32)
#include <windows.h>

#include <csignal>

#include "mesh_fixtures.h"
#include "meshds_harness.h"

namespace {

using WindowsMeshds = MeshdsFixture;

TEST_F(WindowsMeshds, TheVerbsOfLibrariesNotBuiltAreRefusedByName) {
    save_bodies("part.tavi", {{fixtures::tetrahedron()}});
    const std::vector<std::vector<std::string>> refused = {
        {"render", "part.tavi", "-o", "part.png"}, {"demo"}, {"demo", "--output-dir", "demo"}};
    for (const std::vector<std::string>& arguments : refused) {
        SCOPED_TRACE(arguments.back());
        const RunResult result = run(arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, "meshds: error: the verb '" + arguments[0] +
                                  "' is not in this build of meshds: it needs libpng, which this "
                                  "build was made without\n");
        EXPECT_EQ(listing(), std::vector<std::string>{"part.tavi"});
    }
}

// Windows gives every file the same inode number (0) in stat: the file's index tells instead.
TEST_F(WindowsMeshds, AnOutputIsTheInputUnderAnotherNameAndNoOtherFileIs) {
    save_bodies("part.tavi", {{fixtures::tetrahedron()}});
    save_bodies("other.tavi", {{fixtures::tetrahedron(), fixtures::tetrahedron()}});
    ASSERT_TRUE(CreateHardLinkA(path("alias.tavi").c_str(), path("part.tavi").c_str(), nullptr));
    const std::string before = read_file("part.tavi");

    const RunResult aliased = run({"convert", "part.tavi", "-o", "alias.tavi", "--text"});
    EXPECT_EQ(aliased.status, 2);
    EXPECT_NE(aliased.err.find("the output alias.tavi is the input part.tavi"), std::string::npos)
        << aliased.err;
    EXPECT_EQ(read_file("part.tavi"), before);

    const RunResult replaced = run({"convert", "part.tavi", "-o", "other.tavi", "--text"});
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_EQ(restore_bodies("other.tavi").size(), 1u);
}

// Ctrl+C at any moment of a write: the output is absent or whole, no temporary stays, and the
// tool says what it was doing unless it had finished.
TEST_F(WindowsMeshds, CtrlCLeavesNoPartialOutputAndNoStrayFile) {
    save_bodies("big.tavi", {{fixtures::sheet(700)}});
    const std::string whole = read_file("big.tavi");
    for (const int milliseconds : {100, 300, 600, 1500}) {
        SCOPED_TRACE(milliseconds);
        RunOptions options;
        options.signal_number = SIGINT;
        options.milliseconds = milliseconds;
        const RunResult result = run({"convert", "big.tavi", "-o", "out.tavi", "--text"}, options);
        if (!result.signal_sent) {
            GTEST_SKIP() << "this console delivers no Ctrl+C";
        }
        // A press that comes before the tool has installed its handler meets the console's own,
        // which ends the process at once (under Wine with status 0): nothing was written, nothing
        // said.
        const bool ended_before_starting =
            result.status == 0 && result.out.empty() && result.err.empty() && !exists("out.tavi");
        if (ended_before_starting) {
            EXPECT_EQ(listing(), std::vector<std::string>{"big.tavi"});
        } else if (result.status == 0) {
            EXPECT_EQ(restore_bodies("out.tavi").size(), 1u);
        } else {
            EXPECT_EQ(static_cast<DWORD>(result.status), static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
            EXPECT_EQ(result.err.rfind("meshds: interrupted by Ctrl+C while ", 0), 0u)
                << result.err;
            const bool complete = exists("out.tavi");
            EXPECT_EQ(result.err.find("is complete") != std::string::npos, complete) << result.err;
            if (complete) {
                EXPECT_EQ(restore_bodies("out.tavi").size(), 1u);
            }
        }
        std::vector<std::string> expected = {"big.tavi"};
        if (exists("out.tavi")) {
            expected.push_back("out.tavi");
        }
        EXPECT_EQ(listing(), expected);
        EXPECT_EQ(read_file("big.tavi"), whole);
        std::remove(path("out.tavi").c_str());
    }
}

}  // namespace
#endif
