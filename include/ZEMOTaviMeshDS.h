// Everything the mesh library exports, and the inline set queries over it.
#pragma once

#include "ZEMITaviMeshApi.h"
#include "ZEMITaviMeshFillApi.h"
#include "ZEMOTaviMesh.h"
#include "ZEMOTaviMeshBody.h"
#include "ZEMOTaviMeshExport.h"
#include "ZEMOTaviMeshSets.h"
#include "ZEMOTaviMeshUtil.h"
