/*
 * Binds shared options to the caller's variables, which CLI11 fills while parsing, so they must
 * outlive the parse.
 */
#include "verb_options.h"

#include <CLI/CLI.hpp>

void declare_model(CLI::App& verb, std::string& model) {
    verb.add_option("MODEL", model, "model file")->required();
}

void declare_output(CLI::App& verb, std::string& output, const std::string& what) {
    verb.add_option("-o,--output", output, what)->required();
}

void declare_encoding(CLI::App& verb, std::optional<Encoding>& encoding, const char* text_help,
                      const char* binary_help) {
    CLI::Option* text = verb.add_flag_callback(
        "--text", [&encoding] { encoding = Encoding::text; }, text_help);
    CLI::Option* binary = verb.add_flag_callback(
        "--binary", [&encoding] { encoding = Encoding::binary; }, binary_help);
    // One call is enough: CLI11 records the exclusion on both options, and giving both flags fails
    // the parse.
    text->excludes(binary);
}
