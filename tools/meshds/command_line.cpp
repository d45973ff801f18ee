// The meshds command line: the verbs declared on one application, the one named run, and every
// failure turned into a line on standard error and an exit status.
#include "command_line.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "interruption.h"
#include "report.h"
#include "tool_error.h"
#include "verbs.h"

namespace {

const char* const kDescription =
    "meshds brings triangle meshes into models and out again.\n"
    "Model files hold mesh bodies, each an ordered list of triangle sets; their encoding (text or\n"
    "binary) is told from the file itself. Every output is written whole or not at all.";

// A verb as the command line holds it: its subcommand, and its handler bound to the options
// struct that parsing fills.
struct Verb {
    CLI::App* command;
    std::function<int()> run;
};

class Verbs {
  public:
    explicit Verbs(CLI::App& app) : app_(app) {}

    template <typename Options>
    void add(const char* name, const char* summary, void (*declare)(CLI::App&, Options&),
             int (*run)(const Options&)) {
        auto options = std::make_shared<Options>();
        CLI::App* command = app_.add_subcommand(name, summary);
        declare(*command, *options);
        verbs_.push_back({command, [options, run] { return run(*options); }});
    }

    // A verb that this build was made without: it is named among the others, and running it says
    // what it needs.
    void add_missing(const char* name, const char* summary, const char* needs) {
        CLI::App* command = app_.add_subcommand(name, summary);
        command->allow_extras();
        command->prefix_command();
        const std::string text = std::string("the verb '") + name +
                                 "' is not in this build of meshds: it needs " + needs;
        verbs_.push_back({command, [text]() -> int { fail_usage(text); }});
    }

    // The handler of the verb that was parsed, or null when none was given.
    const std::function<int()>* chosen() const {
        for (const Verb& verb : verbs_) {
            if (verb.command->parsed()) {
                return &verb.run;
            }
        }
        return nullptr;
    }

    std::string names() const {
        std::string text;
        for (std::size_t i = 0; i < verbs_.size(); ++i) {
            text += (i == 0                   ? ""
                     : i + 1 == verbs_.size() ? " or "
                                              : ", ") +
                    verbs_[i].command->get_name();
        }
        return text;
    }

  private:
    CLI::App& app_;
    std::vector<Verb> verbs_;
};

void define_verbs(Verbs& verbs) {
    verbs.add("import",
              "Make a model of mesh files: one mesh body per file, one triangle set per mesh",
              declare_import, run_import);
    verbs.add("export",
              "Write the triangle sets of a model's mesh bodies (or of one) into one mesh file",
              declare_export, run_export);
    verbs.add("info",
              "Print each mesh body's triangle sets, vertices, triangles, bounds and memory",
              declare_info, run_info);
    verbs.add("check",
              "Measure each triangle set, body and the whole model: bad indices, NaN, degenerate, "
              "duplicate triangles, unused vertices (exit 1 when any is found), pieces, holes, "
              "manifoldness, orientation, self-intersections, area, volume",
              declare_check, run_check);
    verbs.add("repair",
              "Write a new model of the bodies with vertices merged by bit pattern, degenerate "
              "or duplicate triangles and unused vertices dropped, or pieces oriented",
              declare_repair, run_repair);
    verbs.add("convert", "Rewrite a model in the text or the binary encoding", declare_convert,
              run_convert);
    const char* const render_summary =
        "Draw the mesh bodies of a model, flat-shaded, into a PNG picture";
    const char* const demo_summary =
        "Store a 100,000-triangle sphere in a model, copy it, undo and redo a change, save it in "
        "both encodings and prove that restoring gives it back bit for bit";
#if defined(MESHDS_HAS_PNG)
    verbs.add("render", render_summary, declare_render, run_render);
    verbs.add("demo", demo_summary, declare_demo, run_demo);
#else
    const char* const png_library = "libpng, which this build was made without";
    verbs.add_missing("render", render_summary, png_library);
    verbs.add_missing("demo", demo_summary, png_library);
#endif
}

int report_failure(const std::string& text, int status) {
    std::fflush(stdout);
    std::fprintf(stderr, "meshds: error: %s\n", text.c_str());
    return status;
}

// The help and the version through stdio, whose failures the run checks, rather than iostreams.
int print_help_or_version(const CLI::App& app, const CLI::ParseError& request) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = app.exit(request, out, err);
    std::fputs(out.str().c_str(), stdout);
    std::fputs(err.str().c_str(), stderr);
    return status;
}

// The parser asks for a verb before it looks at the words it was given; a word that is no verb is
// the clearer thing to name.
int report_usage_error(const CLI::App& app, const Verbs& verbs, const CLI::ParseError& error,
                       int argc, char** argv) {
    const bool verb_missing = app.get_subcommands().empty() && argc > 1 && argv[1][0] != '-';
    const std::string text = verb_missing ? std::string("unknown verb '") + argv[1] +
                                                "' (expected " + verbs.names() + ")"
                                          : error.what();
    return report_failure(text + " (see 'meshds --help')", kExitFailure);
}

// Runs a verb and makes sure what it printed reached standard output: a run whose report was
// lost has not done what it said. A verb that failed has said why, and that stays the one line.
int run_chosen(const std::function<int()>& run) {
    try {
        const int status = run();
        flush_standard_output();
        return status;
    } catch (const ToolError& error) {
        return report_failure(error.what(), error.status());
    } catch (const tavi_exception& error) {
        return report_failure(error_text(error), kExitFailure);
    } catch (const std::bad_alloc&) {
        // What ran out of memory is what the run was doing, which names its file.
        const std::string activity = noted_activity();
        return report_failure(
            activity.empty() ? "out of memory" : "out of memory while " + activity, kExitFailure);
    } catch (const std::exception& error) {
        return report_failure(error.what(), kExitFailure);
    }
}

}  // namespace

int run_command_line(int argc, char** argv) {
    install_interruption_handlers();
    CLI::App app(kDescription, "meshds");
    app.set_version_flag("--version", "meshds " MESHDS_VERSION);
    app.require_subcommand(0, 1);
    Verbs verbs(app);
    define_verbs(verbs);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            return run_chosen([&app, &error] { return print_help_or_version(app, error); });
        }
        return report_usage_error(app, verbs, error, argc, argv);
    }
    const std::function<int()>* chosen = verbs.chosen();
    if (chosen == nullptr) {
        std::fputs(app.help().c_str(), stderr);
        return kExitFailure;
    }
    return run_chosen(*chosen);
}
