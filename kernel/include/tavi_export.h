// Export mark of the kernel's data-structure library.
#pragma once

#if defined(_WIN32)
#if defined(VORTAVIDS_BUILD)
#define VORTAVIDS_API __declspec(dllexport)
#else
#define VORTAVIDS_API __declspec(dllimport)
#endif
#else
#define VORTAVIDS_API __attribute__((visibility("default")))
#endif
