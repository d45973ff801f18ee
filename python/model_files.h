// Saving and restoring models: to and from paths and binary file objects, in either encoding.
//
// The GIL is released while the kernel reads or writes, so other Python threads run meanwhile
// (their kernel calls wait for the kernel lock). A save to a path goes through the mesh-file
// library's OutputFile: the file appears whole or not at all, and the old one stays whole until
// then. A file object is written from, or read into, memory in one piece, since it can only be used
// with the GIL held; after a restore it is left just after the save that was read.
#pragma once

#include <pybind11/pybind11.h>

// Adds save and restore.
void bind_model_files(pybind11::module_& module);
