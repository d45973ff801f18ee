"""Builds the extension module tavimesh with the project's CMake build, for the interpreter that
runs this build, and lays it out for the wheel: the module, its type stub (beside it and as the
stub package tavimesh-stubs, which type checkers find in site-packages), and the shared libraries it
links in tavimesh.libs/, which the module finds through its RPATH ($ORIGIN/tavimesh.libs)."""

import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = pathlib.Path(__file__).parent.resolve()
LIBRARIES = "tavimesh.libs"


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


def run(*command):
    print(" ".join(str(part) for part in command), flush=True)
    subprocess.run([str(part) for part in command], check=True)


def replace_links_by_their_files(directory):
    """Wheels hold no symbolic links: each library is kept once, under its soname, which is the
    name the module asks the loader for."""
    for link in sorted(directory.iterdir()):
        if link.is_symlink():
            target = link.resolve()
            link.unlink()
            os.replace(target, link)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        package_dir = pathlib.Path(self.get_ext_fullpath(ext.name)).parent.resolve()
        build_dir = pathlib.Path(self.build_temp).resolve() / "cmake"
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        run("cmake", "-S", SOURCE, "-B", build_dir, *generator,
            "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF",
            f"-DPython_EXECUTABLE={sys.executable}",
            "-DZEMO_PYTHON_INSTALL_DIR=.", f"-DCMAKE_INSTALL_LIBDIR={LIBRARIES}")
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
        run("cmake", "--build", build_dir, "--target", "tavimesh", "--parallel", jobs)
        if not any(build_dir.glob("python/tavimesh*.so")):
            sys.exit("tavimesh was not built: see what configuring said it needs")
        libraries = package_dir / LIBRARIES
        shutil.rmtree(libraries, ignore_errors=True)
        for component in ("runtime", "python"):
            run("cmake", "--install", build_dir, "--prefix", package_dir,
                "--component", component)
        replace_links_by_their_files(libraries)
        stubs = package_dir / "tavimesh-stubs"
        stubs.mkdir(exist_ok=True)
        shutil.copyfile(SOURCE / "python" / "tavimesh.pyi", stubs / "__init__.pyi")


setup(
    ext_modules=[CMakeExtension("tavimesh")],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
