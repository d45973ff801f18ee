// The meshds command line: parses the verbs and their options, runs one, and turns every failure
// into one line on standard error and an exit status (0 done, 1 problems found by check, 2 bad
// usage or failure).
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "commands.h"
#include "tool_error.h"

namespace {

constexpr int kExitFailure = 2;

const char* const kDescription =
    "meshds brings triangle meshes into models and out again.\n"
    "Model files hold mesh bodies, each an ordered list of triangle sets; their encoding (text or\n"
    "binary) is told from the file itself. Every output is written whole or not at all.";

// One store for all verbs: options of different verbs write to the same field, such as model or
// output, which works because a run parses a single verb. The options keep references to these
// fields, so the object must stay in place until parsing is over. A field whose option is not
// given keeps the default set here.
struct Arguments {
    std::vector<std::string> inputs;
    std::string model;
    std::string output;
    // When text and binary are both false, neither flag was given; convert refuses that case, and
    // import falls back to binary.
    bool text = false;
    bool binary = false;
    bool ascii = false;
    bool debug = false;
    int base = 0;
    // Stays text through parsing; run_chosen turns it into an ImageSize when the verb is render.
    std::string size = "800x600";
    std::string output_directory = ".";
};

// The app owns the verbs, so these pointers are valid only as long as it lives.
struct Verbs {
    CLI::App* import_verb;
    CLI::App* export_verb;
    CLI::App* info_verb;
    CLI::App* check_verb;
    CLI::App* convert_verb;
    CLI::App* render_verb;
    CLI::App* demo_verb;
};

CLI::Option* add_model(CLI::App* verb, Arguments& arguments) {
    return verb->add_option("MODEL", arguments.model, "model file")->required();
}

CLI::Option* add_output(CLI::App* verb, Arguments& arguments, const std::string& what) {
    return verb->add_option("-o,--output", arguments.output, what)->required();
}

// excludes makes the parser refuse --text together with --binary, so at most one of the two fields
// is true afterwards. default_note is added to the help of --text; convert passes an empty one,
// having no default.
void add_encoding(CLI::App* verb, Arguments& arguments, const std::string& default_note) {
    CLI::Option* text =
        verb->add_flag("--text", arguments.text, "write a text model" + default_note);
    CLI::Option* binary = verb->add_flag("--binary", arguments.binary, "write a binary model");
    text->excludes(binary);
}

// Only binds options to the fields of arguments; the fields are filled when main calls parse. A
// new verb needs a pointer in Verbs, a definition here, a branch in run_chosen ahead of its last
// two lines, which run demo for whatever is left, and its name in the list that usage_error_text
// prints.
Verbs define_verbs(CLI::App& app, Arguments& arguments) {
    Verbs verbs;
    verbs.import_verb = app.add_subcommand(
        "import", "Make a model of mesh files: one mesh body per file, one triangle set per mesh");
    verbs.import_verb->add_option("INPUT", arguments.inputs, "STL, OBJ, PLY or OFF files")
        ->required();
    add_output(verbs.import_verb, arguments, "model file to write");
    add_encoding(verbs.import_verb, arguments, " (default: binary)");
    verbs.import_verb->footer(
        "Faces of more than three corners are split into triangles (a fan), and the tool says so "
        "on standard error.");

    verbs.export_verb = app.add_subcommand(
        "export", "Write the triangle sets of all mesh bodies of a model into one mesh file");
    add_model(verbs.export_verb, arguments);
    add_output(verbs.export_verb, arguments,
               "mesh file; its extension (.stl, .obj, .ply, .off) "
               "names the format");
    verbs.export_verb->add_flag("--ascii", arguments.ascii,
                                "write STL or PLY as text (default: binary; OBJ and OFF are "
                                "always text)");

    verbs.info_verb = app.add_subcommand(
        "info", "Print each mesh body's triangle sets, vertices, triangles, bounds and memory");
    add_model(verbs.info_verb, arguments);
    verbs.info_verb->add_flag("--debug", arguments.debug,
                              "also print the kernel's debug output of each body");

    verbs.check_verb = app.add_subcommand(
        "check",
        "Look for indices out of range, NaN or infinite coordinates and degenerate "
        "triangles; exit 1 when any is found");
    add_model(verbs.check_verb, arguments);
    // IsMember makes a base other than 0 or 1 a parse error, so run_check gets one of the two.
    verbs.check_verb
        ->add_option("--base", arguments.base, "the index of a set's first vertex (default: 0)")
        ->check(CLI::IsMember({0, 1}));

    verbs.convert_verb =
        app.add_subcommand("convert", "Rewrite a model in the text or the binary encoding");
    add_model(verbs.convert_verb, arguments);
    add_output(verbs.convert_verb, arguments, "model file to write");
    add_encoding(verbs.convert_verb, arguments, "");

    verbs.render_verb = app.add_subcommand(
        "render", "Draw the mesh bodies of a model, flat-shaded, from a three-quarter view");
    add_model(verbs.render_verb, arguments);
    add_output(verbs.render_verb, arguments, "PNG file to write");
    verbs.render_verb->add_option("--size", arguments.size,
                                  "picture size WIDTHxHEIGHT (default: 800x600)");

    verbs.demo_verb = app.add_subcommand(
        "demo",
        "Store a 100,000-triangle sphere in a model, copy it, undo and redo a change, "
        "save it in both encodings and prove that restoring gives it back bit for bit");
    verbs.demo_verb->add_option("--output-dir", arguments.output_directory,
                                "where the models and the picture go (default: .)");
    return verbs;
}

// fallback is the answer when neither flag was given. The order of the two tests does not matter,
// since the parser lets at most one flag through.
ModelEncoding chosen_encoding(const Arguments& arguments, ModelEncoding fallback) {
    if (arguments.text) {
        return ModelEncoding::text;
    }
    return arguments.binary ? ModelEncoding::binary : fallback;
}

// The ending is compared exactly: view.png passes, view.PNG does not, and neither does a bare
// .png, since at least one character must come before the ending.
void require_png_name(const std::string& path) {
    const std::string suffix = ".png";
    // The length test comes first because the unsigned subtraction would wrap round for a path
    // shorter than the ending.
    const bool png = path.size() > suffix.size() &&
                     path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
    if (!png) {
        fail_usage(path + ": a picture is written as PNG; give a name ending in .png");
    }
}

void make_directory(const std::string& directory) {
    std::error_code error;
    // The error_code form reports a failure without throwing, so the message can name the
    // directory. A directory that already exists is not an error.
    std::filesystem::create_directories(directory, error);
    if (error) {
        fail_work("cannot make the directory " + directory + ": " + error.message());
    }
}

int run_chosen(const Verbs& verbs, const Arguments& arguments) {
    if (verbs.import_verb->parsed()) {
        return run_import(arguments.inputs, arguments.output,
                          chosen_encoding(arguments, ModelEncoding::binary));
    }
    if (verbs.export_verb->parsed()) {
        return run_export(arguments.model, arguments.output, arguments.ascii);
    }
    if (verbs.info_verb->parsed()) {
        return run_info(arguments.model, arguments.debug);
    }
    if (verbs.check_verb->parsed()) {
        return run_check(arguments.model, arguments.base);
    }
    if (verbs.convert_verb->parsed()) {
        // convert has no default encoding, and after this test the fallback passed below cannot be
        // chosen.
        if (!arguments.text && !arguments.binary) {
            fail_usage("convert: give --text or --binary");
        }
        return run_convert(arguments.model, arguments.output,
                           chosen_encoding(arguments, ModelEncoding::binary));
    }
    if (verbs.render_verb->parsed()) {
        // The size and the file name are settled before run_render is called, so a wrong name
        // costs no work on the model.
        const ImageSize size = parse_image_size(arguments.size);
        require_png_name(arguments.output);
        return run_render(arguments.model, arguments.output, size);
    }
    // Reached for demo alone: the parser insists on exactly one verb, and a run of one of the
    // others has returned or raised above.
    make_directory(arguments.output_directory);
    return run_demo(arguments.output_directory);
}

// The parser asks for a verb before it looks at the words it was given; a word that is no verb is
// the clearer thing to name.
std::string usage_error_text(const CLI::App& app, const CLI::ParseError& error, int argc,
                             char** argv) {
    // get_subcommands lists the verbs that were recognised. For "meshds imprt a.stl" it is empty
    // and the first word is no option, so the message names imprt. A first word that starts with a
    // dash, or a mistake after a known verb, keeps the parser's own text.
    const bool verb_missing = app.get_subcommands().empty() && argc > 1 && argv[1][0] != '-';
    if (verb_missing) {
        return std::string("unknown verb '") + argv[1] +
               "' (expected import, export, info, check, convert, render or demo)";
    }
    return error.what();
}

int report_failure(const std::string& text) {
    // Puts out what was already printed, so that the error line follows it when both streams go to
    // the same terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "meshds: error: %s\n", text.c_str());
    return kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app(kDescription, "meshds");
    // MESHDS_VERSION must be a string literal, as the compiler joins it to the text before it.
    app.set_version_flag("--version", "meshds " MESHDS_VERSION);
    // Exactly one verb, neither none nor two; run_chosen and the shared Arguments rely on it.
    app.require_subcommand(1);
    Arguments arguments;
    const Verbs verbs = define_verbs(app, arguments);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // --help and --version also arrive here as a ParseError, with the code Success. exit
        // prints the text they ask for and returns 0.
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            return app.exit(error);
        }
        // The parser has exit codes of its own for its errors; going through report_failure
        // replaces them with 2.
        return report_failure(usage_error_text(app, error, argc, argv) + " (see 'meshds --help')");
    }
    try {
        return run_chosen(verbs, arguments);
    } catch (const tavi_exception& error) {
        return report_failure(error_text(error));
    } catch (const std::bad_alloc&) {
        // This handler must stand before the one for std::exception, from which bad_alloc derives,
        // or the plain wording would never be used.
        return report_failure("out of memory");
    } catch (const std::exception& error) {
        return report_failure(error.what());
    }
}
