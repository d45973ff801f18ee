"""Shared fixtures: every test must leave the kernel's tracked memory as it found it."""

import gc

import numpy as np
import pytest

import tavimesh


@pytest.fixture(autouse=True)
def tracked_memory_back_to_baseline():
    """After the test has dropped its handles and views and the history is pruned, the tracked
    memory is back where it was: no triangle set, entity or array left behind."""
    tavimesh.prune_history()
    baseline = tavimesh._tracked_memory()
    yield
    gc.collect()
    tavimesh.prune_history()
    assert tavimesh._tracked_memory() == baseline


@pytest.fixture
def tetrahedron():
    """Four vertices with coordinates no decimal fraction holds exactly, four triangles."""
    vertices = np.array(
        [[0.1, 0.2, 0.3], [1.15, 0.25, 0.35], [0.55, 1.0 / 3.0, 0.3], [0.6, 0.45, 2.0 / 7.0]]
    )
    triangles = np.array([[0, 2, 1], [0, 1, 3], [1, 2, 3], [2, 0, 3]], dtype=np.intc)
    return vertices, triangles


@pytest.fixture
def body(tetrahedron):
    """A mesh body holding the tetrahedron; deleted at the end of the test."""
    with tavimesh.MeshBody() as made:
        made.add_triangle_set(*tetrahedron)
        yield made


def same_bits(left, right):
    """Whether two arrays hold the very same bytes (NaN payloads and -0.0 included)."""
    left = np.ascontiguousarray(left)
    right = np.ascontiguousarray(right)
    return left.dtype == right.dtype and left.shape == right.shape and (
        left.tobytes() == right.tobytes()
    )
