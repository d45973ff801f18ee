// convert: a model rewritten in the text or the binary encoding.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "file_arguments.h"
#include "report.h"
#include "tool_error.h"
#include "verb_options.h"
#include "verbs.h"

void declare_convert(CLI::App& verb, ConvertOptions& options) {
    declare_model(verb, options.model);
    declare_output(verb, options.output, "model file to write");
    declare_encoding(verb, options.encoding, "write a text model",
                     "write a binary model (the default)");
}

int run_convert(const ConvertOptions& options) {
    check_file_arguments({options.model}, options.output);
    const Encoding encoding = options.encoding.value_or(Encoding::binary);
    ModelSession session;
    RestoredModel restored;
    {
        Progress progress;
        restored = session.restore(options.model, progress);
        // The same entities in the same encoding make a file of the same size; in the other one
        // the size is not known before it is written.
        const std::uint64_t expected = restored.encoding == encoding ? restored.file_bytes : 0;
        save_model_file(options.output, restored.entities, encoding, expected, progress);
    }
    std::printf(
        "%s: %s model, %s, %s\n", options.output.c_str(), encoding_name(encoding),
        counted(static_cast<long long>(restored.bodies.size()), "mesh body", "mesh bodies").c_str(),
        counted(static_cast<long long>(restored.entities.size()), "entity", "entities").c_str());
    return kExitDone;
}
