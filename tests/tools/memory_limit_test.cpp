// meshds under a limit on its address space: wherever memory runs out, the one line says which
// file the tool was working on and, for the kernel's refusal, the kernel's own words.
#include <utility>

#include "mesh_fixtures.h"
#include "meshds_harness.h"

namespace {

class MemoryLimit : public MeshdsFixture {
  protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "the sanitizers reserve more address space than any limit here allows";
#endif
        MeshdsFixture::SetUp();
    }

    RunResult run_limited(const std::vector<std::string>& arguments, long long bytes) const {
        RunOptions limited;
        limited.address_space_limit = bytes;
        return run(arguments, limited);
    }

    // The smallest address space, to a MiB, in which the tool starts at all: what its libraries
    // take on this machine.
    long long starting_space() const {
        long long low = 1 << 20;
        long long high = 1LL << 34;
        while (high - low > (1 << 20)) {
            const long long middle = low + (high - low) / 2;
            (run_limited({"--version"}, middle).status == 0 ? high : low) = middle;
        }
        return high;
    }
};

// From the least space the tool starts in, a MiB more each run, up to what the work needs: every
// run either succeeds or fails with one line naming the input or the output, never a bare "out
// of memory", and a kernel refusal carries the kernel's text, not only its number.
TEST_F(MemoryLimit, EveryFailureNamesItsFileAndItsCause) {
    write_file("sheet.ply", fixtures::binary_ply(fixtures::sheet(300)));
    save_bodies("sheet.tavi", {{fixtures::sheet(300)}});
    const long long start = starting_space();
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> runs = {
        {{"import", "sheet.ply", "-o", "out.tavi"}, {"sheet.ply", "out.tavi"}},
        {{"convert", "sheet.tavi", "-o", "out.tavi", "--text"}, {"sheet.tavi", "out.tavi"}},
        {{"export", "sheet.tavi", "-o", "out.ply"}, {"sheet.tavi", "out.ply"}},
    };
    for (const auto& [arguments, files] : runs) {
        SCOPED_TRACE(arguments[0]);
        int failures = 0;
        bool succeeded = false;
        for (long long space = start; !succeeded && space < start + (200LL << 20);
             space += 1 << 20) {
            const RunResult result = run_limited(arguments, space);
            succeeded = result.status == 0;
            if (succeeded) {
                break;
            }
            ++failures;
            SCOPED_TRACE(result.err);
            EXPECT_EQ(result.status, 2);
            EXPECT_EQ(line_count(result.err), 1);
            EXPECT_EQ(result.err.rfind("meshds: error: ", 0), 0u);
            EXPECT_TRUE(result.err.find(files[0]) != std::string::npos ||
                        result.err.find(files[1]) != std::string::npos);
            if (result.err.find("kernel error 2000") != std::string::npos) {
                EXPECT_NE(result.err.find(": no storage for "), std::string::npos);
            }
        }
        EXPECT_TRUE(succeeded) << "the work did not fit in 200 MiB more than the start";
        EXPECT_GT(failures, 0) << "memory never ran out";
    }
}

}  // namespace
