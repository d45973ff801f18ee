"""Adding triangle sets from array-likes: what is converted exactly and what is refused."""

import re

import numpy as np
import pytest

import tavimesh
from conftest import same_bits

TRIANGLES = np.array([[0, 1, 2], [2, 1, 0]], dtype=np.intc)
VERTICES = np.array([[0.5, -1.25, 3.0], [1e-300, 2.0, -0.0], [7.0, 8.0, 9.0]])


@pytest.mark.parametrize(
    "vertices, expected",
    [
        (VERTICES.tolist(), VERTICES),
        (VERTICES.astype(np.float32), VERTICES.astype(np.float32).astype(np.float64)),
        (np.asfortranarray(VERTICES), VERTICES),
        (np.repeat(VERTICES, 2, axis=0)[::2], VERTICES),
        (VERTICES.astype(">f8"), VERTICES),
        (np.array([[0, 1, 2**53], [-(2**53), 4, 5], [6, 7, 8]]),
         np.array([[0, 1, 2.0**53], [-(2.0**53), 4, 5], [6, 7, 8]])),
    ],
    ids=["list", "float32", "fortran", "strided", "big-endian", "int64 within 2^53"],
)
def test_coordinates_are_converted_exactly(body, vertices, expected):
    body.add_triangle_set(vertices, TRIANGLES)
    assert same_bits(body[-1].vertices, expected)


@pytest.mark.parametrize(
    "triangles",
    [
        TRIANGLES.tolist(),
        TRIANGLES.astype(np.int64),
        TRIANGLES.astype(np.uint16),
        TRIANGLES.astype(np.int8),
        np.asfortranarray(TRIANGLES.astype(np.int64)),
        np.array([[2**31 - 1, -(2**31), 0], [0, 0, 0]], dtype=np.int64),
    ],
    ids=["list", "int64", "uint16", "int8", "fortran int64", "int limits as int64"],
)
def test_indices_of_any_integer_type_are_converted(body, triangles):
    body.add_triangle_set(VERTICES, triangles)
    assert same_bits(body[-1].triangles, np.asarray(triangles).astype(np.intc))


@pytest.mark.parametrize(
    "vertices, triangles, error",
    [
        (VERTICES, [[0, 1, 2**31]], OverflowError),
        (VERTICES, [[0, 1, -(2**31) - 1]], OverflowError),
        (VERTICES, np.array([[0, 1, 2**64 - 1]], dtype=np.uint64), OverflowError),
        (VERTICES, TRIANGLES.astype(np.float64), TypeError),
        (VERTICES.astype(np.complex128), TRIANGLES, TypeError),
        (np.array([[2**53 + 1, 0, 0]] * 3), TRIANGLES, TypeError),
        pytest.param(
            VERTICES.astype(np.longdouble), TRIANGLES, TypeError,
            marks=pytest.mark.skipif(np.finfo(np.longdouble).nmant == 52,
                                     reason="long double is double here"),
        ),
        (VERTICES.astype(bool), TRIANGLES, TypeError),
        (VERTICES[:, :2], TRIANGLES, tavimesh.ArgumentError),
        (VERTICES, TRIANGLES.reshape(-1), tavimesh.ArgumentError),
        (VERTICES.reshape(1, 3, 3), TRIANGLES, tavimesh.ArgumentError),
        ([["a", "b", "c"]], TRIANGLES, TypeError),
    ],
    ids=[
        "index above int", "index below int", "uint64 index", "float indices",
        "complex coordinates", "int64 beyond 2^53", "long double", "bool coordinates",
        "two columns", "flat indices", "three axes", "strings",
    ],
)
def test_unfit_arrays_are_refused_and_nothing_is_added(body, vertices, triangles, error):
    with pytest.raises(error) as raised:
        body.add_triangle_set(vertices, triangles)
    assert len(body) == 1
    if error is tavimesh.ArgumentError:  # refused as the kernel refuses an argument
        assert isinstance(raised.value, ValueError)
        assert raised.value.error_number == tavimesh.ARGUMENT_ERROR
        assert "(N, 3)" in raised.value.message


def test_read_only_arrays_such_as_another_sets_views_are_added(body, tetrahedron):
    with tavimesh.MeshBody() as other:
        other.add_triangle_set(body[0].vertices, body[0].triangles)
        assert same_bits(other[0].vertices, tetrahedron[0])
        assert other._api_arrays(0) != body._api_arrays(0)


def test_the_set_keeps_its_own_copy_of_the_callers_arrays(body):
    vertices = VERTICES.copy()
    triangles = TRIANGLES.copy()
    body.add_triangle_set(vertices, triangles)
    vertices[:] = 0
    triangles[:] = 0
    assert same_bits(body[-1].vertices, VERTICES)
    assert same_bits(body[-1].triangles, TRIANGLES)


@pytest.mark.parametrize(
    "vertices, triangles, counts",
    [
        (np.ones((4, 3)), [], (4, 0)),
        ([], TRIANGLES, (0, 2)),
        (np.empty((0,)), np.empty((0, 3), dtype=np.int64), (0, 0)),
    ],
    ids=["no triangles", "no vertices", "neither"],
)
def test_empty_arrays_count_zero_rows(body, vertices, triangles, counts):
    body.add_triangle_set(vertices, triangles)
    assert body[-1].declared_counts == counts
    assert (body[-1].vertex_count, body[-1].triangle_count) == (0, 0)


def test_each_add_is_one_step_of_the_history(body):
    body.add_triangle_set(VERTICES, TRIANGLES)
    body.add_triangle_set(VERTICES, TRIANGLES)
    assert tavimesh.undo(2) == 2
    assert len(body) == 1
    assert tavimesh.redo(1) == 1
    assert len(body) == 2


@pytest.mark.parametrize(
    "positional, named",
    [
        ((VERTICES, TRIANGLES), {}),
        ((VERTICES,), {"triangles": TRIANGLES}),
        ((), {"triangles": TRIANGLES, "vertices": VERTICES}),
    ],
    ids=["by position", "mixed", "by name in either order"],
)
def test_the_arrays_are_taken_by_position_or_by_name(body, positional, named):
    body.add_triangle_set(*positional, **named)
    assert same_bits(body[-1].vertices, VERTICES)
    assert same_bits(body[-1].triangles, TRIANGLES)


@pytest.mark.parametrize(
    "positional, named, words",
    [
        ((VERTICES,), {}, "missing required argument 'triangles'"),
        ((), {"triangles": TRIANGLES}, "missing required argument 'vertices'"),
        ((VERTICES, TRIANGLES, TRIANGLES), {}, "takes 2 arguments (3 given)"),
        ((VERTICES, TRIANGLES), {"indices": TRIANGLES}, "unexpected keyword argument 'indices'"),
        ((VERTICES, TRIANGLES), {"vertices": VERTICES}, "multiple values for argument 'vertices'"),
    ],
    ids=["no triangles", "no vertices", "three arrays", "unknown name", "vertices twice"],
)
def test_a_call_with_the_wrong_arguments_is_a_type_error_and_adds_nothing(
        body, positional, named, words):
    with pytest.raises(TypeError, match=re.escape(words)):
        body.add_triangle_set(*positional, **named)
    assert len(body) == 1


@pytest.mark.parametrize("other", [object(), "body", 3], ids=["object", "str", "int"])
def test_only_a_mesh_body_takes_a_set(other):
    with pytest.raises(TypeError, match="MeshBody"):
        tavimesh.MeshBody.add_triangle_set(other, VERTICES, TRIANGLES)


def test_a_subclass_of_mesh_body_adds_as_its_base_does():
    class Part(tavimesh.MeshBody):
        pass

    with Part() as part:
        part.add_triangle_set(VERTICES, TRIANGLES)
        assert same_bits(part[0].vertices, VERTICES)
