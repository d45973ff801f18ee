"""Mesh files imported and exported through the mesh-file library."""

import errno
import os

import numpy as np
import pytest

import tavimesh
from conftest import same_bits

# Doubles that only an exact writer and reader keep: no NaN payloads, which text formats drop.
EXACT_VERTICES = np.array(
    [[0.1, 1.0 / 3.0, -0.0], [5e-324, -2.2250738585072014e-308, 1.7976931348623157e308],
     [np.nan, -np.nan, 6.02214076e23], [1.0, 2.0, 3.0]]
)
TRIANGLES = np.array([[0, 1, 2], [0, 2, 3]], dtype=np.intc)


@pytest.fixture
def exact_body():
    with tavimesh.MeshBody() as body:
        body.add_triangle_set(EXACT_VERTICES, TRIANGLES)
        yield body


@pytest.mark.parametrize(
    "name, encoding, expected",
    [
        ("m.obj", None, ("OBJ", "ascii")),
        ("m.off", "ascii", ("OFF", "ascii")),
        ("m.ply", None, ("PLY", "binary")),
        ("m.ply", "ascii", ("PLY", "ascii")),
        ("m.ply", "binary", ("PLY", "binary")),
        ("m.ply", "binary_big_endian", ("PLY", "binary big-endian")),
    ],
)
def test_exact_formats_give_back_every_bit(tmp_path, exact_body, name, encoding, expected):
    path = tmp_path / name
    options = {} if encoding is None else {"encoding": encoding}
    assert tavimesh.export_mesh_file(path, exact_body, **options) == 0
    body, report = tavimesh.import_mesh_file(path)
    with body:
        assert (report.format, report.encoding) == expected
        assert (report.vertices, report.triangles) == (4, 2)
        assert same_bits(body[0].vertices, EXACT_VERTICES)
        assert same_bits(body[0].triangles, TRIANGLES)


def test_binary_stl_counts_the_coordinates_it_rounds_to_float(tmp_path):
    vertices = np.array([[0.1, 0.0, 0.0], [1.0, 0.0, 0.0], [0.0, 1.0, 1.0 / 3.0]])
    with tavimesh.MeshBody() as written:
        written.add_triangle_set(vertices, [[0, 1, 2]])
        assert tavimesh.export_mesh_file(tmp_path / "m.stl", written) == 2
    body, report = tavimesh.import_mesh_file(tmp_path / "m.stl")
    with body:
        assert (report.format, report.encoding, report.vertices) == ("STL", "binary", 3)
        assert same_bits(body[0].vertices, vertices.astype(np.float32).astype(np.float64))


def test_several_bodies_go_into_one_file_in_order(tmp_path, exact_body, tetrahedron):
    with tavimesh.MeshBody() as second:
        second.add_triangle_set(*tetrahedron)
        tavimesh.export_mesh_file(tmp_path / "m.obj", [exact_body, second])
    body, _ = tavimesh.import_mesh_file(tmp_path / "m.obj")
    with body:
        assert same_bits(body[0].vertices, np.concatenate([EXACT_VERTICES, tetrahedron[0]]))
        assert same_bits(body[0].triangles, np.concatenate([TRIANGLES, tetrahedron[1] + 4]))


def test_the_format_can_be_named_whatever_the_extension(tmp_path, exact_body):
    path = tmp_path / "model.mesh"
    tavimesh.export_mesh_file(path, exact_body, format="off")
    body, report = tavimesh.import_mesh_file(path, format="OFF")
    with body:
        assert report.format == "OFF"
        assert same_bits(body[0].vertices, EXACT_VERTICES)


@pytest.mark.parametrize(
    "contents, words",
    [
        (b"v 1 2\nf 1 2 3\n", "line 1"),
        (b"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n", "line 4"),
        (b"", "neither vertices nor triangles"),
        (b"v 0 0 0\nv 1 0 0\nv 0 1 0\np 1 2 3\n", "no triangles in the file, only 3 vertices"),
    ],
    ids=["two coordinates", "index out of range", "empty", "points only"],
)
def test_refused_files_raise_mesh_file_error_naming_the_file(tmp_path, contents, words):
    path = tmp_path / "bad.obj"
    path.write_bytes(contents)
    with pytest.raises(tavimesh.MeshFileError) as raised:
        tavimesh.import_mesh_file(path)
    assert isinstance(raised.value, OSError)
    assert "bad.obj" in str(raised.value) and words in str(raised.value)


def test_a_body_holding_no_geometry_is_not_exported(tmp_path):
    with tavimesh.MeshBody() as body:
        body.add_triangle_set(np.ones((3, 3)), np.empty((0, 3), dtype=np.intc))
        with pytest.raises(tavimesh.MeshFileError, match="no vertices or triangles to write"):
            tavimesh.export_mesh_file(tmp_path / "m.ply", body)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda d, b: tavimesh.import_mesh_file(d / "missing.stl"), tavimesh.MeshFileError),
        (lambda d, b: tavimesh.export_mesh_file(d / "m.xyz", b), tavimesh.MeshFileError),
        (lambda d, b: tavimesh.export_mesh_file(d / "m.ply", b, encoding="utf8"), ValueError),
        (lambda d, b: tavimesh.import_mesh_file(d / "m.ply", format="vtk"), ValueError),
        (lambda d, b: tavimesh.export_mesh_file(d / "m.stl", b, encoding="binary_big_endian"),
         tavimesh.MeshFileError),
        (lambda d, b: tavimesh.export_mesh_file(d / "m.obj", b, encoding="binary"), ValueError),
        (lambda d, b: tavimesh.export_mesh_file(d / "m", b, format="off", encoding="binary"),
         ValueError),
        (lambda d, b: tavimesh.export_mesh_file(d / "m\0.obj", b), ValueError),
    ],
    ids=["missing file", "unknown extension", "unknown encoding", "unknown format",
         "big-endian STL", "binary OBJ", "binary OFF", "NUL in the path"],
)
def test_unusable_requests_are_refused_and_write_nothing(tmp_path, exact_body, call, error):
    with pytest.raises(error):
        call(tmp_path, exact_body)
    assert list(tmp_path.iterdir()) == []


def test_a_deleted_body_is_not_exported(tmp_path, exact_body):
    exact_body.delete()
    with pytest.raises(tavimesh.DeletedEntityError):
        tavimesh.export_mesh_file(tmp_path / "m.obj", exact_body)
    assert list(tmp_path.iterdir()) == []
    tavimesh.undo()


@pytest.mark.parametrize(
    "call, kind, error_number, name",
    [
        (lambda d, b: tavimesh.import_mesh_file(d / "missing.stl"), FileNotFoundError,
         errno.ENOENT, "missing.stl"),
        (lambda d, b: tavimesh.import_mesh_file(d, format="stl"), IsADirectoryError, errno.EISDIR, ""),
        (lambda d, b: tavimesh.export_mesh_file(d / "no" / "m.obj", b), FileNotFoundError,
         errno.ENOENT, "m.obj"),
        (lambda d, b: tavimesh.export_mesh_file("/dev/full", b, format="obj"), OSError,
         errno.ENOSPC, "/dev/full"),
    ],
    ids=["missing file", "directory", "missing directory", "full device"],
)
def test_failing_files_raise_the_os_error_of_their_errno_naming_the_file(
    tmp_path, exact_body, call, kind, error_number, name
):
    with pytest.raises(kind) as raised:
        call(tmp_path, exact_body)
    error = raised.value
    assert isinstance(error, tavimesh.MeshFileError)
    assert error.errno == error_number
    assert error.filename.endswith(name) and os.fsdecode(error.filename) in str(error)


def test_a_refused_file_has_no_errno_but_its_name(tmp_path):
    path = tmp_path / "bad.off"
    path.write_bytes(b"OFF\n1 0 0\n")
    with pytest.raises(tavimesh.MeshFileError) as raised:
        tavimesh.import_mesh_file(path)
    assert raised.value.errno is None and raised.value.filename == str(path)
    assert type(raised.value) is tavimesh.MeshFileError
