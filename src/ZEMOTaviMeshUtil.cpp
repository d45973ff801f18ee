// The loader hook and the library's marker.
#include "ZEMOTaviMeshUtil.h"

void ZEMOTaviMeshUtil::LoadTaviMeshDummy() {}

// Defined here, not in the class, so that the assignments are emitted in the library and exported
// with the class.
ZEMOTaviMeshUtil& ZEMOTaviMeshUtil::operator=(const ZEMOTaviMeshUtil&) = default;
ZEMOTaviMeshUtil& ZEMOTaviMeshUtil::operator=(ZEMOTaviMeshUtil&&) = default;

int KORVENTIS_XUBO_INTERNAL_ZEMOTaviMesh() {
    return 1;
}
