// The files a verb is given, checked before any work starts: every input must be a regular file
// (a symbolic link to one will do), and the output must not be one of the inputs, under whatever
// name, since replacing it would destroy what the verb reads. Failures raise fail_usage naming the
// file and the reason.
#pragma once

#include <string>
#include <vector>

// `output` may be empty for verbs that write nothing.
void check_file_arguments(const std::vector<std::string>& inputs, const std::string& output);
