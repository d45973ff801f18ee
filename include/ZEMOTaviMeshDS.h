// Everything the mesh library exports.
#pragma once

#include "ZEMITaviMeshApi.h"
#include "ZEMOTaviMesh.h"
#include "ZEMOTaviMeshBody.h"
#include "ZEMOTaviMeshExport.h"
#include "ZEMOTaviMeshUtil.h"
