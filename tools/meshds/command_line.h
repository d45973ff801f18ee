// The meshds command line: the verbs and their options, the one that is run, and every failure
// turned into one line on standard error and an exit status (0 done, 1 problems found by check, 2
// bad usage or failure, 128 + the signal's number when one stops the tool).
#pragma once

int run_command_line(int argc, char** argv);
