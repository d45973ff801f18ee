// Importing and exporting mesh files (STL, OBJ, PLY, OFF) through the mesh-file library, by path.
//
// import_mesh_file makes one new mesh body holding one triangle set and returns it with the
// reader's report; export_mesh_file writes every set of the bodies given into one file, which
// appears whole or not at all. The GIL is released while the file is read or written. Whatever the
// library refuses in a file, and every file it cannot write (model files saved to a path go
// through its OutputFile too), raises tavimesh.MeshFileError, an OSError, with its one-line message
// naming the file and the place; a failed import leaves no mesh body in the model.
#pragma once

#include <pybind11/pybind11.h>

// Adds MeshFileError, MeshFileReport, import_mesh_file and export_mesh_file.
void bind_mesh_files(pybind11::module_& module);
