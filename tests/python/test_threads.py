"""Python threads sharing the model: the GIL is released during saves and restores, and the kernel
lock keeps the threads' kernel calls apart."""

import io
import threading

import numpy as np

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
