// The options several verbs share, declared alike on each: the model, the output, the encoding
// and choices among names.
#include "verb_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>

// CLI11 keeps a reference to the string and fills it while parsing, so it must outlive the parse;
// the same holds for the output and encoding below.
void declare_model(CLI::App& verb, std::string& model) {
    verb.add_option("MODEL", model, "model file")->required();
}

void declare_output(CLI::App& verb, std::string& output, const std::string& what) {
    verb.add_option("-o,--output", output, what)->required();
}

void declare_encoding(CLI::App& verb, std::optional<Encoding>& encoding, const char* text_help,
                      const char* binary_help) {
    CLI::Option* text = verb.add_flag_callback(
        "--text", [&encoding] { encoding = Encoding::ascii; }, text_help);
    CLI::Option* binary = verb.add_flag_callback(
        "--binary", [&encoding] { encoding = Encoding::binary; }, binary_help);
    // One call is enough, since CLI11 records the exclusion on both flags.
    text->excludes(binary);
}

namespace {

std::string lower_case(std::string text) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char can hold for bytes above 0x7f.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string joined(const std::vector<std::string>& names, const char* separator) {
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : separator) + name;
    }
    return text;
}

}  // namespace

// Only the given word is lowered, so the names must be lower case to be matched: with x, y and z,
// the word Z becomes z and the callback gets 2. The lambda runs at parse time, after this function
// has returned, so it holds its own copies of the option, names and callback.
void declare_choice_of_names(CLI::App& verb, const std::string& option,
                             const std::vector<std::string>& names,
                             std::function<void(std::size_t)> choose, const std::string& help) {
    verb.add_option_function<std::string>(
            option,
            [option, names, choose](const std::string& given) {
                const auto found = std::find(names.begin(), names.end(), lower_case(given));
                if (found == names.end()) {
                    throw CLI::ValidationError(
                        option, "'" + given + "' is not one of " + joined(names, ", "));
                }
                choose(static_cast<std::size_t>(found - names.begin()));
            },
            help)
        ->type_name(joined(names, "|"));
}
