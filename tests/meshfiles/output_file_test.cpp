// The atomic output: nothing half-written under the destination's name, nothing left behind by a
// failure or a kill, links written through, FIFOs written straight, directories refused.
// Windows has no unnamed files, modes, FIFOs or fork: output_file_windows_test.cpp has its
// counterparts of the cases that need them.
#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "mesh_files_support.h"

namespace {

using meshfiles::OutputFile;

using Output = MeshFilesTest;

#if !defined(_WIN32)
void put(OutputFile& file, const std::string& text) {
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), file.stream()), text.size());
}

TEST_F(Output, AppearsOnlyWhenCommittedAndLeavesNothingElse) {
    const std::string file = path("out.obj");
    {
        OutputFile output(file);
        put(output, "new content");
        std::fflush(output.stream());
        EXPECT_TRUE(entries().empty());
        output.commit();
    }
    EXPECT_EQ(read_file(file), "new content");
    EXPECT_EQ(entries(), std::vector<std::string>{"out.obj"});
}

TEST_F(Output, AbandonedReplacementKeepsTheOldFileAndItsMode) {
    const std::string file = write_file("old.stl", "old");
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    {
        OutputFile output(file);
        put(output, "never committed");
    }
    EXPECT_EQ(read_file(file), "old");
    {
        OutputFile output(file);
        put(output, "committed");
        output.commit();
    }
    EXPECT_EQ(read_file(file), "committed");
    struct stat status;
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
    EXPECT_EQ(entries().size(), 1u);
}

TEST_F(Output, WritesThroughASymbolicLinkToItsTarget) {
    const std::string target = write_file("target.ply", "old");
    const std::string link = path("link.ply");
    ASSERT_EQ(symlink("target.ply", link.c_str()), 0);
    OutputFile output(link);
    put(output, "through the link");
    output.commit();
    struct stat status;
    ASSERT_EQ(lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(read_file(target), "through the link");
}

TEST_F(Output, WritesAFifoStraight) {
    const std::string fifo = path("pipe.off");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = read_file(fifo); });
    {
        OutputFile output(fifo);
        EXPECT_TRUE(output.writes_straight());
        put(output, "straight");
        output.commit();
    }
    reader.join();
    EXPECT_EQ(received, "straight");
    EXPECT_EQ(entries(), std::vector<std::string>{"pipe.off"});
}

#endif

TEST_F(Output, RefusesADirectoryWithThatReason) {
    std::filesystem::create_directory(path("folder"));
    try {
        OutputFile output(path("folder"));
        ADD_FAILURE() << "opened a directory";
    } catch (const meshfiles::file_error& error) {
        EXPECT_NE(std::string(error.what()).find("it is a directory"), std::string::npos)
            << error.what();
    }
    EXPECT_THROW(OutputFile(path("no/such/dir/file.stl")), meshfiles::file_error);
}

#if !defined(_WIN32)
TEST_F(Output, KilledMidWriteLeavesNothingBehind) {
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "replacing a file" : "a new file");
        const std::string file = path("killed.stl");
        if (replacing) {
            write_file("killed.stl", "old");
        }
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            OutputFile output(file);
            const std::string block(1 << 20, 'x');
            std::fwrite(block.data(), 1, block.size(), output.stream());
            std::fflush(output.stream());
            const char byte = 1;
            if (write(ready[1], &byte, 1) != 1) {
                _exit(3);
            }
            for (;;) {
                std::fwrite(block.data(), 1, block.size(), output.stream());
                std::rewind(output.stream());
            }
        }
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status));
        if (replacing) {
            EXPECT_EQ(read_file(file), "old");
            EXPECT_EQ(entries(), std::vector<std::string>{"killed.stl"});
        } else {
            EXPECT_TRUE(entries().empty());
        }
    }
}
#endif

#if !defined(_WIN32)
// A writer killed between linking its hidden name and renaming it over the destination leaves
// that name behind, as one killed while writing a named fallback leaves that file. The
// destination's next write removes them, and nothing else: not a temporary whose writer is alive
// (it holds the file's lock), not a named fallback that changed a moment ago (its writer may not
// hold the lock yet), not the names of other files.
TEST_F(Output, NextWriteRemovesWhatKilledWritersLeft) {
    struct Leftover {
        const char* name;
        bool stale;  // last changed an hour ago, else just now
        bool held;   // locked, as a live writer holds it
        bool removed;
    };
    const Leftover leftovers[] = {
        {".out.obj.partial-a1B2c3D4", false, false, true},
        {".out.obj.partial-q9R8s7", true, false, true},
        {".out.obj.partial-x1Y2z3", false, false, false},
        {".out.obj.partial-k1L2m3N4", true, true, false},
        {".other.obj.partial-a1B2c3D4", true, false, false},
        {".out.obj.partial-a1B2c", true, false, false},
        {".out.obj.partial-a1B2c3D4e", true, false, false},
        {"out.obj.partial-a1B2c3D4", true, false, false},
    };
    write_file("out.obj", "old");
    std::vector<int> locks;
    std::vector<std::string> expected = {"out.obj"};
    for (const Leftover& leftover : leftovers) {
        const std::string file = write_file(leftover.name, "partial");
        if (leftover.stale) {
            std::filesystem::last_write_time(
                file, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
        }
        if (leftover.held) {
            locks.push_back(open(file.c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_EQ(flock(locks.back(), LOCK_EX), 0);
        }
        if (!leftover.removed) {
            expected.push_back(leftover.name);
        }
    }
    std::filesystem::create_directory(path(".out.obj.partial-dirEntry"));
    expected.push_back(".out.obj.partial-dirEntry");
    std::sort(expected.begin(), expected.end());
    {
        OutputFile output(path("out.obj"));
        put(output, "new");
        output.commit();
    }
    EXPECT_EQ(read_file(path("out.obj")), "new");
    std::vector<std::string> left = entries();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, expected);
    for (const int lock : locks) {
        close(lock);
    }
}
#endif

}  // namespace
