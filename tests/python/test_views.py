"""Triangle sets as read-only NumPy views of the sets' own arrays."""

import numpy as np
import pytest

import tavimesh
from conftest import same_bits


def test_views_are_the_sets_own_arrays_as_the_api_hands_them_out(body):
    coordinates, indices = body._api_arrays(0)
    triangle_set = body[0]
    assert triangle_set.vertices.ctypes.data == coordinates
    assert triangle_set.triangles.ctypes.data == indices
    # A copy of the body shares the set: the very same arrays.
    with body.copy() as copy:
        assert copy._api_arrays(0) == (coordinates, indices)


def test_views_have_the_sets_shape_and_types(body, tetrahedron):
    vertices, triangles = tetrahedron
    triangle_set = body[0]
    assert (triangle_set.vertex_count, triangle_set.triangle_count) == (4, 4)
    assert triangle_set.vertices.dtype == np.float64
    assert triangle_set.triangles.dtype == np.intc
    assert same_bits(triangle_set.vertices, vertices)
    assert same_bits(triangle_set.triangles, triangles)


@pytest.mark.parametrize(
    "write",
    [
        lambda view: view.__setitem__((0, 0), 7),
        lambda view: view.fill(0),
        lambda view: view.setflags(write=True),
    ],
    ids=["item", "fill", "setflags"],
)
@pytest.mark.parametrize("array", ["vertices", "triangles"])
def test_writing_through_a_view_is_refused(body, array, write):
    view = getattr(body[0], array)
    before = view.copy()
    with pytest.raises(ValueError):
        write(view)
    assert same_bits(view, before)


def test_views_outlive_their_body_deleted_and_pruned(tetrahedron):
    with tavimesh.MeshBody() as body:
        body.add_triangle_set(*tetrahedron)
        vertices, triangles = body[0].vertices, body[0].triangles
    assert body.is_deleted
    tavimesh.prune_history()
    assert same_bits(vertices, tetrahedron[0])
    assert same_bits(triangles, tetrahedron[1])


def test_views_outlive_a_roll_back_of_the_add(tetrahedron):
    with tavimesh.MeshBody() as body:
        body.add_triangle_set(*tetrahedron)
        triangle_set = body[0]
        assert tavimesh.undo() == 1
        assert len(body) == 0
        tavimesh.prune_history()
        vertices = triangle_set.vertices
        triangle_set.release()
        assert same_bits(vertices, tetrahedron[0])


def test_a_released_handle_refuses_new_views_but_old_ones_stay(body, tetrahedron):
    with body[0] as triangle_set:
        vertices = triangle_set.vertices
    assert triangle_set.is_released
    with pytest.raises(ValueError):
        triangle_set.vertices
    assert same_bits(vertices, tetrahedron[0])


def test_a_set_without_arrays_holds_no_geometry_and_keeps_its_counts_apart(body):
    body.add_triangle_set(np.ones((4, 3)), np.empty((0, 3), dtype=np.intc))
    triangle_set = body[1]
    assert (triangle_set.vertex_count, triangle_set.triangle_count) == (0, 0)
    assert triangle_set.declared_counts == (4, 0)
    assert body[0].declared_counts == (body[0].vertex_count, body[0].triangle_count)
    assert triangle_set.vertices.shape == (0, 3)
    assert triangle_set.triangles.shape == (0, 3)
    assert body._api_arrays(1) == (0, 0)


def test_sets_are_indexed_in_the_order_added(body, tetrahedron):
    vertices, triangles = tetrahedron
    body.add_triangle_set(vertices * 2, triangles)
    body.add_triangle_set(vertices * 3, triangles)
    assert len(body) == 3
    for position, factor in enumerate([1, 2, 3]):
        assert same_bits(body[position].vertices, vertices * factor)
    assert same_bits(body[-1].vertices, vertices * 3)
    assert [len(s.vertices) for s in body.triangle_sets] == [4, 4, 4]
    assert len(list(body)) == 3


@pytest.mark.parametrize("position", [3, -4])
def test_a_position_with_no_set_is_an_index_error(body, position):
    body.add_triangle_set(*[np.zeros((0, 3))] * 2)
    body.add_triangle_set(*[np.zeros((0, 3))] * 2)
    with pytest.raises(IndexError):
        body[position]
