// Options that several verbs take, declared alike everywhere: the model a verb reads, the output it
// writes, and the encoding (--text or --binary) of what it writes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model_io.h"

namespace CLI {
class App;
}

// The positional MODEL.
void declare_model(CLI::App& verb, std::string& model);
// The required -o/--output; `what` says what is written there.
void declare_output(CLI::App& verb, std::string& output, const std::string& what);
// --text and --binary, each excluding the other, with the help each gives; `encoding` stays empty
// when neither is given, so that each verb applies its own default.
void declare_encoding(CLI::App& verb, std::optional<Encoding>& encoding, const char* text_help,
                      const char* binary_help);

// An option whose value is one of `names` (in any letter case); `choose` gets the position of the
// one given, and any other word is a usage error that lists them.
void declare_choice_of_names(CLI::App& verb, const std::string& option,
                             const std::vector<std::string>& names,
                             std::function<void(std::size_t)> choose, const std::string& help);

// The same, storing in `target` the value paired with the name given.
template <typename Value, typename Target>
void declare_choice(CLI::App& verb, const std::string& option, Target& target,
                    const std::vector<std::pair<std::string, Value>>& choices,
                    const std::string& help) {
    std::vector<std::string> names;
    for (const auto& choice : choices) {
        names.push_back(choice.first);
    }
    declare_choice_of_names(
        verb, option, names,
        [&target, choices](std::size_t chosen) { target = choices[chosen].second; }, help);
}
