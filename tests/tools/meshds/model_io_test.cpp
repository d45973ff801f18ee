// Models written through symbolic links, into FIFOs and onto devices.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "mesh_fixtures.h"
#include "meshds_harness.h"

namespace {

using ModelIo = MeshdsFixture;

// A model written through a symbolic link replaces the link's target and keeps the link, whether
// the target exists yet or not, and leaves no temporary file beside either.
TEST_F(ModelIo, OutputThroughASymbolicLinkReplacesItsTarget) {
    save_bodies("part.tavi", {{fixtures::tetrahedron()}});
    std::filesystem::create_directory(path("store"));
    for (const bool target_exists : {true, false}) {
        SCOPED_TRACE(target_exists);
        std::filesystem::remove(path("store/model.tavi"));
        std::filesystem::remove(path("link.tavi"));
        if (target_exists) {
            write_file("store/model.tavi", "old content");
        }
        std::filesystem::create_symlink("store/model.tavi", path("link.tavi"));
        const RunResult result = run({"convert", "part.tavi", "-o", "link.tavi", "--text"});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(std::filesystem::is_symlink(path("link.tavi")));
        EXPECT_EQ(std::filesystem::read_symlink(path("link.tavi")), "store/model.tavi");
        EXPECT_EQ(restore_bodies("store/model.tavi").size(), 1u);
        EXPECT_EQ(listing("store"), std::vector<std::string>{"model.tavi"});
        EXPECT_EQ(listing(), (std::vector<std::string>{"link.tavi", "part.tavi", "store"}));
    }
}

// A model large enough that the kernel reads its arrays on several threads exports to the same
// bytes as when one thread reads it.
TEST_F(ModelIo, LargeModelExportsTheSameOnOneThreadAndOnSeveral) {
    save_bodies("large.tavi", {{fixtures::sheet(700)}});
    std::vector<std::string> outputs;
    for (const char* threads : {"1", "8"}) {
        RunOptions options;
        options.environment = {std::string("TAVI_FILE_THREADS=") + threads};
        const RunResult result = run({"export", "large.tavi", "-o", "large.ply"}, options);
        ASSERT_EQ(result.status, 0) << result.err;
        outputs.push_back(read_file("large.ply"));
    }
    EXPECT_GT(outputs[0].size(), std::size_t(16) << 20);
    EXPECT_EQ(outputs[1], outputs[0]);
}

// A FIFO or a device is written straight, as cp would: the reader at the other end gets the same
// bytes a regular file gets, and the FIFO stays a FIFO.
TEST_F(ModelIo, OutputToAFifoOrADeviceIsWrittenStraight) {
    save_bodies("part.tavi", {{fixtures::tetrahedron()}});
    ASSERT_EQ(run({"convert", "part.tavi", "-o", "file.tavi", "--text"}).status, 0);
    ASSERT_EQ(mkfifo(path("pipe.tavi").c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] {
        std::ifstream fifo(path("pipe.tavi"), std::ios::binary);
        std::ostringstream content;
        content << fifo.rdbuf();
        received = content.str();
    });
    const RunResult piped = run({"convert", "part.tavi", "-o", "pipe.tavi", "--text"});
    reader.join();
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(received, read_file("file.tavi"));
    struct stat status;
    ASSERT_EQ(lstat(path("pipe.tavi").c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));

    const RunResult device = run({"convert", "part.tavi", "-o", "/dev/null"});
    EXPECT_EQ(device.status, 0) << device.err;
    EXPECT_EQ(listing(), (std::vector<std::string>{"file.tavi", "part.tavi", "pipe.tavi"}));
}

// A full device refuses every write: a model of several stream buffers fails in either encoding
// with one line naming the output, where the binary one used to bring the tool down.
TEST_F(ModelIo, WritingToAFullDeviceFailsCleanly) {
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full on this machine";
    }
    save_bodies("sheet.tavi", {{fixtures::sheet(300)}});
    for (const char* encoding : {"--binary", "--text"}) {
        SCOPED_TRACE(encoding);
        const RunResult result = run({"convert", "sheet.tavi", "-o", "/dev/full", encoding});
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err.rfind("meshds: error: cannot write /dev/full: ", 0), 0u) << result.err;
        EXPECT_NE(result.err.find("No space left on device"), std::string::npos) << result.err;
        EXPECT_EQ(line_count(result.err), 1) << result.err;
    }
}

}  // namespace

namespace {

// A set made with vertices and no triangles keeps its counts but no arrays: every verb treats it as
// holding nothing, and says so, rather than counting vertices it cannot show.
TEST_F(ModelIo, ASetWithCountsButNoArraysHoldsNoGeometryInEveryVerb) {
    const SetData points = {{0, 0, 0, 1, 0, 0, 0, 1, 0}, {}};
    save_bodies("mixed.tavi", {{fixtures::tetrahedron(), points}});
    save_bodies("points.tavi", {{points}});
    const std::string no_geometry = "no geometry (counts of 3 vertices and 0 triangles, without";

    RunResult result = run({"info", "mixed.tavi"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("total: 2 triangle sets, 4 vertices, 4 triangles, 144 bytes held"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("  set 1: " + no_geometry), std::string::npos) << result.out;
    result = run({"info", "points.tavi", "--json"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(
        result.out.find("\"vertices\": 0,\n          \"triangles\": 0,\n          \"bytes\": "
                        "0,\n          \"bounds\": null,\n          \"declared_vertices\": 3"),
        std::string::npos)
        << result.out;

    // Nothing meets a requirement; the other set of a body still does.
    result = run({"check", "points.tavi", "--require", "closed,manifold"});
    EXPECT_EQ(result.status, 1) << result.out;
    EXPECT_NE(result.out.find("points.tavi: body 0, set 0: " + no_geometry), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("required but not met: closed, manifold (there are no triangles"),
              std::string::npos)
        << result.out;
    result = run({"check", "mixed.tavi", "--require", "closed,manifold,oriented"});
    EXPECT_EQ(result.status, 0) << result.out;

    result = run({"repair", "points.tavi", "-o", "repaired.tavi", "--all"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("body 0, set 0: " + no_geometry), std::string::npos) << result.err;
    EXPECT_NE(result.out.find("1 triangle set, 0 vertices, 0 triangles"), std::string::npos)
        << result.out;

    // Export neither claims the vertices nor writes a file that import would refuse.
    result = run({"export", "points.tavi", "-o", "points.off"});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("points.off: no vertices or triangles to write"), std::string::npos)
        << result.err;
    EXPECT_FALSE(exists("points.off"));
    result = run({"export", "mixed.tavi", "-o", "mixed.obj"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "mixed.obj: 1 mesh body, 2 triangle sets, 4 vertices, 4 triangles\n");
}

// A file of points only is refused, as a mesh body would keep none of them.
TEST_F(ModelIo, ImportRefusesAFileWithoutTriangles) {
    write_file("cloud.ply",
               "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
               "property float z\nend_header\n0 0 0\n1 0 0\n0 1 0\n");
    const RunResult result = run({"import", "cloud.ply", "-o", "cloud.tavi"});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("cloud.ply: no triangles in the file, only 3 vertices (points or "
                              "lines), which a mesh body does not hold"),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(exists("cloud.tavi"));
}

}  // namespace
