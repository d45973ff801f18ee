"""Python threads sharing the model: the GIL is released during saves and restores, and the kernel
lock keeps the threads' kernel calls apart."""

import faulthandler
import io
import os
import threading
import time

import numpy as np
import pytest

import tavimesh
from conftest import same_bits


def test_threads_saving_restoring_and_changing_bodies_at_once_keep_every_set_intact():
    rng = np.random.default_rng(3)
    vertices = rng.standard_normal((100_000, 3))
    triangles = rng.integers(0, len(vertices), size=(200_000, 3))
    failures = []

    def save_and_restore_repeatedly(encoding):
        try:
            with tavimesh.MeshBody() as body:
                body.add_triangle_set(vertices, triangles)
                for _ in range(5):
                    stream = io.BytesIO()
                    tavimesh.save(stream, body, encoding=encoding)
                    stream.seek(0)
                    (copy,) = tavimesh.restore(stream, encoding=encoding)
                    if not same_bits(copy[0].vertices, vertices):
                        failures.append(f"{encoding}: coordinates changed")
                    copy.delete()
        except Exception as error:  # reported to the main thread
            failures.append(repr(error))

    def change_bodies_repeatedly():
        try:
            for _ in range(200):
                with tavimesh.MeshBody() as body:
                    body.add_triangle_set(vertices[:30], triangles[:10] % 30)
                    with body.copy() as copy:
                        view = copy[0].vertices
                    if not same_bits(view, vertices[:30]):
                        failures.append("a view changed")
        except Exception as error:
            failures.append(repr(error))

    threads = [
        threading.Thread(target=save_and_restore_repeatedly, args=("binary",)),
        threading.Thread(target=save_and_restore_repeatedly, args=("text",)),
        threading.Thread(target=change_bodies_repeatedly),
    ]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


@pytest.fixture
def fifo(tmp_path):
    path = tmp_path / "pipe"
    os.mkfifo(path)
    # Were the GIL held while a call waits on the pipe, the other end would never be served:
    # the process is ended with a traceback rather than left hanging.
    faulthandler.dump_traceback_later(60, exit=True)
    yield path
    faulthandler.cancel_dump_traceback_later()


def test_a_restore_waiting_on_a_pipe_lets_this_thread_feed_it(fifo, body):
    saved = io.BytesIO()
    tavimesh.save(saved, body)
    restored = []
    reader = threading.Thread(target=lambda: restored.extend(tavimesh.restore(fifo)))
    reader.start()
    with open(fifo, "wb") as pipe:  # blocks until the reader has opened its end
        pipe.write(saved.getvalue())
    reader.join()
    (copy,) = restored
    assert same_bits(copy[0].vertices, body[0].vertices)
    copy.delete()


@pytest.mark.parametrize(
    "write",
    [
        lambda pipe, body: tavimesh.save(pipe, body, encoding="text"),
        lambda pipe, body: tavimesh.export_mesh_file(pipe, body, format="obj"),
    ],
    ids=["save", "export"],
)
def test_a_save_or_export_waiting_on_a_pipe_lets_this_thread_drain_it(fifo, body, write):
    writer = threading.Thread(target=write, args=(fifo, body))
    writer.start()
    with open(fifo, "rb") as pipe:  # blocks until the writer has opened its end
        written = pipe.read()
    writer.join()
    assert written.count(b"0.55") == 1  # the one coordinate of the tetrahedron that holds it


@pytest.fixture
def large_body():
    """A body whose text save is far larger than a pipe holds, so that a save to a pipe waits."""
    rng = np.random.default_rng(5)
    with tavimesh.MeshBody() as body:
        body.add_triangle_set(
            rng.standard_normal((20_000, 3)), rng.integers(0, 20_000, (20_000, 3))
        )
        yield body


@pytest.mark.parametrize(
    "waiting_call",
    [lambda small, view: len(small), lambda small, view: view.pop()],
    ids=["a call", "a view's destructor"],
)
def test_a_call_waiting_for_a_saving_thread_lets_the_other_threads_run(
    fifo, large_body, body, waiting_call
):
    # The saver holds the kernel lock while the pipe is full; the main thread must run to drain
    # it, although a third thread is waiting for the kernel lock meanwhile.
    views = [body[0].vertices]
    saver = threading.Thread(
        target=tavimesh.save, args=(fifo, large_body), kwargs={"encoding": "text"}
    )
    saver.start()
    time.sleep(0.2)  # the saver opens the pipe, under the lock, and waits for the reader
    waiter = threading.Thread(target=waiting_call, args=(body, views))
    waiter.start()
    time.sleep(0.2)
    with open(fifo, "rb") as pipe:
        written = pipe.read()
    saver.join()
    waiter.join()
    assert written.startswith(b"TaviSave") and written.rstrip().endswith(b"End_of_save")


def test_restores_racing_undo_and_pruning_hand_out_only_sound_handles(tetrahedron):
    # Every entity any thread may bring back has a handle here, so that all can be deleted.
    handles = [tavimesh.MeshBody()]
    handles[0].add_triangle_set(*tetrahedron)
    handles.append(handles[0].copy())
    saved = io.BytesIO()
    tavimesh.save(saved, handles)
    failures = []
    stop = threading.Event()

    def restore_repeatedly():
        try:
            for _ in range(300):
                restored = tavimesh.restore(io.BytesIO(saved.getvalue()))
                handles.extend(restored)
                for entity in restored:
                    try:
                        len(entity)
                    except tavimesh.DeletedEntityError:
                        pass
        except Exception as error:  # reported to the main thread
            failures.append(repr(error))

    def roll_back_repeatedly():
        while not stop.is_set():
            tavimesh.undo(3)
            tavimesh.prune_history()

    restorers = [threading.Thread(target=restore_repeatedly) for _ in range(4)]
    rollers = [threading.Thread(target=roll_back_repeatedly) for _ in range(3)]
    for thread in restorers + rollers:
        thread.start()
    for thread in restorers:
        thread.join()
    stop.set()
    for thread in rollers:
        thread.join()
    for entity in handles:
        if not entity.is_deleted:
            entity.delete()
    assert failures == []
