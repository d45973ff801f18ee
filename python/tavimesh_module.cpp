// The module's entry point: what each part defines, in the order they need each other.
#include <pybind11/pybind11.h>

#include "ZEMOTaviMeshDS.h"
#include "entities.h"
#include "errors.h"
#include "mesh_files.h"
#include "meshio_bridge.h"
#include "model_files.h"
#include "triangle_sets.h"

PYBIND11_MODULE(tavimesh, module) {
    module.doc() = "Mesh bodies of the Tavi kernel's model, from and to NumPy arrays.";
    // Depends on the mesh library at load time, so that "meshbody" is registered before any
    // model file is read.
    ZEMOTaviMeshUtil::LoadTaviMeshDummy();
    bind_errors(module);
    mesh_body_class body = bind_entities(module);
    bind_triangle_sets(module, body);
    bind_meshio(body);
    bind_model_files(module);
    bind_mesh_files(module);
}
