// meshds check: each problem reported in its place with exit status 1, the figures of every set,
// body and the whole, --require, the JSON document, and intersections between sets.
#include <nlohmann/json.hpp>

#include <limits>
#include <regex>
#include <sstream>

#include "mesh_fixtures.h"
#include "meshds_harness.h"

namespace {

using CheckVerb = MeshdsFixture;

// A NaN is equal to nothing, itself included, so the tests that use it compare the text check
// prints and not the coordinate.
const double nan_value = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

// A sound tetrahedron whose faces face outward, and in the second body the same with one face
// taken away (a hole of three edges).
SetData tetrahedron() {
    return fixtures::tetrahedron();
}

SetData open_tetrahedron() {
    SetData set = tetrahedron();
    // Nine indices are triangles 0 to 2. Every vertex is still used by one of them, so check finds
    // a hole but no unused vertex, and the set has no problem to report.
    set.indices.resize(9);
    return set;
}

// Works on its own copy, so the caller's set keeps counting from 0. Indices 0 to 3 become 1 to 4,
// while the coordinates stay as they are; check then has to be told --base 1.
SetData one_based(SetData set) {
    for (int& index : set.indices) {
        ++index;
    }
    return set;
}

// A newline at the end of the text adds no empty line, so the last element is the last line
// printed, which the tests read as the verdict. Empty text gives an empty vector.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The lines that name a place in a set: problems and findings, without the figures.
std::vector<std::string> placed_lines(const std::string& text) {
    // The whole line has to match. The comma after the set number is what tells a place from a
    // figures line: "body 0, set 0, edge 0 2: ..." matches, "body 0, set 0: 4 vertices, ..." does
    // not. The model's name must not hold a colon.
    static const std::regex placed(R"(^[^:]*: body \d+, set \d+, (triangle|vertex|edge)s? .*)");
    std::vector<std::string> lines;
    for (const std::string& line : lines_of(text)) {
        if (std::regex_match(line, placed)) {
            lines.push_back(line);
        }
    }
    return lines;
}

// One way to spoil a sound tetrahedron and what check must then say. The name becomes part of the
// test's name, so it has to be unique and made of letters, digits and underscores.
struct ProblemCase {
    const char* name;
    // Edits the set in place, after its indices have been moved to the case's base.
    std::function<void(SetData&)> spoil;
    int base;
    std::vector<std::string> report;  // the problems check must list (body 1, set 1)
};

// Position i in the indices belongs to triangle i / 3, and position i in the coordinates to vertex
// i / 3: indices[5] is a corner of triangle 1, coordinates[9] is the x of vertex 3. A coordinate
// that is not finite is reported under each triangle that uses the vertex, so one bad value gives
// three lines here, in the order of the triangles.
const std::vector<ProblemCase>& problem_cases() {
    static const std::vector<ProblemCase> cases = {
        {"index_past_end",
         [](SetData& s) { s.indices[5] = 4; },
         0,
         {"triangle 1: vertex index 4 is out of range (0 to 3)"}},
        {"negative_index",
         [](SetData& s) { s.indices[3] = -1; },
         0,
         {"triangle 1: vertex index -1 is out of range (0 to 3)"}},
        {"zero_with_base_one",
         [](SetData& s) { s.indices[3] = 0; },
         1,
         {"triangle 1: vertex index 0 is out of range (1 to 4)"}},
        {"nan_coordinate",
         [](SetData& s) { s.coordinates[9] = nan_value; },
         0,
         {"triangle 1: vertex 3 has a NaN coordinate", "triangle 2: vertex 3 has a NaN coordinate",
          "triangle 3: vertex 3 has a NaN coordinate"}},
        {"infinite_coordinate",
         [](SetData& s) { s.coordinates[3] = -infinity; },
         0,
         {"triangle 0: vertex 1 has an infinite coordinate",
          "triangle 1: vertex 1 has an infinite coordinate",
          "triangle 2: vertex 1 has an infinite coordinate"}},
        {"unused_nan_vertex",
         [](SetData& s) {
             // Adds vertex 4, which no index names. With no triangle to report it under, it gets a
             // single line of its own that tells both the NaN and that it is unused.
             s.coordinates.insert(s.coordinates.end(), {nan_value, 0, 0});
         },
         0,
         {"vertex 4: has a NaN coordinate (used by no triangle)"}},
        {"unused_vertex",
         [](SetData& s) {
             // A finite vertex that nothing uses is still a problem and makes check exit with 1.
             s.coordinates.insert(s.coordinates.end(), {5, 5, 5});
         },
         0,
         {"vertex 4: used by no triangle"}},
        {"repeated_index",
         [](SetData& s) {
             // Indices 12 to 14 form triangle 4. It has no area either, but the repeated index is
             // the one cause reported.
             s.indices.insert(s.indices.end(), {0, 0, 3});
         },
         0,
         {"triangle 4: degenerate: a vertex index is repeated (0 0 3)"}},
        {"zero_area",
         [](SetData& s) {
             s.coordinates.insert(s.coordinates.end(), {0.1, 0.2, 0.3});  // vertex 0 again
             // Indices 0 and 4 differ but lie at the same point, so comparing indices finds
             // nothing wrong and the triangle has to be caught by its area.
             s.indices.insert(s.indices.end(), {0, 4, 1});
         },
         0,
         {"triangle 4: degenerate: zero area"}},
        {"duplicate_triangle",
         [](SetData& s) {
             // The corners of triangle 0 once more, as triangle 4: the later triangle is reported
             // and points back to the earlier one.
             s.indices.insert(s.indices.end(), {1, 0, 2});
         },
         0,
         {"triangle 4: duplicate of triangle 0"}},
    };
    return cases;
}

// GoogleTest finds this by the type's namespace and prints the case's name in its messages instead
// of the bytes of the struct.
void PrintTo(const ProblemCase& problem, std::ostream* stream) {
    *stream << problem.name;
}

// MeshdsFixture supplies the files and the runs of the tool, WithParamInterface the case through
// GetParam().
class CheckProblem : public MeshdsFixture, public ::testing::WithParamInterface<ProblemCase> {};

// The problem sits in the second set of the second body among sound sets, so that the report
// must name the right body, set and triangle, and only that; whatever the problem does to the
// surface's shape is reported too, but it is not counted as a problem.
TEST_P(CheckProblem, IsReportedWithBodySetAndTriangleAndExitsOne) {
    const ProblemCase& problem = GetParam();
    // The base has to be applied before the set is spoiled. The other way round, the 0 that
    // zero_with_base_one writes would be raised to 1, a valid index, and the problem would be
    // gone.
    SetData sound = problem.base == 1 ? one_based(tetrahedron()) : tetrahedron();
    SetData spoiled = sound;
    problem.spoil(spoiled);
    // Body 0 holds one sound set; body 1 holds a sound set 0 and the spoiled set 1. Hence the
    // prefix "body 1, set 1" on each expected line below.
    save_bodies("spoiled.tavi", {{sound}, {sound, spoiled}});

    const RunResult result = run({"check", "spoiled.tavi", "--base", std::to_string(problem.base)});
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    std::vector<std::string> expected;
    for (const std::string& line : problem.report) {
        expected.push_back("spoiled.tavi: body 1, set 1, " + line);
    }
    std::vector<std::string> problems;
    for (const std::string& line : placed_lines(result.out)) {
        // Findings about the surface's shape have the same form as problems and are told apart by
        // these phrases. What is left is compared as a whole, so an extra line, a missing one or
        // another order fails the test.
        if (line.find("border of a hole") == std::string::npos &&
            line.find("non-manifold") == std::string::npos &&
            line.find("orientations disagree") == std::string::npos) {
            problems.push_back(line);
        }
    }
    EXPECT_EQ(problems, expected) << result.out;
    // The count covers the problems alone: nan_coordinate must end with "3 problems found"
    // whatever holes or non-manifold edges were listed as well, and a case with one line takes the
    // singular.
    const std::string count = std::to_string(expected.size()) +
                              (expected.size() == 1 ? " problem found" : " problems found");
    EXPECT_EQ(lines_of(result.out).back(), "spoiled.tavi: " + count);
}

// The case's name is the last part of the test's name, so that a single case can be picked with a
// filter.
INSTANTIATE_TEST_SUITE_P(Problems, CheckProblem, ::testing::ValuesIn(problem_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The whole report of a small model: findings, the figures of each set, body and the whole, and
// the verdict. The open tetrahedron is no problem: only --require makes it one.
TEST_F(CheckVerb, CheckReportsFiguresOfEverySetBodyAndTheWhole) {
    // Each body has one set, so its figures line repeats that of the set, and the strings below
    // serve for both.
    save_bodies("two.tavi", {{tetrahedron()}, {open_tetrahedron()}});
    const RunResult result = run({"check", "two.tavi"});
    EXPECT_EQ(result.status, 0) << result.err;
    // The Euler characteristic is vertices less edges plus triangles: 4 - 6 + 4 = 2, as for any
    // closed surface without handles.
    const std::string closed =
        "4 vertices, 4 triangles, 6 edges, 1 piece (1 closed); closed, manifold, oriented, "
        "no self-intersections; area 4.57412868, volume 0.419216667, Euler characteristic 2, "
        "bounds (0.1, 0.2, -0.3) to (1.7, 1.9, 1.1)";
    // With one face gone its three edges have a single triangle each, yet there are still 6 edges:
    // 4 - 6 + 3 = 1. The piece is not closed, so it adds no volume.
    const std::string open =
        "4 vertices, 3 triangles, 6 edges, 1 piece (0 closed); open (3 boundary edges around 1 "
        "hole), manifold, oriented, no self-intersections; area 3.82373008, volume 0, Euler "
        "characteristic 1, bounds (0.1, 0.2, -0.3) to (1.7, 1.9, 1.1)";
    // The bodies share no vertices, so the figures add up: area 4.57412868 + 3.82373008 =
    // 8.39785876, and 8 - 12 + 7 = 3. The bounds are those of one tetrahedron because both lie in
    // the same place. That overlap is not reported as an intersection, since the faces coincide or
    // meet in shared edges and corners.
    const std::string all =
        "8 vertices, 7 triangles, 12 edges, 2 pieces (1 closed); open (3 boundary edges around 1 "
        "hole), manifold, oriented, no self-intersections; area 8.39785876, volume 0.419216667, "
        "Euler "
        "characteristic 3, bounds (0.1, 0.2, -0.3) to (1.7, 1.9, 1.1)";
    // Comparing the whole output fixes the order as well: findings come before the figures of
    // their set, sets before their body, then the line for the whole, and the verdict last.
    EXPECT_EQ(result.out, "two.tavi: body 0, set 0: " + closed + "\ntwo.tavi: body 0: " + closed +
                              "\ntwo.tavi: body 1, set 0, edge 0 2: on the border of a hole: a "
                              "loop of 3 boundary edges\ntwo.tavi: body 1, set 0: " +
                              open + "\ntwo.tavi: body 1: " + open + "\ntwo.tavi: all: " + all +
                              "\ntwo.tavi: no problems in 2 mesh bodies, 2 triangle sets, 7 "
                              "triangles\n");
}

// What the figures line says of a closed piece that bounds no volume, and of borders that end at
// a non-manifold edge.
TEST_F(CheckVerb, FiguresSayWhereThereIsNoVolumeAndWhereBordersAreOpenChains) {
    SetData flipped = tetrahedron();
    // Swaps two corners of triangle 3, which turns its winding round. The surface stays closed,
    // but its faces no longer agree on which side is out, so it bounds no volume.
    std::swap(flipped.indices[10], flipped.indices[11]);
    // Three triangles on the one edge 0 1, with vertices 2, 3 and 4 as their tips. That edge is
    // non-manifold; each triangle leaves two border edges that run from 0 over its tip to 1, which
    // makes 6 edges in 3 chains and no closed loop.
    SetData fin = {{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, -1, -1}, {0, 1, 2, 1, 0, 3, 0, 1, 4}};
    save_bodies("odd.tavi", {{flipped}, {fin}});
    const RunResult result = run({"check", "odd.tavi", "--no-self-intersections"});
    // Neither disagreeing faces nor a non-manifold edge is a problem by itself, so the status
    // stays 0.
    EXPECT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> lines = lines_of(result.out);
    // Finds the first line that begins with the given text. "body 0: " with its colon picks the
    // body's line and passes over "body 0, set 0: ". If there is none, the empty string makes the
    // search that follows fail; it is spelled as std::string so that both returns have one type.
    auto line_of = [&lines](const std::string& start) {
        for (const std::string& line : lines) {
            if (line.rfind(start, 0) == 0) {
                return line;
            }
        }
        return std::string();
    };
    EXPECT_NE(line_of("odd.tavi: body 0: ")
                  .find("; area 4.57412868, no volume (1 closed piece not bounding one), Euler"),
              std::string::npos)
        << result.out;
    EXPECT_NE(line_of("odd.tavi: body 1: ")
                  .find("open (6 boundary edges in 3 open chains), not "
                        "manifold (1 edge of three or more triangles"),
              std::string::npos)
        << result.out;
    // The fin is not closed, so the whole counts just the one closed piece of body 0.
    EXPECT_NE(line_of("odd.tavi: all: ").find("no volume (1 closed piece not bounding one)"),
              std::string::npos)
        << result.out;
}

// A model of one body, the options to check it with, and the outcome. The models have no problems
// of the counted kind except where a required property makes them fail.
struct RequireCase {
    const char* name;
    // The sets of a single body, in order.
    std::vector<SetData> sets;
    std::vector<std::string> options;
    int status;
    std::string verdict;  // the verdict line about the required properties
};

// The first triangle lies in the plane z = 0. The second goes from z = -1 to z = 1 and cuts that
// plane halfway, between (0.55, 0.5) and (0.5, 0.55); there x + y is 1.05, less than the 2 of the
// slanted edge, so the cut is inside the first triangle. Both are in one set and share no vertex.
SetData crossing_pair() {
    return {{0, 0, 0, 2, 0, 0, 0, 2, 0, 0.5, 0.5, -1, 0.6, 0.5, 1, 0.5, 0.6, 1},
            {0, 1, 2, 3, 4, 5}};
}

// Closed and manifold still, but with triangle 3 wound against its neighbours, so that "oriented"
// alone is lost.
SetData flipped_tetrahedron() {
    SetData set = tetrahedron();
    std::swap(set.indices[10], set.indices[11]);
    return set;
}

// The verdict lists just the properties that failed: "flipped" asks for oriented and closed, and
// closed is not named because it holds. One open set is enough to fail the whole, as in
// second_set_open, where the first set is closed.
const std::vector<RequireCase>& require_cases() {
    static const std::vector<RequireCase> cases = {
        {"everything_met",
         {tetrahedron()},
         {"--require", "closed,manifold,oriented,no-self-intersections"},
         0,
         "every required property is met"},
        {"open", {open_tetrahedron()}, {"--require", "closed"}, 1, "required but not met: closed"},
        {"open_but_manifold",
         {open_tetrahedron()},
         {"--require", "manifold"},
         0,
         "every required property is met"},
        {"flipped",
         {flipped_tetrahedron()},
         {"--require", "oriented,closed"},
         1,
         "required but not met: oriented"},
        {"crossing",
         {crossing_pair()},
         {"--require", "no-self-intersections"},
         1,
         "required but not met: no-self-intersections"},
        // A property that was not searched for is not met.
        {"not_searched",
         {tetrahedron()},
         {"--require", "no-self-intersections", "--no-self-intersections"},
         1,
         "required but not met: no-self-intersections"},
        {"second_set_open",
         {tetrahedron(), open_tetrahedron()},
         {"--require", "closed"},
         1,
         "required but not met: closed"},
    };
    return cases;
}

void PrintTo(const RequireCase& require, std::ostream* stream) {
    *stream << require.name;
}

// Runs once for each entry of require_cases().
class CheckRequire : public MeshdsFixture, public ::testing::WithParamInterface<RequireCase> {};

TEST_P(CheckRequire, ExitsOneWhenARequiredPropertyFails) {
    const RequireCase& require = GetParam();
    // The inner braces make one body out of all the sets of the case.
    save_bodies("model.tavi", {require.sets});
    std::vector<std::string> arguments = {"check", "model.tavi"};
    arguments.insert(arguments.end(), require.options.begin(), require.options.end());
    const RunResult result = run(arguments);
    // The open tetrahedron passes a plain check with status 0, so a 1 here comes from --require.
    EXPECT_EQ(result.status, require.status) << result.out << result.err;
    const std::vector<std::string> lines = lines_of(result.out);
    // The verdict on the properties is the line before the last, which is the verdict on problems.
    // The size is unsigned: with fewer than two lines the subtraction below would wrap round, so
    // the test has to stop here.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "model.tavi: " + require.verdict);
}

INSTANTIATE_TEST_SUITE_P(Properties, CheckRequire, ::testing::ValuesIn(require_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CheckVerb, CheckRefusesUnknownPropertiesAndBodies) {
    save_bodies("model.tavi", {{tetrahedron()}});
    // "closed" is a known property, yet one unknown name refuses the whole list. Status 2 tells a
    // request that cannot be carried out from status 1, a model that fails the check.
    const RunResult property = run({"check", "model.tavi", "--require", "closed,watertight"});
    EXPECT_EQ(property.status, 2);
    EXPECT_NE(property.err.find("unknown property 'watertight'"), std::string::npos)
        << property.err;
    // Bodies are counted from 0, so 1 is the first number past the end of a model with one body.
    const RunResult body = run({"check", "model.tavi", "--body", "1"});
    EXPECT_EQ(body.status, 2);
    EXPECT_NE(body.err.find("--body 1: the model holds 1 mesh body"), std::string::npos)
        << body.err;
}

// One document: every body and set with its figures and problems, the whole, and the verdict,
// which is also the exit status.
TEST_F(CheckVerb, CheckJsonHoldsEveryBodySetAndProblem) {
    SetData duplicated = tetrahedron();
    // The corners of triangle 0 again, appended as triangle 4: the one counted problem of this
    // model.
    duplicated.indices.insert(duplicated.indices.end(), {2, 1, 0});
    save_bodies("model.tavi", {{tetrahedron()}, {open_tetrahedron(), duplicated}});
    const RunResult result = run({"check", "model.tavi", "--json", "--require", "closed"});
    EXPECT_EQ(result.status, 1) << result.err;
    const nlohmann::json document = nlohmann::json::parse(result.out);
    EXPECT_EQ(document["status"], 1);
    EXPECT_EQ(document["required"], nlohmann::json({"closed"}));
    EXPECT_EQ(document["unmet"], nlohmann::json({"closed"}));
    ASSERT_EQ(document["bodies"].size(), 2u);
    const nlohmann::json& second = document["bodies"][1];
    EXPECT_EQ(second["body"], 1);
    // A body's measures gather those of its sets: the hole is in set 0, the duplicate in set 1.
    EXPECT_EQ(second["measures"]["holes"], 1);
    EXPECT_EQ(second["measures"]["duplicate_triangles"], 1);
    // The array also holds findings about the shape. This entry is not counted as a problem, which
    // is why the total below is 1 and not 2.
    EXPECT_EQ(second["sets"][0]["problems"],
              nlohmann::json::parse(R"([{"kind": "boundary_loop", "edge": [0, 2],
                  "text": "on the border of a hole: a loop of 3 boundary edges"}])"));
    EXPECT_EQ(second["sets"][1]["problems"],
              nlohmann::json::parse(R"([{"kind": "duplicate", "triangle": 4,
                  "text": "duplicate of triangle 0"}])"));
    // The duplicate does not keep the tetrahedron from counting as a closed piece.
    EXPECT_EQ(second["sets"][1]["closed_volumes"].size(), 1u);
    const nlohmann::json& total = document["total"];
    EXPECT_EQ(total["sets"], 3);
    // 4 + 3 + 5: the tetrahedron, the open one, and the one with its extra triangle.
    EXPECT_EQ(total["triangles"], 12);
    EXPECT_EQ(total["problems"], 1);
    EXPECT_EQ(total["closed"], false);
    // Body 0 and the second set of body 1; the open set has no closed piece.
    EXPECT_EQ(total["closed_components"], 2);
    // The numbers are compared exactly, so the document has to give them with enough digits to
    // read back as the same doubles.
    EXPECT_EQ(total["bounds"]["min"], nlohmann::json({0.1, 0.2, -0.3}));

    // With one body chosen, the status and the total speak of that body alone: the duplicate and
    // the hole in body 1 no longer matter. Without --require, "unmet" is still there, as an empty
    // array.
    const RunResult one = run({"check", "model.tavi", "--json", "--body", "0"});
    EXPECT_EQ(one.status, 0);
    const nlohmann::json only = nlohmann::json::parse(one.out);
    ASSERT_EQ(only["bodies"].size(), 1u);
    EXPECT_EQ(only["bodies"][0]["body"], 0);
    EXPECT_EQ(only["total"]["closed"], true);
    EXPECT_EQ(only["unmet"], nlohmann::json::array());
}

// The search stops at the limit and says there may be more; skipped, it is not reported at all.
TEST_F(CheckVerb, CheckStopsTheSelfIntersectionSearchAtItsLimit) {
    // Three triangles through the first one's middle.
    const SetData fan = {{0,   0, 0,  4,   0, 0, 0,   4,   0, 1, 1,   -1, 1.1, 1,   1, 1, 1.1, 1,
                          0.5, 1, -1, 0.6, 1, 1, 0.5, 1.1, 1, 1, 0.5, -1, 1.1, 0.5, 1, 1, 0.6, 1},
                         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
    // The large triangle lies in z = 0 and the three small ones pass through it near (1, 1), (0.5,
    // 1) and (1, 0.5). Those are 0.1 wide and about 0.5 apart, so they miss each other and exactly
    // three pairs intersect.
    save_bodies("fan.tavi", {{fan}});
    const nlohmann::json all = nlohmann::json::parse(run({"check", "fan.tavi", "--json"}).out);
    EXPECT_EQ(all["total"]["self_intersections"], 3);
    EXPECT_EQ(all["total"]["self_intersection_limit_reached"], false);
    // One less than the three pairs there are, so the search has to stop early and give its count
    // as a lower bound.
    const RunResult limited = run({"check", "fan.tavi", "--intersection-limit", "2"});
    EXPECT_NE(limited.out.find("at least 2 self-intersecting pairs"), std::string::npos)
        << limited.out;
    const nlohmann::json skipped =
        nlohmann::json::parse(run({"check", "fan.tavi", "--json", "--no-self-intersections"}).out);
    // Null and not 0: a search that was not made must not read like one that found nothing.
    EXPECT_EQ(skipped["total"]["self_intersections"], nullptr);
    EXPECT_EQ(skipped["total"]["self_intersecting"], nullptr);
    for (const nlohmann::json& problem : skipped["bodies"][0]["sets"][0]["problems"]) {
        EXPECT_EQ(problem["kind"], "boundary_loop");  // each triangle's border, nothing more
    }
}

// Triangles spread over sets or bodies, and the pairs of them that must be found; an empty report
// means that contact of this kind is allowed.
struct BetweenSetsCase {
    const char* name;
    std::vector<BodyData> bodies;
    std::vector<std::string> report;  // the pairs check must list, without the model's name
};

// One triangle in the plane z = 0, and triangles of other sets against it.
SetData flat_triangle() {
    return {{0, 0, 0, 2, 0, 0, 0, 2, 0}, {0, 1, 2}};
}

// Takes the nine coordinates of three corners and moves them into the set.
SetData one_triangle(std::vector<double> coordinates) {
    return {std::move(coordinates), {0, 1, 2}};
}

// The flat triangle covers x, y >= 0 with x + y <= 2. In shared_corner_reaching_in, the edge from
// (0.5, 0.5, -1) to (0.5, 0.5, 1) goes through it at (0.5, 0.5), so sharing the origin does not
// excuse the pair. For a shared edge in the same plane the side decides: a third corner at (1, -1,
// 0) lies across the edge and the triangles only touch, one at (1, 1, 0) folds back and they
// overlap.
const std::vector<BetweenSetsCase>& between_sets_cases() {
    // The second triangle of crossing_pair(), here as a set of its own.
    static const SetData through = one_triangle({0.5, 0.5, -1, 0.6, 0.5, 1, 0.5, 0.6, 1});
    // The pair as check writes it for two sets of body 0, with the lower set first.
    static const std::string crossing = "body 0, set 0, triangle 0 and body 0, set 1, triangle 0";
    static const std::vector<BetweenSetsCase> cases = {
        {"crossing", {{flat_triangle(), through}}, {crossing + ": intersect"}},
        {"crossing_bodies",
         {{flat_triangle()}, {through}},
         {"body 0, set 0, triangle 0 and body 1, set 0, triangle 0: intersect"}},
        // A corner at the same coordinates is shared, as within a set...
        {"shared_corner", {{flat_triangle(), one_triangle({0, 0, 0, -1, 0, 1, 0, -1, 1})}}, {}},
        // ...but still cut where the other triangle reaches into this one.
        {"shared_corner_reaching_in",
         {{flat_triangle(), one_triangle({0, 0, 0, 0.5, 0.5, -1, 0.5, 0.5, 1})}},
         {crossing + ": intersect"}},
        // A corner at -0 is the same point as one at +0: shared, so the triangles only touch.
        {"touching_at_minus_zero",
         {{flat_triangle(), one_triangle({-0.0, 0, 0, -1, 0, 1, 0, -1, 1})}},
         {}},
        {"shared_edge", {{flat_triangle(), one_triangle({0, 0, 0, 2, 0, 0, 1, -1, 0})}}, {}},
        {"shared_edge_folded_over",
         {{flat_triangle(), one_triangle({0, 0, 0, 2, 0, 0, 1, 1, 0})}},
         {crossing + ": intersect"}},
        {"apart", {{flat_triangle()}, {one_triangle({0, 0, 5, 1, 0, 5, 0, 1, 5})}}, {}},
    };
    return cases;
}

void PrintTo(const BetweenSetsCase& between, std::ostream* stream) {
    *stream << between.name;
}

class CheckBetweenSets : public MeshdsFixture,
                         public ::testing::WithParamInterface<BetweenSetsCase> {};

// Triangles of different sets, of one body or of two, are searched by the rules of a set; the
// pairs count in the figures and fail --require no-self-intersections.
TEST_P(CheckBetweenSets, ReportsPairsOfDifferentSets) {
    const BetweenSetsCase& between = GetParam();
    save_bodies("model.tavi", between.bodies);
    const RunResult result = run({"check", "model.tavi", "--require", "no-self-intersections"});
    std::vector<std::string> pairs;
    for (const std::string& line : lines_of(result.out)) {
        // The colon keeps out the figures and the verdict, which speak of "self-intersections"
        // without ": intersect" before them.
        if (line.find(": intersect") != std::string::npos) {
            pairs.push_back(line);
        }
    }
    std::vector<std::string> expected;
    for (const std::string& pair : between.report) {
        expected.push_back("model.tavi: " + pair);
    }
    EXPECT_EQ(pairs, expected) << result.out;
    // The triangles are open surfaces, but that is no problem, so the status depends on the pairs
    // alone.
    EXPECT_EQ(result.status, between.report.empty() ? 0 : 1) << result.out << result.err;

    const nlohmann::json document =
        nlohmann::json::parse(run({"check", "model.tavi", "--json"}).out);
    EXPECT_EQ(document["between_sets"].size(), between.report.size());
    EXPECT_EQ(document["total"]["self_intersections"], between.report.size());
    // Pairs of two sets of one body count in that body's measures, pairs across bodies only in the
    // total: for crossing_bodies the total is 1 and body 0 has 0.
    EXPECT_EQ(document["bodies"][0]["measures"]["self_intersections"],
              between.bodies.size() == 1 ? between.report.size() : 0u);
}

INSTANTIATE_TEST_SUITE_P(Pairs, CheckBetweenSets, ::testing::ValuesIn(between_sets_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CheckVerb, CheckPassesSoundModelsInBothBases) {
    save_bodies("zero.tavi", {{tetrahedron(), tetrahedron()}, {tetrahedron()}}, 1);
    save_bodies("one.tavi", {{one_based(tetrahedron())}});
    const RunResult zero = run({"check", "zero.tavi"});
    EXPECT_EQ(zero.status, 0) << zero.out;
    EXPECT_EQ(lines_of(zero.out).back(),
              "zero.tavi: no problems in 2 mesh bodies, 3 triangle sets, 12 triangles");
    EXPECT_EQ(run({"check", "one.tavi", "--base", "1"}).status, 0);
    // Read from base 0, the indices 1 to 4 include a 4, out of the range 0 to 3.
    EXPECT_EQ(run({"check", "one.tavi"}).status, 1);
}

// Every problem is listed, each under its own triangle, not only the first one found.
TEST_F(CheckVerb, CheckListsEveryProblem) {
    // Triangle 0 names vertex 0 twice and the missing vertex 7; triangle 1 is vertex 1 three
    // times; vertices 2 and 3 are left unused.
    SetData spoiled = {{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 0, 7, 1, 1, 1}};
    spoiled.coordinates[0] = nan_value;
    save_bodies("many.tavi", {{spoiled}});
    const RunResult result = run({"check", "many.tavi"});
    EXPECT_EQ(result.status, 1);
    // Triangles come first in their order, then vertices. The bad index and the NaN of triangle 0
    // are both listed, the NaN once although two corners have it, and its repeated index is not
    // reported on top of them.
    EXPECT_EQ(placed_lines(result.out),
              (std::vector<std::string>{
                  "many.tavi: body 0, set 0, triangle 0: vertex index 7 is out of range (0 to 3)",
                  "many.tavi: body 0, set 0, triangle 0: vertex 0 has a NaN coordinate",
                  "many.tavi: body 0, set 0, triangle 1: degenerate: a vertex index is repeated "
                  "(1 1 1)",
                  "many.tavi: body 0, set 0, vertex 2: used by no triangle",
                  "many.tavi: body 0, set 0, vertex 3: used by no triangle"}));
    EXPECT_EQ(lines_of(result.out).back(), "many.tavi: 5 problems found");
}

TEST_F(CheckVerb, InfoJsonGivesTheFiguresOfTheText) {
    save_bodies("model.tavi", {{tetrahedron()}, {open_tetrahedron(), tetrahedron()}}, 1);
    const RunResult result = run({"info", "model.tavi", "--json"});
    EXPECT_EQ(result.status, 0) << result.err;
    const nlohmann::json document = nlohmann::json::parse(result.out);
    EXPECT_EQ(document["encoding"], "text");
    EXPECT_EQ(document["mesh_bodies"], 2);
    EXPECT_EQ(document["total"]["triangle_sets"], 3);
    EXPECT_EQ(document["total"]["triangles"], 11);
    // Three sets of 4 vertices at three 8-byte doubles each, and 4 + 3 + 4 = 11 triangles at three
    // 4-byte indices each: 288 + 132 = 420 bytes.
    EXPECT_EQ(document["total"]["bytes"], 12 * 24 + 11 * 12);
    const nlohmann::json& set = document["bodies"][1]["sets"][0];
    EXPECT_EQ(set["triangles"], 3);
    // Dropping a face leaves the vertices in place, so the open set has the bounds of the whole
    // tetrahedron.
    EXPECT_EQ(set["bounds"]["max"], nlohmann::json({1.7, 1.9, 1.1}));
}

// Export writes indices as file positions: one out of range would make a corrupt file, so it is
// refused; rendering leaves such triangles out and says so.
TEST_F(CheckVerb, ExportRefusesAndRenderSkipsIndicesOutOfRange) {
    SetData spoiled = tetrahedron();
    // Position 5 is the last corner of triangle 1, and the set has vertices 0 to 3.
    spoiled.indices[5] = 9;
    save_bodies("spoiled.tavi", {{tetrahedron()}, {spoiled}});
    const RunResult exported = run({"export", "spoiled.tavi", "-o", "out.obj"});
    EXPECT_EQ(exported.status, 2);
    EXPECT_NE(exported.err.find("body 1, set 0, triangle 1"), std::string::npos) << exported.err;
    // A refused export must not leave a partial file behind.
    EXPECT_FALSE(exists("out.obj"));

#if defined(MESHDS_TESTS_HAVE_PNG)
    const RunResult rendered = run({"render", "spoiled.tavi", "-o", "out.png"});
    EXPECT_EQ(rendered.status, 0) << rendered.err;
    EXPECT_NE(rendered.err.find("1 triangle with"), std::string::npos) << rendered.err;
    // Two tetrahedra are 8 triangles, less the one left out. The render succeeds with status 0 and
    // tells of the gap on the error stream.
    EXPECT_NE(rendered.out.find("7 triangles drawn"), std::string::npos) << rendered.out;
#endif
}

}  // namespace
