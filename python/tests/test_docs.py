"""docs/library.md lists the module's functions: every public one, and no
other."""
import inspect
import pathlib
import re

import zembrik

DOC = pathlib.Path(__file__).resolve().parents[2] / "docs" / "library.md"


def documented_functions():
    """The names of the function table's rows under "## Python"."""
    text = DOC.read_text(encoding="utf-8")
    section = text.split("\n## Python\n", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"^\| `([a-z_]+)\(", section, flags=re.MULTILINE)


def test_the_function_table_is_the_modules_functions():
    public = sorted(name for name in zembrik.__all__ if inspect.isroutine(getattr(zembrik, name)))
    documented = documented_functions()
    assert len(documented) == len(set(documented)), documented
    assert sorted(documented) == public


def test_every_function_of_the_module_is_public():
    # A function of the module that __all__ leaves out would escape the table.
    functions = sorted(
        name for name, value in vars(zembrik).items() if not name.startswith("_") and inspect.isroutine(value)
    )
    assert functions == sorted(name for name in zembrik.__all__ if inspect.isroutine(getattr(zembrik, name)))
