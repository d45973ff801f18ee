"""Arrays from NumPy through a model file and back, bit for bit."""

import io
import struct

import numpy as np
import pytest

import tavimesh
from conftest import same_bits


def double_of_bits(bits):
    return struct.unpack("<d", struct.pack("<Q", bits))[0]


SPECIAL_COORDINATES = np.array(
    [
        [np.nan, -np.nan, 1.0],
        [-0.0, 0.0, 5e-324],  # signed zeros, smallest subnormal
        [2.225073858507201e-308, -2.2250738585072014e-308, 1.7976931348623157e308],
        [-1.7976931348623157e308, np.inf, -np.inf],
        [0.1, 1.0 / 3.0, -6.02214076e23],
    ]
)
EXTREME_INDICES = np.array([[0, 1, 2], [-1, 2**31 - 1, -(2**31)], [4, 3, 1000]], dtype=np.intc)
# NaNs with payloads: the binary encoding keeps their bits; the text encoding writes every NaN as
# "nan" or "-nan" and so gives back the quiet NaN of the same sign.
PAYLOAD_NANS = np.array(
    [[double_of_bits(0x7FF0000000000001), double_of_bits(0xFFF8000000000ABC), -1.0]]
)


@pytest.fixture
def save_and_restore(tmp_path):
    """Saves bodies and restores them through a path or a file object; the restored entities."""

    def round_trip(bodies, encoding, through):
        if through == "path":
            path = tmp_path / f"model.{encoding}"
            tavimesh.save(path, bodies, encoding=encoding)
            return tavimesh.restore(path, encoding=encoding)
        stream = io.BytesIO()
        tavimesh.save(stream, bodies, encoding=encoding)
        stream.seek(0)
        return tavimesh.restore(stream, encoding=encoding)

    return round_trip


def delete_all(entities):
    for entity in entities:
        entity.delete()


@pytest.mark.parametrize("encoding", ["binary", "text"])
@pytest.mark.parametrize("through", ["path", "file object"])
def test_special_doubles_and_extreme_indices_come_back_bit_identical(
    save_and_restore, encoding, through
):
    with tavimesh.MeshBody() as body:
        body.add_triangle_set(SPECIAL_COORDINATES, EXTREME_INDICES)
        restored = save_and_restore(body, encoding, through)
        assert [type(entity) for entity in restored] == [tavimesh.MeshBody]
        (copy,) = restored
        assert len(copy) == 1
        assert same_bits(copy[0].vertices, SPECIAL_COORDINATES)
        assert same_bits(copy[0].triangles, EXTREME_INDICES)
        delete_all(restored)


@pytest.mark.parametrize("through", ["path", "file object"])
def test_binary_encoding_keeps_the_payload_of_nans(save_and_restore, through):
    with tavimesh.MeshBody() as body:
        body.add_triangle_set(PAYLOAD_NANS, [[0, 0, 0]])
        (copy,) = save_and_restore(body, "binary", through)
        assert same_bits(copy[0].vertices, PAYLOAD_NANS)
        copy.delete()


@pytest.mark.parametrize("encoding", ["binary", "text"])
def test_several_bodies_keep_their_sets_counts_and_order(save_and_restore, encoding, tetrahedron):
    vertices, triangles = tetrahedron
    with tavimesh.MeshBody() as first, tavimesh.MeshBody() as second:
        first.add_triangle_set(vertices, triangles)
        first.add_triangle_set(np.zeros((4, 3)), np.empty((0, 3), dtype=np.intc))
        first.add_triangle_set(vertices[::-1], triangles[:2])
        second.add_triangle_set(SPECIAL_COORDINATES, EXTREME_INDICES)
        restored = save_and_restore([first, second], encoding, "file object")
        assert len(restored) == 2
        for original, copy in zip([first, second], restored):
            assert len(copy) == len(original)
            for kept, read in zip(original.triangle_sets, copy.triangle_sets):
                assert (read.vertex_count, read.triangle_count) == (
                    kept.vertex_count,
                    kept.triangle_count,
                )
                assert same_bits(read.vertices, kept.vertices)
                assert same_bits(read.triangles, kept.triangles)
        delete_all(restored)


def test_file_object_is_left_after_the_save_it_held(body):
    stream = io.BytesIO()
    tavimesh.save(stream, body, encoding="text")
    tavimesh.save(stream, body, encoding="text")
    stream.write(b"tail")
    stream.seek(0)
    first = tavimesh.restore(stream, encoding="text")
    second = tavimesh.restore(stream, encoding="text")
    assert stream.read().lstrip() == b"tail"
    assert same_bits(first[0][0].vertices, second[0][0].vertices)
    delete_all(first + second)


def test_save_to_a_path_replaces_the_file_whole(tmp_path, body):
    path = tmp_path / "model.tavi"
    path.write_bytes(b"old contents")
    tavimesh.save(str(path), body)
    (restored,) = tavimesh.restore(path)
    assert same_bits(restored[0].vertices, body[0].vertices)
    assert [entry.name for entry in tmp_path.iterdir()] == ["model.tavi"]
    restored.delete()


def test_failed_save_leaves_the_old_file(tmp_path, body):
    path = tmp_path / "model.tavi"
    path.write_bytes(b"old contents")
    body.delete()
    with pytest.raises(tavimesh.DeletedEntityError):
        tavimesh.save(path, body)
    assert path.read_bytes() == b"old contents"
    assert tavimesh.undo() == 1


class ReadOnlyStream:
    """A file-like object with read() alone, giving a bytearray."""

    def __init__(self, contents):
        self.contents = contents

    def read(self):
        return bytearray(self.contents)


def test_a_stream_with_only_read_is_restored_from(body):
    stream = io.BytesIO()
    tavimesh.save(stream, body)
    (restored,) = tavimesh.restore(ReadOnlyStream(stream.getvalue()))
    assert same_bits(restored[0].vertices, body[0].vertices)
    restored.delete()


def test_entities_of_other_types_come_back_as_plain_entities():
    plain_entity = b"TaviSave 1 1 \n0 entity 0 0 # \nEnd_of_save \n"
    (entity,) = tavimesh.restore(io.BytesIO(plain_entity), encoding="text")
    assert type(entity) is tavimesh.Entity
    assert entity.type_name == "entity"
    with entity.copy() as copy:
        assert type(copy) is tavimesh.Entity
    entity.delete()
