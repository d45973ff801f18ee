// The progress bar of every verb: each stage shown on a terminal and wiped at the end, never shown
// off a terminal, and not shown for work shorter than the delay.
#include "mesh_fixtures.h"
#include "meshds_harness.h"

namespace {

struct BarCase {
    const char* name;
    std::vector<std::string> arguments;
    // The stages the bar must show, in order.
    std::vector<std::string> stages;
};

const std::vector<BarCase>& bar_cases() {
    static const std::vector<BarCase> cases = {
        {"import",
         {"import", "part.obj", "-o", "new.tavi"},
         {"reading part.obj", "writing new.tavi"}},
        {"export",
         {"export", "part.tavi", "-o", "part.stl", "--text"},
         {"reading part.tavi", "writing part.stl"}},
        {"convert",
         {"convert", "part.tavi", "-o", "text.tavi", "--text"},
         {"reading part.tavi", "writing text.tavi"}},
        {"check",
         {"check", "part.tavi"},
         {"reading part.tavi", "body 0 set 0: soundness", "body 0 set 0: topology",
          "body 0 set 0: geometry", "body 0 set 0: self-intersections"}},
        {"repair",
         {"repair", "part.tavi", "-o", "fixed.tavi", "--all"},
         {"reading part.tavi", "body 0 set 0: merging vertices",
          "body 0 set 0: dropping degenerate", "body 0 set 0: dropping duplicates",
          "body 0 set 0: dropping unused", "body 0 set 0: orienting", "writing fixed.tavi"}},
        {"render",
         {"render", "part.tavi", "-o", "part.png"},
         {"reading part.tavi", "drawing part.png", "writing part.png"}},
        {"demo",
         {"demo", "--output-dir", "demo"},
         {"making a sphere", "storing the sphere in the model", "writing demo/demo-text.tavi",
          "reading demo/demo-text.tavi", "writing demo/demo-binary.tavi",
          "reading demo/demo-binary.tavi", "drawing demo/demo.png", "writing demo/demo.png"}},
    };
    return cases;
}

void PrintTo(const BarCase& bar, std::ostream* stream) {
    *stream << bar.name;
}

class ProgressBar : public MeshdsFixture, public ::testing::WithParamInterface<BarCase> {
  protected:
    void SetUp() override {
        MeshdsFixture::SetUp();
        write_file("part.obj", fixtures::obj(fixtures::sheet(40)));
        save_bodies("part.tavi", {{fixtures::sheet(40)}});
    }

    RunResult run_with_delay(const std::vector<std::string>& arguments, const char* seconds,
                             bool on_terminal) const {
        RunOptions options;
        options.environment = {std::string("MESHDS_PROGRESS_DELAY=") + seconds};
        options.on_terminal = on_terminal;
        return run(arguments, options);
    }
};

// On a terminal the bar shows every stage of the work, each drawn over the last on one line, and
// is wiped before the verb prints what it did. (The delay is set to nothing so that work this
// small shows it.)
TEST_P(ProgressBar, ShowsEveryStageOnATerminalAndIsWipedAtTheEnd) {
    const BarCase& bar = GetParam();
    const RunResult result = run_with_delay(bar.arguments, "0", true);
    ASSERT_EQ(result.status, 0) << result.err;
    std::size_t at = 0;
    for (const std::string& stage : bar.stages) {
        const std::size_t found = result.err.find("\r" + stage + " ", at);
        ASSERT_NE(found, std::string::npos) << stage << " after byte " << at << " of\n"
                                            << ::testing::PrintToString(result.err);
        at = found + 1;
    }
    const std::string wipe = "\r\033[K";
    const std::size_t wiped = result.err.rfind(wipe) + wipe.size();
    ASSERT_NE(wiped, std::string::npos + wipe.size());
    EXPECT_GT(wiped, at);
    // Nothing of the bar is left after the wipe: what follows is the verb's own output.
    EXPECT_EQ(result.err.find('[', wiped), std::string::npos) << result.err.substr(wiped);
    EXPECT_NE(result.err.find('\n', wiped), std::string::npos);
}

// Written to files (or pipes), the output holds no bar, however soon it would show.
TEST_P(ProgressBar, NeverShowsOffATerminal) {
    const BarCase& bar = GetParam();
    const RunResult result = run_with_delay(bar.arguments, "0", false);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out.find('\r'), std::string::npos) << result.out;
}

// Work that ends before the delay is up draws nothing, even on a terminal.
TEST_P(ProgressBar, StaysAwayFromWorkShorterThanTheDelay) {
    const BarCase& bar = GetParam();
    const RunResult result = run_with_delay(bar.arguments, "60", true);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err.find('['), std::string::npos) << ::testing::PrintToString(result.err);
}

INSTANTIATE_TEST_SUITE_P(Verbs, ProgressBar, ::testing::ValuesIn(bar_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
