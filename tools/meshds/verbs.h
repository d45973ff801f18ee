// The verbs of the tool. Each is an options struct that the command line fills, a function that
// declares those options on the verb's subcommand, and a handler that runs the verb with them and
// returns its exit status (kExitDone, or kExitProblemsFound when check finds problems). A handler
// raises ToolError for anything that stops it; its outputs appear whole or not at all, and it
// shows its progress on a terminal.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model_io.h"
#include "render.h"

namespace CLI {
class App;
}

struct ImportOptions {
    std::vector<std::string> inputs;
    std::string output;
    std::optional<Encoding> encoding;  // binary when not given
    bool keep_stl_corners = false;
};
void declare_import(CLI::App& verb, ImportOptions& options);
int run_import(const ImportOptions& options);

struct ExportOptions {
    std::string model;
    std::string output;
    std::optional<Encoding> encoding;  // STL and PLY: binary when not given; OBJ and OFF: text
    std::optional<int> body;           // the one body to write; all of them when not given
};
void declare_export(CLI::App& verb, ExportOptions& options);
int run_export(const ExportOptions& options);

struct InfoOptions {
    std::string model;
    bool debug = false;
    bool json = false;
};
void declare_info(CLI::App& verb, InfoOptions& options);
int run_info(const InfoOptions& options);

struct CheckOptions {
    std::string model;
    std::optional<int> body;  // the one body to check; all of them when not given
    int base = 0;
    bool json = false;
    std::optional<std::string> require;  // "closed,manifold,oriented,no-self-intersections"
    bool no_self_intersections = false;
    long long intersection_limit = 1000;  // pairs per set
};
void declare_check(CLI::App& verb, CheckOptions& options);
int run_check(const CheckOptions& options);

struct RepairVerbOptions {
    std::string model;
    std::string output;
    std::optional<Encoding> encoding;  // the input's when not given
    int base = 0;
    bool merge_vertices = false;
    bool drop_degenerate = false;
    bool drop_duplicates = false;
    bool drop_unreferenced = false;
    bool orient = false;
    bool all = false;
};
void declare_repair(CLI::App& verb, RepairVerbOptions& options);
int run_repair(const RepairVerbOptions& options);

struct ConvertOptions {
    std::string model;
    std::string output;
    std::optional<Encoding> encoding;  // binary when not given
};
void declare_convert(CLI::App& verb, ConvertOptions& options);
int run_convert(const ConvertOptions& options);

struct RenderOptions {
    std::string model;
    std::string output;
    std::string size = "800x600";
    std::optional<Axis> up;  // chosen from the model's extents when not given
    View view = View::three_quarter;
};
void declare_render(CLI::App& verb, RenderOptions& options);
int run_render(const RenderOptions& options);

struct DemoOptions {
    std::string output_directory = ".";
};
void declare_demo(CLI::App& verb, DemoOptions& options);
int run_demo(const DemoOptions& options);
