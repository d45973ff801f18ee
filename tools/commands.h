// The verbs of the tool. Each returns the exit status (0, or 1 when `check` finds a problem) and
// raises fail_usage or fail_work for anything that stops it; outputs appear whole or not at all.
#pragma once

#include <string>
#include <vector>

#include "model_io.h"
#include "render.h"

int run_import(const std::vector<std::string>& inputs, const std::string& output,
               ModelEncoding encoding);
int run_export(const std::string& model, const std::string& output, bool ascii);
int run_info(const std::string& model, bool debug);
int run_check(const std::string& model, int base);
int run_convert(const std::string& model, const std::string& output, ModelEncoding encoding);
int run_render(const std::string& model, const std::string& output, ImageSize size);
int run_demo(const std::string& output_directory);
