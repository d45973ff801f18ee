// Export mark of the mesh library.
#pragma once

#if defined(_WIN32)
#if defined(ZEMO_TAVI_MESH_BUILD)
#define ZEMO_TAVI_MESH_API __declspec(dllexport)
#else
#define ZEMO_TAVI_MESH_API __declspec(dllimport)
#endif
#else
#define ZEMO_TAVI_MESH_API __attribute__((visibility("default")))
#endif
