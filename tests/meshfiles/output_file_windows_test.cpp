// The atomic output on Windows: the destination never seen half-written, the replaced file's
// attributes kept, nothing left behind by an abandoned or a killed writer, an abandoned temporary
// removed by the next write, named pipes and devices written straight.
#if defined(_WIN32)
#include <windows.h>

#include <cstdlib>
#include <thread>

#include "mesh_files_support.h"

namespace {

using meshfiles::OutputFile;

// Drives OutputFile from outside: the tests write, then commit, abandon or kill, and judge by the
// destination's bytes and the names left in the scratch directory. A kill needs a second process,
// so the program starts itself again with this variable set; a namespace-scope initializer finds
// it before main and turns that copy into a writer that reaches no test. Parent and copy meet on a
// pipe: one byte tells the parent that a first block has been written, and the parent then
// terminates the copy.
constexpr const char* kKilledWriterVariable = "MESHFILES_TEST_KILLED_WRITER";

// The writer that KilledMidWriteLeavesNothingBehind kills: a copy of this program started with
// the variable naming a file writes to it, says so with one byte on its standard output, and goes
// on writing until it is killed.
const bool killed_writer_checked = [] {
    const char* file = std::getenv(kKilledWriterVariable);
    if (file == nullptr) {
        return true;
    }
    OutputFile output(file);
    const std::string block(1 << 20, 'x');
    std::fwrite(block.data(), 1, block.size(), output.stream());
    std::fflush(output.stream());
    // The byte goes out after the first block is flushed, so a kill that follows it finds 1 MiB
    // already handed to the system. A piped stdout is buffered, hence its own flush.
    std::fputc(1, stdout);
    std::fflush(stdout);
    for (;;) {
        std::fwrite(block.data(), 1, block.size(), output.stream());
        // Bounds the file: the first pass writes the second MiB and the later ones overwrite the
        // first, so it stays at 2 MiB however late the kill comes.
        std::rewind(output.stream());
    }
}();

void put(OutputFile& file, const std::string& text) {
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), file.stream()), text.size());
}

bool is_temporary_of(const std::string& entry, const std::string& name) {
    const std::string prefix = "." + name + ".partial-";
    return entry.compare(0, prefix.size(), prefix) == 0;
}

DWORD attributes_of(const std::string& file) {
    return GetFileAttributesA(file.c_str());
}

using WindowsOutput = MeshFilesTest;

TEST_F(WindowsOutput, AppearsOnlyWhenCommittedAndLeavesNothingElse) {
    const std::string file = path("out.obj");
    {
        OutputFile output(file);
        put(output, "new content");
        std::fflush(output.stream());
        EXPECT_FALSE(std::filesystem::exists(file));
        // The pending output has a name here, so the directory shows exactly one entry; a second
        // would be a stray.
        const std::vector<std::string> pending = entries();
        ASSERT_EQ(pending.size(), 1u);
        EXPECT_TRUE(is_temporary_of(pending[0], "out.obj")) << pending[0];
        output.commit();
    }
    EXPECT_EQ(read_file(file), "new content");
    EXPECT_EQ(entries(), std::vector<std::string>{"out.obj"});
}

TEST_F(WindowsOutput, AbandonedReplacementKeepsTheOldFileAndItsAttributes) {
    const std::string file = write_file("old.stl", "old");
    ASSERT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_HIDDEN));
    {
        OutputFile output(file);
        put(output, "never committed");
    }
    EXPECT_EQ(read_file(file), "old");
    EXPECT_EQ(entries().size(), 1u);
    {
        OutputFile output(file);
        put(output, "committed");
        output.commit();
    }
    EXPECT_EQ(read_file(file), "committed");
    // Hidden was set on the old file alone, so finding it here means the commit carried it over to
    // the new content.
    EXPECT_NE(attributes_of(file) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(entries().size(), 1u);
}

TEST_F(WindowsOutput, AFailedCommitKeepsTheOldFile) {
    const std::string file = write_file("locked.ply", "old");
    // Held open without the right to delete it shared, the file cannot be replaced.
    const HANDLE holder = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    {
        // Opening must succeed while the destination is held: an exception here would escape the
        // test, and commit alone is expected to throw. The block ends before the holder is closed,
        // so the temporary has to go while the destination is still held.
        OutputFile output(file);
        put(output, "new");
        EXPECT_THROW(output.commit(), meshfiles::file_error);
    }
    CloseHandle(holder);
    EXPECT_EQ(read_file(file), "old");
    EXPECT_EQ(entries(), std::vector<std::string>{"locked.ply"});
}

TEST_F(WindowsOutput, AnAbandonedTemporaryGoesWithTheNextWriteAndALiveOneStays) {
    const std::string file = path("shared.off");
    write_file(".shared.off.partial-abandond", "left by a killed writer");
    // Two writers of one destination are open together. Opening the second must spare the first's
    // temporary, which first.commit() still needs; the last commit decides the content, whatever
    // the order of opening.
    OutputFile first(file);
    put(first, "first");
    OutputFile second(file);
    put(second, "second");
    EXPECT_FALSE(std::filesystem::exists(path(".shared.off.partial-abandond")));
    second.commit();
    EXPECT_EQ(read_file(file), "second");
    first.commit();
    EXPECT_EQ(read_file(file), "first");
    EXPECT_EQ(entries(), std::vector<std::string>{"shared.off"});
}

TEST_F(WindowsOutput, WritesThroughASymbolicLinkToItsTarget) {
    const std::string target = write_file("target.ply", "old");
    const std::string link = path("link.ply");
    std::error_code error;
    // The target is relative, so it resolves in the scratch directory, where the link lies.
    // Windows may deny link creation to an unprivileged user, which skips the test instead of
    // failing it.
    std::filesystem::create_symlink("target.ply", link, error);
    if (error) {
        GTEST_SKIP() << "this system makes no symbolic links here: " << error.message();
    }
    OutputFile output(link);
    put(output, "through the link");
    output.commit();
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_file(target), "through the link");
}

TEST_F(WindowsOutput, WritesANamedPipeStraight) {
    const std::string pipe_name =
        "\\\\.\\pipe\\meshfiles-test-" + std::to_string(GetCurrentProcessId());
    const HANDLE pipe = CreateNamedPipeA(pipe_name.c_str(), PIPE_ACCESS_INBOUND,
                                         PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 1 << 16, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    std::string received;
    // ConnectNamedPipe waits for a client, so it needs a thread of its own. If the output opens
    // the pipe first, the call reports failure but the pipe is connected and ReadFile works. The
    // loop ends when the writer's end closes.
    std::thread reader([&] {
        ConnectNamedPipe(pipe, nullptr);
        char buffer[256];
        DWORD got = 0;
        while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            received.append(buffer, got);
        }
    });
    {
        OutputFile output(pipe_name);
        EXPECT_TRUE(output.writes_straight());
        put(output, "straight");
        output.commit();
    }
    // The output's block has to end before this: with the writer's end still open, the reader
    // would wait in ReadFile and join would not return.
    reader.join();
    CloseHandle(pipe);
    EXPECT_EQ(received, "straight");
    EXPECT_TRUE(entries().empty());
}

TEST_F(WindowsOutput, WritesTheNullDeviceStraight) {
    OutputFile output("NUL");
    EXPECT_TRUE(output.writes_straight());
    put(output, "nowhere");
    EXPECT_NO_THROW(output.commit());
    EXPECT_TRUE(entries().empty());
}

// Starts a copy of this program as the killed writer of `file`; its standard output is `ready`.
PROCESS_INFORMATION start_killed_writer(const std::string& file, HANDLE ready) {
    char program[MAX_PATH];
    GetModuleFileNameA(nullptr, program, MAX_PATH);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = ready;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    // The copy receives the environment as it stands at CreateProcess; clearing the variable right
    // after keeps it from processes started later.
    SetEnvironmentVariableA(kKilledWriterVariable, file.c_str());
    PROCESS_INFORMATION process{};
    std::string command = "\"" + std::string(program) + "\"";
    const BOOL started = CreateProcessA(program, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    SetEnvironmentVariableA(kKilledWriterVariable, nullptr);
    EXPECT_TRUE(started);
    return process;
}

TEST_F(WindowsOutput, KilledMidWriteLeavesNothingBehind) {
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "replacing a file" : "a new file");
        const std::string file = path("killed.stl");
        if (replacing) {
            write_file("killed.stl", "old");
        }
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        HANDLE read_end = nullptr;
        HANDLE write_end = nullptr;
        ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherited, 0));
        SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
        const PROCESS_INFORMATION writer = start_killed_writer(file, write_end);
        // If the parent kept this write end, ReadFile would block forever when the copy died
        // before sending its byte.
        CloseHandle(write_end);
        char byte = 0;
        DWORD got = 0;
        // Kept in a variable and asserted further down, so that the copy is terminated and the
        // handles are closed even when no byte came.
        const bool ready = ReadFile(read_end, &byte, 1, &got, nullptr) && got == 1;
        CloseHandle(read_end);
        TerminateProcess(writer.hProcess, 9);
        // TerminateProcess returns before the process is gone; after the wait its handles are
        // closed and the directory can be judged.
        WaitForSingleObject(writer.hProcess, INFINITE);
        CloseHandle(writer.hThread);
        CloseHandle(writer.hProcess);
        ASSERT_TRUE(ready) << "the writer never started writing";
        if (replacing) {
            EXPECT_EQ(read_file(file), "old");
            EXPECT_EQ(entries(), std::vector<std::string>{"killed.stl"});
        } else {
            EXPECT_TRUE(entries().empty());
        }
    }
}

}  // namespace
#endif
