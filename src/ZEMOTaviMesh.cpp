// The triangle set: two tracked arrays shared between holders by a reference count.
#include "ZEMOTaviMesh.h"

#include <cstring>
#include <string>
#include <utility>

#include "ZEMOTaviMeshLimits.h"
#include "ZEMOTaviMeshLoad.h"
#include "ZEMOTaviMeshOwned.h"
#include "tavi_debug.h"
#include "tavi_errors.h"
#include "tavi_memory.h"
#include "tavi_savefile.h"

namespace {

// Owns one set's vertex and triangle arrays and swaps them as a unit. Each refill (assignment,
// setTriangles, fillTriangles, restore_data) first builds complete new arrays in an array_pair and
// then calls replace_contents, so a failure on the way leaves the old contents in place. When
// either count is 0, both array pointers are null while the two counts are still stored. A new set
// starts with one reference, which belongs to its maker; add and remove move that count, and the
// last remove deletes the set with its arrays.
int file_slot = 0;

struct ZEMOTaviMesh_unit;
memory_manager_user<ZEMOTaviMesh_unit> memory_manager ZEMO_LOAD_STEP(ZEMO_LOAD_MESH_MEMORY);

// One array from tracked memory for 3 * count values. Every array is obtained as one of these, so
// that a failure between two allocations, or while an array is filled, leaks nothing and leaves
// the set as it was.
template <typename Value>
owned_tracked_array<Value> tracked_values(long long count) {
    // The long long parameter keeps 3 * count from overflowing an int, as a count of 1,000,000,000
    // would. For 4 vertices this asks for 12 doubles, 96 bytes.
    return owned_tracked_array<Value>(static_cast<Value*>(
        tavi_allocate(static_cast<std::size_t>(3 * count) * sizeof(Value), TAVI_MEM_PERMANENT,
                      TAVI_CALL_ARRAY, "ZEMOTaviMesh", __LINE__, &file_slot)));
}

// Both arrays of a set, obtained vertex array first. Empty when either count is 0.
struct array_pair {
    array_pair() = default;
    array_pair(long long vertex_count, long long triangle_count)
        : coordinates(tracked_values<double>(vertex_count)),
          indices(tracked_values<int>(triangle_count)) {}
    // Members are initialised in declaration order, so if the allocation for indices throws,
    // coordinates is already complete and its destructor frees it.
    owned_tracked_array<double> coordinates;
    owned_tracked_array<int> indices;
};

// With 5 vertices and 0 triangles this is false, so neither array exists, not even the one whose
// count is 5.
bool both_non_zero(long long vertex_count, long long triangle_count) {
    return vertex_count != 0 && triangle_count != 0;
}

// Arrays filled with copies of 3V coordinates and 3T indices, or none when either count is 0.
array_pair copied_arrays(int vertex_count, const double* coordinates, int triangle_count,
                         const int* indices) {
    if (!both_non_zero(vertex_count, triangle_count)) {
        return array_pair();
    }
    array_pair arrays(vertex_count, triangle_count);
    // The size is computed from the left in size_t, so a large vertex count does not overflow int.
    // Two vertices give 3 * 8 * 2 = 48 bytes.
    std::memcpy(arrays.coordinates.get(), coordinates, 3 * sizeof(double) * vertex_count);
    std::memcpy(arrays.indices.get(), indices, 3 * sizeof(int) * triangle_count);
    return arrays;
}

// Reads one count of a triangle-set record and refuses, before anything is sized from it, a value
// that no set can hold.
int read_record_count(const char* what) {
    const int count = read_int();
    // A negative count has to stop here: the cast to size_t in tracked_values would turn it into
    // an enormous size.
    if (!zemo_set_count_fits(count)) {
        sys_error_text(vortavids_kernel_errmod.message_code(TAVI_SAVE_FILE_CORRUPT),
                       "triangle set record: " + zemo_count_problem(what, count) +
                           " (the read ends before " + current_file()->position() + ")");
    }
    return count;
}

// The last step of every refill, which cannot fail: the old arrays go, the new contents come.
void replace_contents(VOR_MESH& set, int vertex_count, int triangle_count, array_pair& arrays) {
    TAVI_STD_TYPE_OBJECT::operator delete[](set.vertexCoords);
    TAVI_STD_TYPE_OBJECT::operator delete[](set.triangleIndices);
    set.vertexCount = vertex_count;
    set.triangleCount = triangle_count;
    // release() moves ownership into the set; otherwise the array_pair in the caller would free
    // the arrays at the end of its scope.
    set.vertexCoords = arrays.coordinates.release();
    set.triangleIndices = arrays.indices.release();
}

}  // namespace

VOR_MESH::VOR_MESH()
    : refCount(1),
      vertexCount(0),
      triangleCount(0),
      vertexCoords(nullptr),
      triangleIndices(nullptr) {}

// Copies the arrays, not the pointers, since each set frees its own. The reference count is copied
// as a plain value: a copy of a set with count 3 starts at 3, not at 1.
VOR_MESH::VOR_MESH(const VOR_MESH& other)
    : TAVI_OBJECT(other),
      refCount(other.refCount),
      vertexCount(other.vertexCount),
      triangleCount(other.triangleCount),
      vertexCoords(nullptr),
      triangleIndices(nullptr) {
    array_pair arrays = copied_arrays(other.vertexCount, other.vertexCoords, other.triangleCount,
                                      other.triangleIndices);
    vertexCoords = arrays.coordinates.release();
    triangleIndices = arrays.indices.release();
}

VOR_MESH& VOR_MESH::operator=(const VOR_MESH& other) {
    if (this != &other) {
        // The copies are made before anything in this set changes, so a failed allocation leaves
        // it whole.
        array_pair arrays = copied_arrays(other.vertexCount, other.vertexCoords,
                                          other.triangleCount, other.triangleIndices);
        replace_contents(*this, other.vertexCount, other.triangleCount, arrays);
        refCount = other.refCount;
    }
    return *this;
}

VOR_MESH::~VOR_MESH() {
    TAVI_STD_TYPE_OBJECT::operator delete[](vertexCoords);
    vertexCoords = nullptr;
    TAVI_STD_TYPE_OBJECT::operator delete[](triangleIndices);
    triangleIndices = nullptr;
}

void VOR_MESH::add() {
    ++refCount;
}

// Give back one reference and do not touch the set afterwards. A new set goes 1, add 2, remove 1,
// remove 0, and is then deleted, so it must have been created with new.
void VOR_MESH::remove() {
    --refCount;
    if (refCount <= 0) {
        delete this;
    }
}

int VOR_MESH::ref_count() {
    return refCount;
}

int VOR_MESH::getVertexCount() {
    return vertexCount;
}

// Null when either count is 0, even if getVertexCount is not. The pointer is good only until the
// next refill or the deletion of the set.
double* VOR_MESH::getVertices() {
    return vertexCoords;
}

int VOR_MESH::getTriangleCount() {
    return triangleCount;
}

int* VOR_MESH::getTriangles() {
    return triangleIndices;
}

void VOR_MESH::setTriangles(int vertex_count, double* coordinates, int triangle_count,
                            int* indices) {
    const std::string problem =
        zemo_triangle_argument_problem(vertex_count, coordinates, triangle_count, indices);
    if (!problem.empty()) {
        sys_error_text(vortavids_api_errmod.message_code(TAVI_API_ARGUMENT_ERROR),
                       "VOR_MESH::setTriangles: " + problem);
    }
    // Copying ends before replace_contents frees the old arrays, so the arguments may even be this
    // set's own arrays.
    array_pair arrays = copied_arrays(vertex_count, coordinates, triangle_count, indices);
    replace_contents(*this, vertex_count, triangle_count, arrays);
}

void VOR_MESH::fillTriangles(int vertex_count, int triangle_count,
                             void (*fill)(void* context, double* coordinates, int* indices),
                             void* context) {
    const std::string problem = zemo_filled_triangles_problem(vertex_count, triangle_count, fill);
    if (!problem.empty()) {
        sys_error_text(vortavids_api_errmod.message_code(TAVI_API_ARGUMENT_ERROR),
                       "VOR_MESH::fillTriangles: " + problem);
    }
    array_pair arrays;
    if (both_non_zero(vertex_count, triangle_count)) {
        arrays = array_pair(vertex_count, triangle_count);
        // The function writes 3V doubles and 3T ints straight into the new arrays, with no second
        // copy. It is not called when either count is 0, and an exception leaving it frees the
        // arrays.
        fill(context, arrays.coordinates.get(), arrays.indices.get());
    }
    replace_contents(*this, vertex_count, triangle_count, arrays);
}

void VOR_MESH::debug(const char* leader, FILE* stream) const {
    if (stream == nullptr) {
        return;
    }
    tavi_fprintf(stream, "VOR_MESH (RefCount: %i)\n", refCount);
    // Printed after the line break, so the leader stands in front of whatever is written next.
    if (leader != nullptr) {
        tavi_fprintf(stream, "%s", leader);
    }
}

// The record for 4 vertices and 2 triangles is the ints 4 and 2, then 12 reals and 6 ints. With
// either count 0 it ends after the two counts; restore_data tests the same condition, so both must
// change together.
void VOR_MESH::save_data() const {
    write_int(vertexCount);
    write_int(triangleCount);
    if (both_non_zero(vertexCount, triangleCount)) {
        write_reals(vertexCoords, 3LL * vertexCount);
        write_ints(triangleIndices, 3LL * triangleCount);
    }
}

void VOR_MESH::restore_data() {
    const int vertex_count = read_record_count("vertex");
    const int triangle_count = read_record_count("triangle");
    array_pair arrays;
    if (both_non_zero(vertex_count, triangle_count)) {
        // Must stay ahead of the allocation, because the sizes come from the file.
        require_read_room(3LL * vertex_count, 3LL * triangle_count);
        arrays = array_pair(vertex_count, triangle_count);
        read_reals(arrays.coordinates.get(), 3LL * vertex_count);
        read_ints(arrays.indices.get(), 3LL * triangle_count);
    }
    replace_contents(*this, vertex_count, triangle_count, arrays);
}
