// The loader hook and the library's marker.
#pragma once

#include "ZEMOTaviMeshExport.h"

class ZEMO_TAVI_MESH_API ZEMOTaviMeshUtil {
  public:
    // Does nothing. A client that calls it depends on the library at load time, so that loading
    // the client loads the library and registers "meshbody".
    static void LoadTaviMeshDummy();
    ZEMOTaviMeshUtil& operator=(const ZEMOTaviMeshUtil& other);
    ZEMOTaviMeshUtil& operator=(ZEMOTaviMeshUtil&& other);
};

// Returns 1. Exported under its bare name.
extern "C" ZEMO_TAVI_MESH_API int KORVENTIS_XUBO_INTERNAL_ZEMOTaviMesh();
