"""The type stub names exactly what the module offers, member by member."""

import ast
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

import tavimesh

STUB = pathlib.Path(tavimesh.__file__).with_name("tavimesh.pyi")
HERE = pathlib.Path(__file__).parent
ALLOWLIST = HERE / "stubtest_allowlist.txt"
README = HERE.parent.parent / "README.md"


def stub_names():
    """Top-level names of the stub, and the members of each class it declares."""
    tree = ast.parse(STUB.read_text())
    names, members = set(), {}
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            names.add(node.target.id)
        if isinstance(node, ast.ClassDef):
            members[node.name] = {
                item.name if isinstance(item, ast.FunctionDef) else item.target.id
                for item in node.body
                if isinstance(item, (ast.FunctionDef, ast.AnnAssign))
            }
    return names, members


def own_members(cls):
    return {
        name for name in vars(cls)
        if not name.startswith("__") or name in ("__len__", "__getitem__", "__iter__", "__enter__",
                                                  "__exit__", "__init__", "__reduce__", "__repr__")
    } - {"_pybind11_conduit_v1_"}


def test_the_stub_declares_every_public_name_of_the_module_and_no_other():
    names, _ = stub_names()
    offered = {name for name in vars(tavimesh) if not name.startswith("__")}
    assert names - {"_Path", "_Encoding", "_MeshFormat", "_MeshioMesh"} == offered


def test_the_stub_declares_every_member_of_each_extension_class():
    _, members = stub_names()
    for name in ["Entity", "MeshBody", "TriangleSet", "MeshFileReport"]:
        cls = getattr(tavimesh, name)
        declared = members[name]
        assert own_members(cls) - {"__init__"} <= declared | {"__init__"}, name
        assert declared - {"__init__"} <= own_members(cls) | set(dir(cls)), name


@pytest.fixture
def stub_path(tmp_path):
    """A directory holding only the stub of the module under test, for mypy's search path (the
    installed module's own directory is site-packages, which mypy refuses there)."""
    stubs = tmp_path / "stubs"
    stubs.mkdir()
    shutil.copyfile(STUB, stubs / "tavimesh.pyi")
    return stubs


def run_mypy(arguments, stub_path, cwd):
    environment = dict(os.environ, MYPYPATH=str(stub_path))
    return subprocess.run(
        [sys.executable, "-m", *arguments], cwd=cwd, env=environment, capture_output=True,
        text=True,
    )


def test_stubtest_finds_the_stub_true_to_the_module(stub_path, tmp_path):
    # stubtest imports the module itself: the one under test, wherever it lies.
    environment_path = os.pathsep.join(
        [os.path.dirname(tavimesh.__file__), os.environ.get("PYTHONPATH", "")]
    )
    result = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "--allowlist", str(ALLOWLIST), "tavimesh"],
        cwd=tmp_path, capture_output=True, text=True,
        env=dict(os.environ, MYPYPATH=str(stub_path), PYTHONPATH=environment_path),
    )
    assert result.returncode == 0, result.stdout + result.stderr


def readme_example():
    text = README.read_text()
    start = text.index("```python\nimport numpy as np, tavimesh") + len("```python\n")
    return text[start:text.index("```", start)]


USES = '''
import copy
import pickle
from typing import Iterator, List, Optional

import numpy as np
import numpy.typing as npt
import tavimesh

body = tavimesh.MeshBody()
sets: List[tavimesh.TriangleSet] = [s for s in body]
first: List[tavimesh.TriangleSet] = body[0:1]
one: tavimesh.TriangleSet = body[-1]
bounds: Optional[npt.NDArray[np.float64]] = body.bounds
counts: int = body.vertex_count + body.triangle_count
again: tavimesh.MeshBody = copy.deepcopy(body)
(entity,) = tavimesh.restore("model.tavi")
print(entity[0].vertices, pickle.dumps(body))
try:
    tavimesh.import_mesh_file("part.stl")
except tavimesh.MeshFileError as error:
    print(error.errno, error.filename)
'''


@pytest.mark.parametrize("source", [readme_example(), USES], ids=["README example", "uses"])
def test_typical_code_type_checks_with_mypys_own_settings(stub_path, tmp_path, source):
    (tmp_path / "example.py").write_text(source)
    result = run_mypy(["mypy", "--no-incremental", "example.py"], stub_path, tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr


@pytest.mark.parametrize(
    "source, words",
    [
        ("tavimesh.Entity()", "Too few arguments"),
        ("tavimesh.TriangleSet()", "Too few arguments"),
        ("tavimesh.MeshBody()['0']", "No overload variant"),
        ("tavimesh.export_mesh_file('m.obj', [], encoding='utf8')", "incompatible type"),
    ],
    ids=["Entity", "TriangleSet", "string index", "unknown encoding"],
)
def test_what_raises_at_run_time_is_refused_by_the_type_checker(stub_path, tmp_path, source, words):
    (tmp_path / "example.py").write_text("import tavimesh\n" + source + "\n")
    result = run_mypy(["mypy", "--no-incremental", "example.py"], stub_path, tmp_path)
    assert result.returncode == 1 and words in result.stdout, result.stdout


def signatures():
    """The signature lines pybind11 puts at the head of each docstring of the module."""
    owners = [tavimesh] + [getattr(tavimesh, name) for name in
                           ["Entity", "MeshBody", "TriangleSet", "MeshFileReport"]]
    for owner in owners:
        for name, member in vars(owner).items():
            member = getattr(member, "fget", member)
            doc = getattr(member, "__doc__", None) or ""
            if callable(member) and doc.startswith((name + "(", "(")):
                yield f"{owner.__name__}.{name}", doc.splitlines()[0]


def test_help_shows_the_types_a_call_takes_and_gives_not_the_bindings_placeholders():
    placeholders = [(where, line) for where, line in signatures()
                    if re.search(r"(: |-> )(handle|object)\b", line)]
    assert placeholders == []
    assert any("numpy.typing.ArrayLike" in line for _, line in signatures())
