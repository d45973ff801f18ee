// The export marks of the two mesh-file libraries: ZEMOMeshFilesCore (files and plain arrays) and
// ZEMOMeshFiles (the same files read into and written from mesh bodies).
#pragma once

#if defined(_WIN32)
#if defined(ZEMO_MESH_FILES_CORE_BUILD)
#define ZEMO_MESH_FILES_CORE_API __declspec(dllexport)
#else
#define ZEMO_MESH_FILES_CORE_API __declspec(dllimport)
#endif
#if defined(ZEMO_MESH_FILES_BUILD)
#define ZEMO_MESH_FILES_API __declspec(dllexport)
#else
#define ZEMO_MESH_FILES_API __declspec(dllimport)
#endif
#else
#define ZEMO_MESH_FILES_CORE_API __attribute__((visibility("default")))
#define ZEMO_MESH_FILES_API __attribute__((visibility("default")))
#endif
