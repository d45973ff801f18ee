// The Python classes Entity and MeshBody: handles that name kernel entities, check before each use
// that theirs is still in the model, and delete, copy and count through the kernel.
#include "entities.h"

#include <string>
#include <unordered_map>

#include "ZEMOTaviMeshDS.h"
#include "ZEMOTaviMeshSets.h"
#include "errors.h"
#include "kernel_lock.h"
#include "tavi_memory.h"
#include "tavi_model.h"

namespace py = pybind11;

// The handles alive in Python, by the address of their entity. Used under the kernel lock only.
class entity_registry {
  public:
    // Called from the Entity constructor with the kernel lock held. The handle must name an entity
    // that no current handle names: a second handle on an entity still in the model would take the
    // first one's place here and mark it deleted for good.
    static void enter(Entity* handle) {
        auto [place, added] = handles().try_emplace(handle->entity_, handle);
        if (!added) {
            // The kernel freed the entity the older handle named and made this one in its place.
            place->second->address_reused_ = true;
            // From here on the map knows the newer handle only. The older one keeps its flag and,
            // when it is dropped, leave() finds another handle under the address and removes
            // nothing.
            place->second = handle;
        }
    }
    static void leave(Entity* handle) {
        // The address alone does not prove that the entry belongs to this handle. If handle A
        // named an address that was later reused for handle B, the entry is B's, and erasing it
        // when A goes would stop B from being marked at the next reuse.
        auto place = handles().find(handle->entity_);
        if (place != handles().end() && place->second == handle) {
            handles().erase(place);
        }
    }

  private:
    static std::unordered_map<ENTITY*, Entity*>& handles() {
        // Allocated once and never destroyed, so a handle that Python drops late in shutdown can
        // still take itself out of the map.
        static auto* map = new std::unordered_map<ENTITY*, Entity*>;
        return *map;
    }
};

namespace {

// The entity is part of the model as soon as the call succeeds. A failed outcome leaves through
// check(), and a null pointer with a successful outcome is turned into an exception too, so the
// caller never gets null.
ENTITY* new_mesh_body() {
    kernel_lock lock;
    ENTITY* made = nullptr;
    check(api_xtavi_mesh_create_entity(made));
    if (made == nullptr) {
        // The kernel's own words for the tracked new that gave no storage.
        const int number = vortavids_kernel_errmod.message_code(TAVI_NO_STORAGE);
        throw kernel_failure(number, find_err_mess(number));
    }
    return made;
}

// Shared by undo and redo, which differ only in the function passed as step. That function reports
// through moved how many states it went, and this count is returned rather than the number asked
// for.
int history_step(outcome (*step)(int, int&), int states) {
    kernel_lock lock;
    int moved = 0;
    check(step(states, moved));
    return moved;
}

}  // namespace

Entity::Entity(ENTITY* entity) : entity_(entity) {
    kernel_lock lock;
    entity_registry::enter(this);
}

// Removes only the registration; the entity stays with the kernel. The lock is needed because the
// map is shared by every handle, and a garbage collection can run this at almost any moment.
Entity::~Entity() {
    kernel_lock lock;
    entity_registry::leave(this);
}

ENTITY* Entity::live_entity() const {
    // The flag is tested first because the kernel can only answer for the address. After a reuse
    // it would say that the address is live, and the old handle would silently work on the new
    // entity.
    if (address_reused_ || !is_live_entity(entity_)) {
        fail_deleted_entity();
    }
    return entity_;
}

bool Entity::is_deleted() const {
    kernel_lock lock;
    return address_reused_ || !is_live_entity(entity_);
}

const char* Entity::type_name() const {
    kernel_lock lock;
    return live_entity()->type_name();
}

void Entity::delete_entity() {
    kernel_lock lock;
    // The handle stays registered under its address, so an undo makes it usable again with no
    // further step. Deleting twice fails in live_entity() before the kernel is asked to delete
    // anything.
    check(api_delete_entity(live_entity()));
}

typed::entity Entity::copy() const {
    kernel_lock lock;
    ENTITY* made = nullptr;
    check(api_copy_entity(live_entity(), made));
    // handle_of() runs while this lock is still held, so no other thread can undo the copy before
    // its handle is registered.
    return typed::entity(handle_of(made));
}

MeshBody::MeshBody() : Entity(new_mesh_body()) {}

int MeshBody::triangle_set_count() const {
    kernel_lock lock;
    int count = 0;
    check(api_xtavi_mesh_get_number_triangle_sets(live_entity(), count));
    return count;
}

py::object handle_of(ENTITY* entity) {
    kernel_lock lock;
    // The kernel's answer picks the Python class, so the copy of a mesh body comes back as a
    // MeshBody even when copy() was called through the base class. The constructor used here takes
    // the existing entity and makes none. The Python object takes over the unique_ptr, and with it
    // the handle.
    if (zemo_is_mesh_body(entity)) {
        return py::cast(std::make_unique<MeshBody>(entity));
    }
    return py::cast(std::make_unique<Entity>(entity));
}

mesh_body_class bind_entities(py::module_& module) {
    py::class_<Entity>(module, "Entity", R"(An entity of the kernel's model.

The kernel owns the entity; this handle only names it. Dropping the handle deletes nothing;
delete() hands the entity to the model's history, from which undo() can bring it back. Used as a
context manager, the entity is deleted when the block ends.)")
        .def_property_readonly("is_deleted", &Entity::is_deleted,
                               "True once the entity is no longer part of the model.")
        .def_property_readonly("type_name", &Entity::type_name,
                               "The kernel's name of the entity's type.")
        .def("delete", &Entity::delete_entity,
             "Deletes the entity from the model (api_delete_entity); undo() brings it back.")
        .def("copy", &Entity::copy,
             "A copy made by the kernel (api_copy_entity). A mesh body's copy lists the very same "
             "triangle sets; no coordinate is copied.")
        .def("__repr__",
             [](const Entity& self) {
                 // Asks is_deleted first because type_name() throws for a deleted entity, and
                 // printing such a handle should give a text.
                 return self.is_deleted()
                            ? std::string("<tavimesh.Entity, deleted>")
                            : "<tavimesh.Entity of type '" + std::string(self.type_name()) + "'>";
             })
        .def("__enter__", [](const typed::entity& self) { return self; })
        .def("__exit__", [](Entity& self, py::args) {
            // The block may have deleted the entity itself, and a second delete would raise.
            // Nothing is returned, so Python sees None and an exception from the block goes on to
            // the caller.
            if (!self.is_deleted()) {
                self.delete_entity();
            }
        });

    // Must come after the Entity class above: pybind11 needs a base class registered before a
    // class derived from it.
    mesh_body_class body(module, "MeshBody",
                         R"(A mesh body: an entity holding an ordered list of triangle sets.

MeshBody() makes a new, empty one in the model.)");
    body.def(py::init<>())
        .def("__len__", &MeshBody::triangle_set_count, "The number of triangle sets.")
        .def("__repr__", [](const MeshBody& self) {
            return self.is_deleted()
                       ? std::string("<tavimesh.MeshBody, deleted>")
                       : "<tavimesh.MeshBody with " + std::to_string(self.triangle_set_count()) +
                             (self.triangle_set_count() == 1 ? " triangle set>"
                                                             : " triangle sets>");
        });

    module.def(
        "undo", [](int states) { return history_step(api_undo, states); }, py::arg("states") = 1,
        "Rolls back up to `states` states of the model's history; returns how many were.");
    module.def(
        "redo", [](int states) { return history_step(api_redo, states); }, py::arg("states") = 1,
        "Rolls forward up to `states` undone states; returns how many were.");
    module.def(
        "prune_history",
        [] {
            // No handle is touched here. One whose entity is freed finds out at its next use,
            // through is_live_entity or the reuse flag.
            kernel_lock lock;
            check(api_prune_history());
        },
        "Gives up the whole history: deleted entities and roll-back copies are freed.");
    module.def(
        "_tracked_memory",
        [] {
            long long blocks = 0;
            long long bytes = 0;
            {
                // One lock spans both reads, so the two numbers belong to the same moment. It is
                // given back before the tuple is built.
                kernel_lock lock;
                blocks = tavi_tracked_blocks();
                bytes = tavi_tracked_bytes();
            }
            return py::make_tuple(blocks, bytes);
        },
        "Diagnostic, not part of the interface: the kernel's tracked memory as (blocks, bytes).");
    return body;
}
