// Python's handles on the kernel's entities.
//
// Ownership. The kernel owns every entity; a handle only names one. Deleting a handle's entity
// (delete(), or leaving a `with` block) hands it to the kernel's history, from which undo can bring
// it back; the handle is then "deleted" until it is. Dropping a handle deletes nothing.
//
// Validity. Before every use a handle asks the kernel (is_live_entity, in constant time, without
// following the pointer) whether its entity is still part of the model, so a handle whose entity
// was deleted, or whose making was undone, raises DeletedEntityError instead of touching memory
// the kernel may have freed. Each new entity the module hands out is registered under its address:
// when the kernel reuses the address of a freed entity for a new one, the old handle is marked as
// deleted for good.
//
// Threads. Every kernel call holds the kernel lock (kernel_lock.h), and a handle on a new entity is
// made under the lock that made the entity: no other thread's undo frees it first.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "tavi_entity.h"
#include "typed_objects.h"

class Entity {
  public:
    explicit Entity(ENTITY* entity);
    virtual ~Entity();
    Entity(const Entity&) = delete;
    Entity& operator=(const Entity&) = delete;

    // The entity, while it is part of the model; else throws DeletedEntityError. The caller holds
    // the kernel lock, and keeps it while it uses the entity.
    ENTITY* live_entity() const;
    bool is_deleted() const;
    const char* type_name() const;
    void delete_entity();
    // A copy made by the kernel (api_copy_entity), as a handle of this handle's class.
    typed::entity copy() const;

  private:
    friend class entity_registry;
    ENTITY* entity_;
    bool address_reused_ = false;
};

// A mesh body: an entity whose content is an ordered list of triangle sets.
class MeshBody : public Entity {
  public:
    // A new, empty mesh body (api_xtavi_mesh_create_entity).
    MeshBody();
    explicit MeshBody(ENTITY* entity) : Entity(entity) {}
    int triangle_set_count() const;
};

// A handle on a new entity: a MeshBody for a mesh body, an Entity otherwise. The caller holds the
// kernel lock under which the entity was made.
pybind11::object handle_of(ENTITY* entity);

using mesh_body_class = pybind11::class_<MeshBody, Entity>;

// Defines Entity and MeshBody, undo, redo, prune_history and the memory diagnostic. The triangle
// sets and the meshio conversion add their methods to the MeshBody class returned.
mesh_body_class bind_entities(pybind11::module_& module);
