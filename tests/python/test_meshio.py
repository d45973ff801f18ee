"""Mesh bodies to and from meshio.Mesh, for the triangle cells."""

import meshio
import numpy as np
import pytest

import tavimesh
from conftest import same_bits

POINTS = np.array([[0.0, 0.0, 0.0], [1.0, 0.0, -0.0], [0.1, 1.0 / 3.0, 5e-324], [1.0, 1.0, 1.0]])
TRIANGLES = np.array([[0, 1, 2], [1, 3, 2]])


def test_a_mesh_comes_back_bit_identical():
    mesh = meshio.Mesh(POINTS, [("triangle", TRIANGLES)])
    with tavimesh.MeshBody.from_meshio(mesh) as body:
        assert len(body) == 1
        back = body.to_meshio()
    assert same_bits(back.points, POINTS)
    assert [block.type for block in back.cells] == ["triangle"]
    assert np.array_equal(back.cells[0].data, TRIANGLES)


def test_each_set_is_one_cell_block_over_the_points_one_after_the_other(body, tetrahedron):
    vertices, triangles = tetrahedron
    body.add_triangle_set(POINTS, TRIANGLES)
    body.add_triangle_set(np.ones((2, 3)), [])  # no arrays: gives nothing
    mesh = body.to_meshio()
    assert same_bits(mesh.points, np.concatenate([vertices, POINTS]))
    assert [block.type for block in mesh.cells] == ["triangle", "triangle"]
    assert np.array_equal(mesh.cells[0].data, triangles)
    assert np.array_equal(mesh.cells[1].data, TRIANGLES + len(vertices))
    # Back in one set: the same triangles over the same points.
    with tavimesh.MeshBody.from_meshio(mesh) as back:
        assert len(back) == 1
        assert same_bits(back[0].vertices, mesh.points)
        assert np.array_equal(back[0].triangles, np.concatenate([c.data for c in mesh.cells]))


def test_triangle_blocks_are_joined_and_other_cells_are_refused_unless_skipped():
    mesh = meshio.Mesh(
        POINTS, [("triangle", TRIANGLES[:1]), ("line", [[0, 1]]), ("triangle", TRIANGLES[1:])]
    )
    with pytest.raises(ValueError, match="'line'"):
        tavimesh.MeshBody.from_meshio(mesh)
    with tavimesh.MeshBody.from_meshio(mesh, skip_other_cells=True) as body:
        assert np.array_equal(body[0].triangles, TRIANGLES)


@pytest.mark.parametrize(
    "mesh",
    [
        meshio.Mesh(POINTS, [("quad", [[0, 1, 3, 2]])]),
        meshio.Mesh(POINTS[:, :2], [("triangle", TRIANGLES)]),
    ],
    ids=["points without triangles", "two-dimensional points"],
)
def test_meshes_a_body_cannot_hold_whole_are_refused(mesh):
    with pytest.raises((ValueError, TypeError)):
        tavimesh.MeshBody.from_meshio(mesh, skip_other_cells=True)


def test_an_empty_mesh_gives_an_empty_body():
    with tavimesh.MeshBody.from_meshio(meshio.Mesh(np.empty((0, 3)), [])) as body:
        assert len(body) == 0
        assert len(body.to_meshio().points) == 0
