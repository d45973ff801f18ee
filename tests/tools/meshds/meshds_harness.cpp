// The meshds tests' harness: the built program run with files or a pseudo-terminal for its output,
// scratch directories, and model and PNG files read back.
#include "meshds_harness.h"

#if defined(MESHDS_TESTS_HAVE_PNG)
#include <png.h>
#endif
#if defined(_WIN32)
#include <windows.h>

#include <csignal>
#else
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "ZEMOTaviMeshDS.h"
#include "scratch_directory.h"

namespace {

#if defined(_WIN32)
// One word of a command line as the C runtime splits it: in quotes, with the backslashes before a
// quote doubled.
std::string quoted(const std::string& word) {
    // Backslashes are held back as a count, because their spelling depends on the character after
    // them. The word a\"b becomes "a\\\"b": the one backslash held before the quote is written as
    // 2 * 1 + 1 = 3, the last of which escapes the quote.
    std::string result = "\"";
    std::size_t backslashes = 0;
    for (char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Before a quote the held backslashes double and one more escapes the quote; before any
        // other character they stand for themselves, so C:\dir keeps its single backslash.
        result += std::string(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        result += c;
    }
    // Backslashes at the end of the word come before the closing quote, so they double too;
    // otherwise the last one would escape that quote and the next argument would run into this
    // word.
    return result + std::string(2 * backslashes, '\\') + "\"";
}
#else
// Nothing is special to sh inside single quotes except the quote itself, which has to close the
// string, stand escaped and open it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& word) {
    std::string result = "'";
    for (char c : word) {
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return result + "'";
}
#endif

// Binary mode keeps line ends as they were written. A file that cannot be opened reads as an empty
// string, with no failure reported, so a caller cannot tell it from an empty file.
std::string slurp(const std::string& file) {
    std::ifstream input(file, std::ios::binary);
    std::ostringstream content;
    content << input.rdbuf();
    return content.str();
}

// The deleter of FilePtr, so that a model file is closed on every way out of the function that
// opened it.
struct FileCloser {
    void operator()(FILE* file) const {
        if (file != nullptr) {
            std::fclose(file);
        }
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Copies the arrays into vectors, so that the result outlives the body, which restore_bodies
// deletes afterwards. The checks are EXPECT because gtest's ASSERT cannot be used in a function
// that returns a value.
BodyData copy_out(ENTITY* body) {
    int count = 0;
    EXPECT_TRUE(api_xtavi_mesh_get_number_triangle_sets(body, count).ok());
    BodyData sets;
    for (int position = 0; position < count; ++position) {
        int vertices = 0, triangles = 0;
        double* coordinates = nullptr;
        int* indices = nullptr;
        EXPECT_TRUE(api_xtavi_mesh_get_triangle_set(body, position, vertices, coordinates,
                                                    triangles, indices)
                        .ok());
        SetData set;
        // A set without coordinates still goes into the result, as an empty one, so positions in
        // the result match positions in the body.
        if (coordinates != nullptr) {
            set.coordinates.assign(coordinates, coordinates + 3 * vertices);
            set.indices.assign(indices, indices + 3 * triangles);
        }
        sets.push_back(set);
    }
    return sets;
}

// Deletes each entity of the list. The list may have been walked to its end already, as in
// restore_bodies, so the walk begins with init.
void delete_all(const ENTITY_LIST& entities) {
    entities.init();
    for (ENTITY* entity = entities.next(); entity != nullptr; entity = entities.next()) {
        api_delete_entity(entity);
    }
    api_prune_history();
}

}  // namespace

// Replaces indices by the coordinates they point to, nine doubles per triangle, so that meshes
// which number or share their vertices differently can be compared. One or two indices left over
// at the end are dropped, and an index outside the coordinates makes at() throw.
CornerTriangles corner_triangles(const SetData& set) {
    CornerTriangles triangles;
    for (std::size_t t = 0; t + 2 < set.indices.size(); t += 3) {
        std::array<double, 9> corners{};
        for (int corner = 0; corner < 3; ++corner) {
            for (int axis = 0; axis < 3; ++axis) {
                // Corner 1, axis 2 of a triangle whose second index is 4 goes to corners[5] and
                // comes from coordinates[14].
                corners[3 * corner + axis] = set.coordinates.at(3 * set.indices[t + corner] + axis);
            }
        }
        triangles.push_back(corners);
    }
    return triangles;
}

// Joins the triangles in body order, then set order. How they were divided among bodies and sets
// is lost, so a comparison of the result does not see it.
CornerTriangles corner_triangles(const std::vector<BodyData>& bodies) {
    CornerTriangles all;
    for (const BodyData& body : bodies) {
        for (const SetData& set : body) {
            const CornerTriangles triangles = corner_triangles(set);
            all.insert(all.end(), triangles.begin(), triangles.end());
        }
    }
    return all;
}

// Compares bytes, not values: 0.0 and -0.0 differ, and a NaN equals another of the same bits. The
// sizes are compared first, so memcmp never reads past the shorter vector.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// The arrays lie one after another in the vector, so one memcmp covers them all. The order of
// triangles, and of corners within each, has to match as well.
bool same_bits(const CornerTriangles& a, const CornerTriangles& b) {
    return a.size() == b.size() &&
           std::memcmp(a.data(), b.data(), a.size() * sizeof(std::array<double, 9>)) == 0;
}

// A failed ASSERT here makes gtest skip the test body, but TearDown still runs.
void MeshdsFixture::SetUp() {
    TaviFixture::SetUp();
    const char* program = std::getenv("MESHDS");
    ASSERT_NE(program, nullptr) << "MESHDS must name the meshds program";
    program_ = program;
    directory_ = tavi_test::make_scratch_directory("meshds-test-").string();
}

void MeshdsFixture::TearDown() {
    // With an error code remove_all reports a failure instead of throwing, so a file that cannot
    // be deleted neither fails the test nor keeps the base class's TearDown from running.
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
    TaviFixture::TearDown();
}

#if defined(_WIN32)
namespace {

// A file for a child's standard stream, inherited by it.
HANDLE inherited_file(const std::string& name, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    return CreateFileA(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Sets the variables ("NAME=value") for as long as it lives, and puts back what they were.
class EnvironmentGiven {
  public:
    // Each entry must contain an equals sign; the first one splits it, so A=b=c gives A the value
    // b=c. The change is made to the process environment, which a child started without an
    // environment of its own inherits.
    explicit EnvironmentGiven(const std::vector<std::string>& variables) {
        for (const std::string& variable : variables) {
            const std::size_t equals = variable.find('=');
            const std::string name = variable.substr(0, equals);
            const char* before = std::getenv(name.c_str());
            saved_.push_back({name, before != nullptr, before != nullptr ? before : ""});
            SetEnvironmentVariableA(name.c_str(), variable.substr(equals + 1).c_str());
        }
    }
    ~EnvironmentGiven() {
        for (const Saved& saved : saved_) {
            // A null value removes the variable, which is how one that did not exist before is put
            // back.
            SetEnvironmentVariableA(saved.name.c_str(),
                                    saved.existed ? saved.value.c_str() : nullptr);
        }
    }
    EnvironmentGiven(const EnvironmentGiven&) = delete;
    EnvironmentGiven& operator=(const EnvironmentGiven&) = delete;

  private:
    struct Saved {
        std::string name;
        // Tells a variable that was not set from one whose value was empty.
        bool existed;
        std::string value;
    };
    std::vector<Saved> saved_;
};

}  // namespace

// Presses Ctrl+C on the console of `process`, started with a console of its own: Windows
// delivers console events, not signals, and only to the processes of one console. This program
// joins that console for the moment (once it exists), ignoring the event itself, and keeps its own
// standard handles. False when the console delivers none.
bool press_ctrl_c(const PROCESS_INFORMATION& process, int milliseconds) {
    Sleep(static_cast<DWORD>(milliseconds));
    // Leaving one console and attaching to another can replace the standard handles, so they are
    // noted before the first change and set again at the end.
    const HANDLE own[] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                          GetStdHandle(STD_ERROR_HANDLE)};
    FreeConsole();
    bool attached = false;
    // The child's console may not be there yet, so attaching is tried up to 100 times, 10 ms
    // apart, which gives it about a second.
    for (int attempt = 0; attempt < 100 && !attached; ++attempt) {
        if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) {
            return true;  // it finished first
        }
        attached = AttachConsole(process.dwProcessId) != 0;
        if (!attached) {
            Sleep(10);
        }
    }
    bool pressed = false;
    if (attached) {
        // Group 0 sends the event to all processes on the console, this one included, so ignoring
        // has to be on before the event is generated. Child processes inherit that setting, so it
        // is switched off again, or programs started later would ignore Ctrl+C.
        SetConsoleCtrlHandler(nullptr, TRUE);
        pressed = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
        FreeConsole();
        SetConsoleCtrlHandler(nullptr, FALSE);
    }
    SetStdHandle(STD_INPUT_HANDLE, own[0]);
    SetStdHandle(STD_OUTPUT_HANDLE, own[1]);
    SetStdHandle(STD_ERROR_HANDLE, own[2]);
    return pressed;
}

// Windows has no pseudo-terminals or file size limits: the tests that need them are not built
// there. SIGINT stands for Ctrl+C.
RunResult MeshdsFixture::run(const std::vector<std::string>& arguments,
                             const RunOptions& options) const {
    RunResult result;
    if (options.on_terminal || options.file_size_limit > 0 ||
        (options.signal_number != 0 && options.signal_number != SIGINT)) {
        ADD_FAILURE() << "a terminal, a file size limit or that signal is not to be had here";
        return result;
    }
    std::string command = quoted(program_);
    for (const std::string& argument : arguments) {
        command += " " + quoted(argument);
    }
    // Beside the scratch directory, so that its listing shows only what the program left.
    const std::string out = directory_ + ".out";
    const std::string err = directory_ + ".err";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inherited_file("NUL", GENERIC_READ, OPEN_EXISTING);
    startup.hStdOutput = inherited_file(out, GENERIC_WRITE, CREATE_ALWAYS);
    startup.hStdError = inherited_file(err, GENERIC_WRITE, CREATE_ALWAYS);
    PROCESS_INFORMATION process{};
    BOOL started = FALSE;
    {
        // The variables need to be set only while the process is created, since the child gets its
        // own copy; the end of this block puts them back before any waiting begins.
        const EnvironmentGiven environment(options.environment);
        // A console of its own keeps the Ctrl+C away from the console the tests run on.
        const DWORD flags = options.signal_number == SIGINT ? CREATE_NEW_CONSOLE : 0;
        started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                 directory_.c_str(), &startup, &process);
    }
    for (HANDLE stream : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
        // The child holds its own inherited handles, so these copies are closed whether or not it
        // started.
        CloseHandle(stream);
    }
    if (!started) {
        ADD_FAILURE() << "cannot start " << program_ << ": error " << GetLastError();
        return result;
    }
    if (options.signal_number == SIGINT) {
        result.signal_sent = press_ctrl_c(process, options.milliseconds);
    }
    // The exit code and the two output files are final only once the process has ended, so
    // everything below depends on this wait.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    result.status = static_cast<int>(status);
    result.out = slurp(out);
    result.err = slurp(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    return result;
}
#else
RunResult MeshdsFixture::run(const std::vector<std::string>& arguments,
                             const RunOptions& options) const {
    // Both execs matter: the shell is replaced by env, and env by the program, all under one
    // process id. The signal and the wait below therefore reach the program itself and not a shell
    // around it. The cd makes file names in the arguments relative to the scratch directory.
    std::string command = "cd " + quoted(directory_) + " && exec env";
    for (const std::string& variable : options.environment) {
        command += " " + quoted(variable);
    }
    command += " " + quoted(program_);
    for (const std::string& argument : arguments) {
        command += " " + quoted(argument);
    }
    // Beside the scratch directory, so that its listing shows only what the program left.
    const std::string out = directory_ + ".out";
    const std::string err = directory_ + ".err";
    if (!options.on_terminal) {
        // A given standard_output replaces the usual file. The redirection happens after the cd,
        // so a relative name falls in the scratch directory; result.out then stays empty, because
        // the usual file is never made.
        const std::string standard_output =
            options.standard_output.empty() ? out : options.standard_output;
        command += " >" + quoted(standard_output) + " 2>" + quoted(err) + " </dev/null";
    }
    int terminal = -1;
    // forkpty makes a new pseudo-terminal the child's input, output and error, which is why the
    // command has no redirections in that case.
    const pid_t child =
        options.on_terminal ? forkpty(&terminal, nullptr, nullptr, nullptr) : fork();
    if (child == 0) {
        // The limits are set between fork and exec: they last through exec into the program and
        // leave the test process alone. Zero means no limit is set.
        for (const auto& [resource, bytes] :
             {std::make_pair(RLIMIT_FSIZE, options.file_size_limit),
              std::make_pair(RLIMIT_AS, options.address_space_limit)}) {
            if (bytes > 0) {
                const rlimit limit = {static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
                setrlimit(resource, &limit);
            }
        }
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        // Reached only when exec fails. _exit skips the exit handlers and stream buffers copied
        // from the test process, which would otherwise run and be written twice.
        _exit(127);
    }
    RunResult result;
    if (child < 0) {
        ADD_FAILURE() << "cannot start " << program_;
        return result;
    }
    if (options.signal_number != 0) {
        // The time counts from the fork, so it includes starting the shell and loading the
        // program. If the child has already ended, its process id stays reserved until waitpid, so
        // the signal cannot hit another process.
        usleep(static_cast<useconds_t>(options.milliseconds) * 1000);
        kill(child, options.signal_number);
    }
    if (options.on_terminal) {
        // Read until the child's side closes (EIO), so that the child never blocks on a full
        // terminal.
        char buffer[4096];
        for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;) {
            // On a terminal both output streams arrive mixed in this one, so all the text goes to
            // err and out stays empty.
            result.err.append(buffer, static_cast<std::size_t>(got));
        }
        close(terminal);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Death by a signal is given as a shell gives it: SIGKILL, number 9, becomes 137. A program
    // that catches SIGINT and exits with 130 gives the same status as one killed by it.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (!options.on_terminal) {
        result.out = slurp(out);
        result.err = slurp(err);
        std::remove(out.c_str());
        std::remove(err.c_str());
    }
    return result;
}

#endif

RunResult MeshdsFixture::run_interrupted(const std::vector<std::string>& arguments,
                                         int signal_number, int milliseconds) const {
    RunOptions options;
    options.signal_number = signal_number;
    options.milliseconds = milliseconds;
    return run(arguments, options);
}

std::string MeshdsFixture::path(const std::string& name) const {
    return directory_ + "/" + name;
}

void MeshdsFixture::write_file(const std::string& name, const std::string& bytes) const {
    // Binary mode puts the bytes in the file exactly as given, with no line ends translated.
    std::ofstream output(path(name), std::ios::binary);
    output << bytes;
    ASSERT_TRUE(output.good()) << "cannot write " << name;
}

std::string MeshdsFixture::read_file(const std::string& name) const {
    return slurp(path(name));
}

bool MeshdsFixture::exists(const std::string& name) const {
    return std::filesystem::exists(path(name));
}

std::vector<std::string> MeshdsFixture::listing(const std::string& subdirectory) const {
    std::vector<std::string> names;
    // Only the directory's own entries are listed, not those of directories below. A directory
    // that does not exist throws, so callers check exists first where it may be absent.
    for (const auto& entry : std::filesystem::directory_iterator(path(subdirectory))) {
        names.push_back(entry.path().filename().string());
    }
    // The iterator's order is unspecified; sorting lets two listings be compared with ==.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<BodyData> MeshdsFixture::restore_bodies(const std::string& name) const {
    std::vector<BodyData> bodies;
    FilePtr file(std::fopen(path(name).c_str(), "rb"));
    if (file == nullptr) {
        ADD_FAILURE() << "cannot open " << name;
        return bodies;
    }
    // The first byte decides the mode: printable ASCII, 0x20 to 0x7e, means text, and anything
    // else means binary, including the EOF of an empty file. The rewind then lets the restore
    // begin at that byte again.
    const int first = std::fgetc(file.get());
    std::rewind(file.get());
    const int text_mode = first >= 0x20 && first < 0x7f ? 1 : 0;
    ENTITY_LIST restored;
    const outcome result = api_restore_entities(file.get(), text_mode, restored);
    EXPECT_TRUE(result.ok()) << name
                             << " does not restore: " << find_err_mess(result.error_number());
    restored.init();
    for (ENTITY* entity = restored.next(); entity != nullptr; entity = restored.next()) {
        int answer = 0;
        // Entities that are not meshes are passed over, so the result can be shorter than the list
        // restored.
        if (api_xtavi_mesh_is_mesh_entity(entity, answer).ok() && answer == 1) {
            bodies.push_back(copy_out(entity));
        }
    }
    delete_all(restored);
    return bodies;
}

void MeshdsFixture::save_bodies(const std::string& name, const std::vector<BodyData>& bodies,
                                int text_mode) const {
    ENTITY_LIST made;
    for (const BodyData& body_data : bodies) {
        ENTITY* body = nullptr;
        ASSERT_TRUE(api_xtavi_mesh_create_entity(body).ok());
        made.add(body);
        for (const SetData& set : body_data) {
            // The vectors hold three numbers per vertex and per triangle, so a tetrahedron's 12
            // coordinates and 12 indices are passed as 4 and 4. The const_cast is there because
            // the call takes pointers to non-const.
            ASSERT_TRUE(
                api_xtavi_mesh_add_triangle_set(body, static_cast<int>(set.coordinates.size() / 3),
                                                const_cast<double*>(set.coordinates.data()),
                                                static_cast<int>(set.indices.size() / 3),
                                                const_cast<int*>(set.indices.data()))
                    .ok());
        }
    }
    FilePtr file(std::fopen(path(name).c_str(), "wb"));
    ASSERT_NE(file, nullptr);
    // Buffered bytes may reach the file only when FilePtr closes it on return, so the model is
    // complete once save_bodies has returned.
    EXPECT_TRUE(api_save_entities(file.get(), text_mode, made).ok());
    delete_all(made);
}

int line_count(const std::string& text) {
    // Counts line ends, so text after the last one does not count: "a\nb" gives 1.
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

#if defined(MESHDS_TESTS_HAVE_PNG)
DecodedPng decode_png(const std::string& file) {
    DecodedPng image;
    png_image reader;
    // libpng's simplified interface requires the structure to be zeroed and its version set before
    // reading begins.
    std::memset(&reader, 0, sizeof reader);
    reader.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&reader, file.c_str())) {
        ADD_FAILURE() << file << " is not a PNG: " << reader.message;
        return image;
    }
    // Beginning the read fills in the file's own format. Setting RGB afterwards asks for
    // conversion to 8-bit RGB, and it must come before PNG_IMAGE_SIZE, which depends on it: a 4 by
    // 2 image needs 4 * 3 * 2 = 24 bytes.
    reader.format = PNG_FORMAT_RGB;
    image.pixels.resize(PNG_IMAGE_SIZE(reader));
    if (!png_image_finish_read(&reader, nullptr, image.pixels.data(), 0, nullptr)) {
        ADD_FAILURE() << file << " does not decode: " << reader.message;
        png_image_free(&reader);
        return image;
    }
    // The dimensions are set only after a full decode, so a failed one returns them as DecodedPng
    // starts them, even if pixels has already been sized.
    image.width = static_cast<int>(reader.width);
    image.height = static_cast<int>(reader.height);
    image.channels = 3;
    return image;
}
#endif
