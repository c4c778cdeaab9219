"""Builds the Python module dcca from the program's own sources: the
package python/dcca over the extension dcca._core, which is compiled from
every library source file (all of src/ but the program's main) and
python/core.cpp, with the floating-point rules of the CMake build.

    python3 -m venv --system-site-packages .venv
    .venv/bin/pip install --no-build-isolation .

DCCA_NATIVE=0 in the environment builds for any CPU of the kind instead of
this one (the same results, the fast evaluation slower)."""

import glob
import os
import re

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

HERE = os.path.dirname(os.path.abspath(__file__))


def version():
    with open(os.path.join(HERE, "CMakeLists.txt")) as f:
        return re.search(r"project\(dcca VERSION ([0-9.]+)", f.read()).group(1)


def library_sources():
    # setuptools wants paths relative to this folder
    return sorted(
        s
        for s in glob.glob("src/**/*.cpp", recursive=True)
        if s != os.path.join("src", "run", "main.cpp")
    )


# No contraction of a*b+c, no fast-math: the same doubles as the program.
flags = ["-O3", "-ffp-contract=off", "-fno-fast-math", "-fno-semantic-interposition"]
if os.environ.get("DCCA_NATIVE", "1") != "0":
    flags.append("-march=native")

ParallelCompile("DCCA_BUILD_JOBS", default=os.cpu_count() or 1).install()

setup(
    version=version(),
    packages=["dcca"],
    package_dir={"dcca": "python/dcca"},
    ext_modules=[
        Pybind11Extension(
            "dcca._core",
            library_sources() + ["python/core.cpp"],
            include_dirs=["src"],
            define_macros=[("DCCA_VERSION", '"%s"' % version())],
            extra_compile_args=flags,
            cxx_std=20,
        )
    ],
    cmdclass={"build_ext": build_ext},
    # setuptools' own build folder, apart from the CMake ones
    options={"build": {"build_base": "build-python"}, "egg_info": {"egg_base": "build-python"}},
    zip_safe=False,
)
