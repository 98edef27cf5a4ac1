"""Builds the zembrik extension from the codec and picture sources of the
repository it sits in (cmake/library_sources.txt), with the flags the CMake release
build uses, and the AVX2 form of the match search compiled on its own with
the extensions that codec/avx2_features.h lists (x86-64 only).

  python3 -m venv --system-site-packages .venv
  .venv/bin/pip install --no-build-isolation --no-index ./python
"""
import concurrent.futures
import os
import platform
import re

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.normpath(os.path.join(here, ".."))


def at_root(path):
    # Absolute: build_ext then keeps the objects of ../codec inside its build folder.
    return os.path.join(root, path)


def version():
    with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(zembrik VERSION ([0-9.]+)", f.read()).group(1)


x86_64 = platform.machine().lower() in ("x86_64", "amd64")
# The library's one source list (cmake/library_sources.txt), as every build
# takes it; the AVX2 search is compiled apart below.
with open(os.path.join(root, "cmake/library_sources.txt"), encoding="utf-8") as f:
    library = [line.strip() for line in f if line.strip() and not line.startswith("#")]
# The module's own sources, one a domain (src/binding.h says what they share).
module = sorted("src/" + name for name in os.listdir(os.path.join(here, "src")) if name.endswith(".cpp"))
sources = module + [at_root(p) for p in library]
# Python's own flags (-fwrapv, -fstack-protector-strong) are taken back: the
# codec is built as the CMake release build builds it.
flags = ["-std=c++20", "-O3", "-g0", "-fno-wrapv", "-fno-stack-protector", "-fvisibility=hidden", "-Wall", "-Wextra"]
if x86_64:
    flags += ["-falign-loops=32", "-Wa,-mbranches-within-32B-boundaries"]
macros = [("ZEMBRIK_VERSION", '"%s"' % version())]
avx2_flags = []
if x86_64:
    with open(os.path.join(root, "codec/avx2_features.h"), encoding="utf-8") as f:
        avx2_flags = ["-m" + x for x in re.findall(r"X\(([a-z0-9]+)\)", f.read())]
    macros.append(("ZEMBRIK_HAVE_AVX2_VARIANT", "1"))


class BuildExt(build_ext):
    """build_ext with the AVX2 search compiled apart with its own flags,
    every source compiled again on each build (a changed header must reach
    every object) and four compilers at once."""

    def finalize_options(self):
        super().finalize_options()
        self.force = True

    def build_extension(self, ext):
        compile_one = self.compiler.compile

        def compile_all(sources, **options):
            with concurrent.futures.ThreadPoolExecutor(4) as pool:
                parts = pool.map(lambda source: compile_one([source], **options), sources)
                return [obj for part in parts for obj in part]

        self.compiler.compile = compile_all
        if avx2_flags:
            objects = self.compiler.compile(
                [at_root("codec/match_text_avx2.cpp")],
                output_dir=self.build_temp,
                include_dirs=ext.include_dirs,
                extra_postargs=flags + avx2_flags,
            )
            ext.extra_objects = list(objects)
        super().build_extension(ext)


setup(
    name="zembrik",
    version=version(),
    description="Packs and unpacks the graphics blocks of Tiny Toon Adventures - Buster's Hidden Treasure",
    license="MIT",
    python_requires=">=3.9",
    packages=["zembrik"],
    package_data={"zembrik": ["py.typed", "__init__.pyi"]},
    ext_modules=[
        Extension(
            "zembrik._zembrik",
            sources=sources,
            include_dirs=[at_root(".")],
            define_macros=macros,
            extra_compile_args=flags,
            libraries=["z"],
            language="c++",
        )
    ],
    cmdclass={"build_ext": BuildExt},
    zip_safe=False,
)
