#include <limits>

#include "mesh_fixtures.h"
#include "meshds_harness.h"

namespace {

const double nan_value = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

// A sound square of two triangles, and the fault each case puts into it.
SetData square() {
    return {{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 3}};
}

struct ProblemCase {
    const char* name;
    std::function<void(SetData&)> spoil;
    int base;
    std::string report;  // the line check must print for the spoiled set (body 1, set 1)
};

const std::vector<ProblemCase>& problem_cases() {
    static const std::vector<ProblemCase> cases = {
        {"index_past_end", [](SetData& s) { s.indices[5] = 4; }, 0,
         "body 1, set 1, triangle 1: vertex index 4 is out of range (0 to 3)"},
        {"negative_index", [](SetData& s) { s.indices[3] = -1; }, 0,
         "body 1, set 1, triangle 1: vertex index -1 is out of range (0 to 3)"},
        {"zero_with_base_one", [](SetData& s) { s.indices = {1, 2, 3, 1, 3, 0}; }, 1,
         "body 1, set 1, triangle 1: vertex index 0 is out of range (1 to 4)"},
        {"nan_coordinate", [](SetData& s) { s.coordinates[10] = nan_value; }, 0,
         "body 1, set 1, triangle 1: vertex 3 has a NaN coordinate"},
        {"infinite_coordinate", [](SetData& s) { s.coordinates[3] = -infinity; }, 0,
         "body 1, set 1, triangle 0: vertex 1 has an infinite coordinate"},
        {"unused_nan_vertex",
         [](SetData& s) {
             s.coordinates.insert(s.coordinates.end(), {nan_value, 0, 0});
         },
         0, "body 1, set 1, vertex 4: has a NaN coordinate (used by no triangle)"},
        {"repeated_index", [](SetData& s) { s.indices[4] = 0; }, 0,
         "body 1, set 1, triangle 1: degenerate: a vertex index is repeated (0 0 3)"},
        {"zero_area", [](SetData& s) { s.coordinates[9] = s.coordinates[10] = 0.5; }, 0,
         "body 1, set 1, triangle 1: degenerate: zero area"},
    };
    return cases;
}

void PrintTo(const ProblemCase& problem, std::ostream* stream) {
    *stream << problem.name;
}

class CheckProblem : public MeshdsTest, public ::testing::WithParamInterface<ProblemCase> {};

// The problem sits in the second set of the second body among sound sets, so that the report
// must name the right body, set and triangle, and only that.
TEST_P(CheckProblem, IsReportedWithBodySetAndTriangleAndExitsOne) {
    const ProblemCase& problem = GetParam();
    SetData spoiled = square();
    problem.spoil(spoiled);
    SetData sound = square();
    if (problem.base == 1) {
        sound.indices = {1, 2, 3, 1, 3, 4};
    }
    save_bodies("spoiled.tavi", {{sound}, {sound, spoiled}});

    const RunResult result = run({"check", "spoiled.tavi", "--base", std::to_string(problem.base)});
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_EQ(result.out, "spoiled.tavi: " + problem.report + "\nspoiled.tavi: 1 problem found\n");
}

INSTANTIATE_TEST_SUITE_P(Problems, CheckProblem, ::testing::ValuesIn(problem_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MeshdsTest, CheckPassesSoundModelsInBothBases) {
    SetData one_based = square();
    one_based.indices = {1, 2, 3, 1, 3, 4};
    save_bodies("zero.tavi", {{square(), fixtures::tetrahedron()}, {square()}}, 1);
    save_bodies("one.tavi", {{one_based}});
    const RunResult zero = run({"check", "zero.tavi"});
    EXPECT_EQ(zero.status, 0) << zero.out;
    EXPECT_EQ(zero.out, "zero.tavi: no problems in 2 mesh bodies, 3 triangle sets, 8 triangles\n");
    EXPECT_EQ(run({"check", "one.tavi", "--base", "1"}).status, 0);
    EXPECT_EQ(run({"check", "one.tavi"}).status, 1);
}

// Every problem is listed, each under its own triangle, not only the first one found.
TEST_F(MeshdsTest, CheckListsEveryProblem) {
    SetData spoiled = square();
    spoiled.indices = {0, 0, 7, 1, 1, 1};
    spoiled.coordinates[0] = nan_value;
    save_bodies("many.tavi", {{spoiled}});
    const RunResult result = run({"check", "many.tavi"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out,
              "many.tavi: body 0, set 0, triangle 0: vertex index 7 is out of range (0 to 3)\n"
              "many.tavi: body 0, set 0, triangle 1: degenerate: a vertex index is repeated "
              "(1 1 1)\n"
              "many.tavi: body 0, set 0, vertex 0: has a NaN coordinate (used by no triangle)\n"
              "many.tavi: 3 problems found\n");
}

// Export writes indices as file positions: one out of range would make a corrupt file, so it is
// refused; rendering leaves such triangles out and says so.
TEST_F(MeshdsTest, ExportRefusesAndRenderSkipsIndicesOutOfRange) {
    SetData spoiled = square();
    spoiled.indices[5] = 9;
    save_bodies("spoiled.tavi", {{square()}, {spoiled}});
    const RunResult exported = run({"export", "spoiled.tavi", "-o", "out.obj"});
    EXPECT_EQ(exported.status, 2);
    EXPECT_NE(exported.err.find("body 1, set 0, triangle 1"), std::string::npos) << exported.err;
    EXPECT_FALSE(exists("out.obj"));

    const RunResult rendered = run({"render", "spoiled.tavi", "-o", "out.png"});
    EXPECT_EQ(rendered.status, 0) << rendered.err;
    EXPECT_NE(rendered.err.find("1 triangle with"), std::string::npos) << rendered.err;
    EXPECT_NE(rendered.out.find("3 triangles drawn"), std::string::npos) << rendered.out;
}

}  // namespace
