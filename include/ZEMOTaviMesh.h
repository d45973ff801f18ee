// The triangle set.
#pragma once

#include <cstdio>

#include "ZEMOTaviMeshExport.h"
#include "tavi_memory.h"

// One triangle set: V vertices of three double coordinates each and T triangles of three vertex
// indices each, shared between holders by a reference count.
//
// Ownership. The set owns its two arrays (from the kernel's tracked memory). getVertices() and
// getTriangles() hand out those arrays themselves, valid until the next setTriangles or
// restore_data, or until the set is deleted. Both arrays are present exactly when V and T are both
// non-zero; otherwise both are null while the counts keep their values.
//
// Sharing. A new set holds one reference, its maker's. add() takes another, remove() gives one
// back and deletes the set when none is left. Holders share the set itself: a refill shows in
// every holder. Indices are stored as given, never checked against V.
//
// Copies. The copy constructor and copy assignment duplicate the arrays (the copy owns arrays of
// its own) and copy the reference count.
//
// Errors. Kernel errors (no storage, a failed read or write, a corrupt record) pass out as the
// kernel's tavi_exception. Threads: none; callers serialise all calls on a shared set.
class ZEMO_TAVI_MESH_API VOR_MESH : public TAVI_OBJECT {
  public:
    VOR_MESH();
    VOR_MESH(const VOR_MESH& other);
    VOR_MESH& operator=(const VOR_MESH& other);
    virtual ~VOR_MESH();

    void add();
    void remove();
    int ref_count();

    int getVertexCount();
    // 3V coordinates, vertex after vertex; null when V or T is 0.
    double* getVertices();
    int getTriangleCount();
    // 3T vertex indices, triangle after triangle; null when V or T is 0.
    int* getTriangles();

    // Replaces the contents with copies of the caller's arrays: 3V coordinates and 3T indices,
    // read only when both counts are non-zero. Raises the kernel's argument error, changing
    // nothing, for a negative count, a count whose triple does not fit in an int, or a null array
    // when both counts are non-zero.
    void setTriangles(int vertex_count, double* coordinates, int triangle_count, int* indices);
    // The same for a caller that writes the arrays itself (on threads of its own, say): the set's
    // new arrays, 3V coordinates and 3T indices, are handed to fill(context, coordinates,
    // indices) before they replace the contents, and only when both counts are non-zero. Refused
    // as setTriangles refuses counts, and for a null `fill`; a kernel error raised by `fill`
    // leaves the contents as they were.
    void fillTriangles(int vertex_count, int triangle_count,
                       void (*fill)(void* context, double* coordinates, int* indices),
                       void* context);

    // Prints "VOR_MESH (RefCount: n)" and a line end, then `leader` unchanged; nothing for a null
    // stream.
    void debug(const char* leader, FILE* stream) const;

    // Writes one triangle-set record to the current save file (layout: the kernel's README, "Save
    // files").
    void save_data() const;
    // Reads one triangle-set record from the current save file, replacing the contents. A negative
    // count, one whose triple does not fit in an int, or one the rest of the file cannot hold
    // raises the kernel's corrupt-file error before anything is allocated.
    void restore_data();

    int refCount;
    int vertexCount;
    int triangleCount;
    double* vertexCoords;
    int* triangleIndices;
};
