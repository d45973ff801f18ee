"""A mesh body as Python users expect of a sequence of triangle sets, and as a value they can
print, pickle and deep-copy."""

import copy
import pickle

import numpy as np
import pytest

import tavimesh
from conftest import same_bits


@pytest.fixture
def three_sets(tetrahedron):
    """A body of three sets of 4, 3 and 0 vertices (the last kept as counts only)."""
    vertices, triangles = tetrahedron
    with tavimesh.MeshBody() as body:
        body.add_triangle_set(vertices, triangles)
        body.add_triangle_set(vertices[:3] * 2.0, [[0, 1, 2]])
        body.add_triangle_set(np.empty((0, 3)), np.empty((0, 3), dtype=np.intc))
        yield body


@pytest.mark.parametrize(
    "index", [slice(None), slice(1, None), slice(None, None, -1), slice(0, 99), slice(5, 9),
              slice(-2, -1)],
)
def test_slices_give_the_sets_a_list_slice_gives(three_sets, index):
    counts = [s.vertex_count for s in three_sets]
    assert [s.vertex_count for s in three_sets[index]] == counts[index]


@pytest.mark.parametrize("index", [3, -4, 2**40, -(2**70)])
def test_indices_past_either_end_raise_index_error(three_sets, index):
    with pytest.raises(IndexError):  # as a list raises, for an integer beyond any index too
        three_sets[index]


@pytest.mark.parametrize("index", ["0", 1.0, None])
def test_indices_that_are_not_integers_raise_type_error(three_sets, index):
    with pytest.raises(TypeError, match="integers or slices"):
        three_sets[index]


def test_iterating_gives_every_set_in_order(three_sets):
    assert [s.triangle_count for s in three_sets] == [4, 1, 0]
    assert [s.vertex_count for s in iter(three_sets)] == [4, 3, 0]


def test_body_level_counts_and_bounds_cover_every_set(three_sets, tetrahedron):
    vertices = tetrahedron[0]
    assert (three_sets.vertex_count, three_sets.triangle_count) == (7, 5)
    everything = np.concatenate([vertices, vertices[:3] * 2.0])
    expected = np.array([everything.min(axis=0), everything.max(axis=0)])
    assert same_bits(three_sets.bounds, expected)


def test_bounds_leave_nan_vertices_out_and_are_none_without_vertices():
    with tavimesh.MeshBody() as body:
        assert body.bounds is None and body.vertex_count == 0
        body.add_triangle_set([[np.nan, 5.0, 5.0], [-0.5, 1.0, 2.0]], [[0, 1, 1]])
        assert same_bits(body.bounds, np.array([[-0.5, 1.0, 2.0], [-0.5, 1.0, 2.0]]))
        body.add_triangle_set([[np.nan, 0.0, 0.0]] * 3, [[0, 1, 2]])
        assert body.bounds.tolist() == [[-0.5, 1.0, 2.0], [-0.5, 1.0, 2.0]]


def test_a_deleted_body_refuses_sequence_uses(three_sets):
    three_sets.delete()
    for use in [lambda b: b[0:1], lambda b: list(b), lambda b: b.vertex_count,
                lambda b: b.bounds]:
        with pytest.raises(tavimesh.DeletedEntityError):
            use(three_sets)
    tavimesh.undo()


def test_reprs_say_what_each_object_holds_in_plain_words(three_sets, tmp_path):
    assert repr(three_sets) == "<tavimesh.MeshBody with 3 triangle sets>"
    assert repr(three_sets[1]) == "<tavimesh.TriangleSet of 3 vertices and 1 triangle>"
    with tavimesh.MeshBody() as one:
        one.add_triangle_set([[0.0, 0.0, 0.0]], [[0, 0, 0]])
        assert repr(one) == "<tavimesh.MeshBody with 1 triangle set>"
        assert repr(one[0]) == "<tavimesh.TriangleSet of 1 vertex and 1 triangle>"
    tavimesh.export_mesh_file(tmp_path / "m.obj", three_sets)
    body, report = tavimesh.import_mesh_file(tmp_path / "m.obj")
    with body:
        assert repr(report) == (
            "<tavimesh.MeshFileReport: OBJ ascii, 7 vertices, 5 triangles, 0 notes>"
        )


@pytest.mark.parametrize(
    "duplicate",
    [lambda b: pickle.loads(pickle.dumps(b)), copy.deepcopy,
     lambda b: pickle.loads(pickle.dumps(b, protocol=0))],
    ids=["pickle", "deepcopy", "pickle protocol 0"],
)
def test_pickling_and_deep_copies_make_a_new_body_with_every_bit(duplicate):
    vertices = np.array([[np.frombuffer(np.uint64(0x7FF0000000000001).tobytes())[0], -0.0, 0.1],
                         [5e-324, 1.0 / 3.0, 2.0]])
    with tavimesh.MeshBody() as body:
        body.add_triangle_set(vertices, [[0, 1, 1]])
        body.add_triangle_set(vertices[::-1].copy(), [[1, 0, 0]])
        with duplicate(body) as twin:
            assert isinstance(twin, tavimesh.MeshBody) and twin is not body
            assert twin._api_arrays(0) != body._api_arrays(0)
            assert [same_bits(a.vertices, b.vertices) and same_bits(a.triangles, b.triangles)
                    for a, b in zip(twin, body)] == [True, True]


def test_a_deleted_body_cannot_be_pickled(body):
    body.delete()
    with pytest.raises(tavimesh.DeletedEntityError):
        pickle.dumps(body)
    tavimesh.undo()
