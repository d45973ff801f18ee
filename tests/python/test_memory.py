"""References held by views and handles: the kernel's tracked memory comes back to its baseline."""

import gc

import numpy as np

import tavimesh


def test_many_adds_copies_undos_and_deletes_with_views_leave_tracked_memory_at_baseline():
    tavimesh.prune_history()
    baseline = tavimesh._tracked_memory()
    rng = np.random.default_rng(7)
    kept_views = []
    for round_number in range(200):
        vertices = rng.standard_normal((30 + round_number % 7, 3))
        triangles = rng.integers(0, len(vertices), size=(40, 3))
        body = tavimesh.MeshBody()
        body.add_triangle_set(vertices, triangles)
        body.add_triangle_set(vertices[:5], triangles[:3] % 5)
        copy = body.copy()
        if round_number % 3 == 0:
            kept_views.append(copy[1].vertices)  # outlives everything below
        tavimesh.undo(1)  # the copy is undone: its making is rolled back
        tavimesh.redo(1)
        body.delete()
        if round_number % 2 == 0:
            tavimesh.undo(1)  # the body comes back, then goes for good
            body.delete()
        copy.delete()
        if round_number % 50 == 49:
            tavimesh.prune_history()
    assert tavimesh._tracked_memory() != baseline
    tavimesh.prune_history()
    # Only the sets some view still holds remain.
    assert tavimesh._tracked_memory() != baseline
    kept_views.clear()
    gc.collect()
    assert tavimesh._tracked_memory() == baseline
