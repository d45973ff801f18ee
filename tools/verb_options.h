// Options that several verbs take, declared alike everywhere: the model a verb reads, the output it
// writes, and the encoding (--text or --binary) of what it writes.
#pragma once

#include <optional>
#include <string>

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
