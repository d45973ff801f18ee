// render: a PNG picture of a model's mesh bodies.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "file_arguments.h"
#include "report.h"
#include "tool_error.h"
#include "verb_options.h"
#include "verbs.h"

namespace {

// Carries one render command from options to PNG: the options are bound to a RenderOptions, then
// run_render checks them, restores the model, draws its bodies and prints a summary. The picture
// size and file name are checked before the model is loaded, so a typing mistake costs no loading
// time. The up axis is settled last, since guessing it needs the restored triangles.
void require_png_name(const std::string& path) {
    const std::string suffix = ".png";
    // The strict comparison refuses a bare ".png" and, being tested first, keeps the subtraction
    // below from wrapping on shorter names. Case counts: "a.png" passes, "a.PNG" does not.
    const bool png = path.size() > suffix.size() &&
                     path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
    if (!png) {
        fail_usage(path + ": a picture is written as PNG; give a name ending in .png");
    }
}

}  // namespace

void declare_render(CLI::App& verb, RenderOptions& options) {
    declare_model(verb, options.model);
    declare_output(verb, options.output, "PNG file to write");
    verb.add_option("--size", options.size, "picture size WIDTHxHEIGHT (default: 800x600)");
    declare_choice<Axis>(verb, "--up", options.up, {{"x", Axis::x}, {"y", Axis::y}, {"z", Axis::z}},
                         "the model axis that points up in the picture (default: z for a model "
                         "lying flat along z or resting on a flat base there, else y)");
    declare_choice<View>(verb, "--view", options.view,
                         {{"three-quarter", View::three_quarter},
                          {"front", View::front},
                          {"back", View::back},
                          {"left", View::left},
                          {"right", View::right},
                          {"top", View::top},
                          {"bottom", View::bottom}},
                         "where the viewer stands (default: three-quarter, above the front right)");
}

int run_render(const RenderOptions& options) {
    RenderSettings settings;
    settings.size = parse_image_size(options.size);
    settings.view = options.view;
    require_png_name(options.output);
    check_file_arguments({options.model}, options.output);
    ModelSession session;
    RestoredModel restored;
    RenderReport report;
    {
        // The block ends the progress display before the summary is printed. The session is
        // declared outside it and ahead of restored, so it outlives the bodies.
        Progress progress;
        restored = session.restore_with_bodies(options.model, progress);
        const std::vector<std::vector<TriangleSetView>> bodies = sets_of_bodies(restored.bodies);
        // An axis given by the user wins; the triangles are consulted only when there is none.
        settings.up = options.up ? *options.up : up_axis_for(bodies);
        report = render_png(options.output, bodies, settings, progress);
    }
    // Skipped triangles bring a note, not a failure: the picture is still written and the exit
    // code is kExitDone.
    if (report.skipped > 0) {
        print_note(options.model + ": " +
                   counted(report.skipped, "triangle with", "triangles with") +
                   " an index out of range or a coordinate that is not finite left out of the "
                   "picture; run 'meshds check " +
                   options.model + "'");
    }
    std::printf(
        "%s: %dx%d picture of %s, %s drawn\n", options.output.c_str(), settings.size.width,
        settings.size.height,
        counted(static_cast<long long>(restored.bodies.size()), "mesh body", "mesh bodies").c_str(),
        counted(report.drawn, "triangle", "triangles").c_str());
    return kExitDone;
}
