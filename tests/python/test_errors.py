"""Failed outcomes as the module's exceptions, with the kernel's numbers and messages."""

import errno
import gc
import io
import os

import numpy as np
import pytest

import tavimesh

CORRUPT_FILE = 2001


def test_the_argument_error_is_a_value_error_with_the_kernels_number_and_message():
    with pytest.raises(tavimesh.ArgumentError) as raised:
        tavimesh.undo(-1)
    error = raised.value
    assert isinstance(error, ValueError) and isinstance(error, tavimesh.Error)
    assert error.error_number == tavimesh.ARGUMENT_ERROR == 1000
    assert "api_undo" in error.message and "-1" in error.message
    assert str(error) == f"error 1000: {error.message}"


@pytest.mark.parametrize(
    "contents, encoding, words",
    [
        (b"", "binary", "unexpected end of file"),
        (b"TaviSave 1 1 \n0 meshbody", "text", "end of file"),
        (b"TaviSave 1 1 \n", "binary", "expected an identifier at byte 0"),
        (b"TaviSave 9 0 \nEnd_of_save \n", "text", "newer"),
    ],
    ids=["empty", "cut short", "other encoding", "newer version"],
)
def test_bad_model_files_raise_the_kernels_error_and_change_nothing(contents, encoding, words):
    with pytest.raises(tavimesh.Error) as raised:
        tavimesh.restore(io.BytesIO(contents), encoding=encoding)
    assert raised.value.error_number in (CORRUPT_FILE, 2003)
    assert words in raised.value.message


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: tavimesh.restore("/nonexistent/model.tavi"), FileNotFoundError),
        (lambda: tavimesh.save("/nonexistent/model.tavi", []), OSError),
        (lambda: tavimesh.restore(io.StringIO("TaviSave")), TypeError),
        (lambda: tavimesh.restore(42), TypeError),
        (lambda: tavimesh.save(io.BytesIO(), [42]), TypeError),
        (lambda: tavimesh.save(io.BytesIO(), [], encoding="json"), ValueError),
    ],
    ids=["missing file", "missing directory", "text file object", "no file", "not an entity",
         "unknown encoding"],
)
def test_unusable_arguments_raise_pythons_own_errors(call, error):
    with pytest.raises(error):
        call()


def test_a_deleted_body_raises_until_undo_brings_it_back(body):
    body.delete()
    assert body.is_deleted
    for use in [len, lambda b: b[0], lambda b: b.copy(), lambda b: b.delete(),
                lambda b: b.add_triangle_set(np.zeros((3, 3)), [[0, 1, 2]])]:
        with pytest.raises(tavimesh.DeletedEntityError) as raised:
            use(body)
        assert raised.value.error_number == 1001
    assert tavimesh.undo() == 1
    assert not body.is_deleted and len(body) == 1


def test_a_body_freed_by_the_kernel_stays_deleted_even_where_its_address_is_reused():
    body = tavimesh.MeshBody()
    assert tavimesh.undo() == 1
    tavimesh.prune_history()  # the kernel frees the body whose making was undone
    others = [tavimesh.MeshBody() for _ in range(8)]
    assert body.is_deleted
    with pytest.raises(tavimesh.DeletedEntityError):
        len(body)
    for other in others:
        assert len(other) == 0
        other.delete()


@pytest.mark.parametrize(
    "call",
    [
        lambda d, b: tavimesh.save(d / "a\0b.tavi", b),
        lambda d, b: tavimesh.restore(os.fsencode(d / "a\0b.tavi")),
        lambda d, b: tavimesh.export_mesh_file(str(d / "a\0b.obj"), b),
        lambda d, b: tavimesh.import_mesh_file(d / "a\0b.obj"),
    ],
    ids=["save", "restore", "export", "import"],
)
def test_a_path_with_a_nul_is_refused_not_cut_short(tmp_path, body, call):
    (tmp_path / "a").write_bytes(b"")
    with pytest.raises(ValueError, match="null"):
        call(tmp_path, body)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a"]
    assert (tmp_path / "a").read_bytes() == b""


@pytest.mark.parametrize("encoding", ["binary", "text"])
def test_a_model_saved_to_a_full_device_raises_the_os_error_naming_it(body, encoding):
    with pytest.raises(OSError) as raised:
        tavimesh.save("/dev/full", body, encoding=encoding)
    assert raised.value.errno == errno.ENOSPC
    assert raised.value.filename == "/dev/full" and "/dev/full" in str(raised.value)


class WritesNothing(io.RawIOBase):
    def writable(self):
        return True

    def write(self, data):
        return 0


def test_a_file_object_that_writes_nothing_raises_instead_of_looping(body):
    with pytest.raises(OSError, match="wrote nothing"):
        tavimesh.save(WritesNothing(), body)


class FailingPosition(io.BytesIO):
    """A file object whose tell() or seek() misbehaves once the save has been read."""

    def __init__(self, contents, tell_gives=None, seek_raises=False):
        super().__init__(contents)
        self.tell_gives = tell_gives
        self.seek_raises = seek_raises

    def tell(self):
        return super().tell() if self.tell_gives is None else self.tell_gives

    def seek(self, *args):
        if self.seek_raises:
            raise OSError("seek refused")
        return super().seek(*args)


@pytest.mark.parametrize(
    "options, error",
    [({"tell_gives": 2**70}, OverflowError), ({"tell_gives": 2**63 - 2}, ValueError),
     ({"seek_raises": True}, OSError)],
    ids=["tell beyond any position", "tell too near the end", "seek raising"],
)
def test_a_restore_that_fails_after_reading_leaves_nothing_in_the_model(body, options, error):
    saved = io.BytesIO()
    tavimesh.save(saved, body)
    tavimesh.prune_history()
    baseline = tavimesh._tracked_memory()
    for _ in range(3):
        with pytest.raises(error):
            tavimesh.restore(FailingPosition(saved.getvalue(), **options))
    gc.collect()
    tavimesh.prune_history()
    assert tavimesh._tracked_memory() == baseline
