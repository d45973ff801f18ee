"""The type stub names exactly what the module offers, member by member."""

import ast
import pathlib

import tavimesh

STUB = pathlib.Path(tavimesh.__file__).with_name("tavimesh.pyi")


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
        if not name.startswith("__") or name in ("__len__", "__getitem__", "__enter__", "__exit__",
                                                  "__init__")
    } - {"_pybind11_conduit_v1_"}


def test_the_stub_declares_every_public_name_of_the_module_and_no_other():
    names, _ = stub_names()
    offered = {name for name in vars(tavimesh) if not name.startswith("__")}
    assert names - {"_Path", "_Encoding", "_MeshFormat"} == offered


def test_the_stub_declares_every_member_of_each_extension_class():
    _, members = stub_names()
    for name in ["Entity", "MeshBody", "TriangleSet", "MeshFileReport"]:
        cls = getattr(tavimesh, name)
        declared = members[name]
        assert own_members(cls) - {"__init__"} <= declared | {"__init__"}, name
        assert declared - {"__init__"} <= own_members(cls) | set(dir(cls)), name
