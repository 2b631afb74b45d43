# SPDX-License-Identifier: MIT
"""A case that is written wrong fails where its table is built, not silently at run time:
python3 -m unittest tests.support.cases_test (from the repository's root). The typed-case
machinery first, then the sysfs and Sensor API suites' tables, which use it."""
import unittest
from dataclasses import field
from typing import Dict, Mapping, Optional, Sequence, Tuple, Union

from tests.support.cases import case_table
from tests.sysfs import run_sysfs
from tests.winsensor import run_winsensor


@case_table
class Sample:
    name: str
    count: int
    ratio: float = 1.0
    words: Optional[Sequence[str]] = None
    step: Union[Tuple[str, int], Tuple[str, int, str]] = ("a", 1)
    rest: Tuple[int, ...] = ()
    files: Mapping[str, Optional[str]] = field(default_factory=dict)
    flags: Dict[str, bool] = field(default_factory=dict)
    quiet: bool = False


# (what is wrong, the fields, the error)
WRONG = [
    ("a misspelt field", dict(name="a", count=1, wrods=["x"]), TypeError),
    ("a missing field", dict(name="a"), TypeError),
    ("a text for a number", dict(name="a", count="1"), TypeError),
    ("a truth value for a number", dict(name="a", count=True), TypeError),
    ("a number for a truth value", dict(name="a", count=1, quiet=1), TypeError),
    ("one text for a list of texts", dict(name="a", count=1, words="x"), TypeError),
    ("a number in a list of texts", dict(name="a", count=1, words=["x", 2]), TypeError),
    ("a tuple of no declared length", dict(name="a", count=1, step=("a",)), TypeError),
    ("a tuple's part of the wrong type", dict(name="a", count=1, step=("a", "1")), TypeError),
    ("a list for a tuple", dict(name="a", count=1, step=["a", 1]), TypeError),
    ("a tuple of any length, one wrong", dict(name="a", count=1, rest=(1, "2")), TypeError),
    ("a mapping's value of the wrong type", dict(name="a", count=1, files={"f": 1}),
     TypeError),
    ("a mapping's key of the wrong type", dict(name="a", count=1, flags={1: True}), TypeError),
    ("a text for a real number", dict(name="a", count=1, ratio="1.5"), TypeError),
]

RIGHT = [
    dict(name="the least", count=0),
    dict(name="every field", count=2, ratio=2, words=("x", "y"), step=("b", 2, "c"),
         rest=(1, 2, 3), files={"f": None, "g": "text"}, flags={"k": False}, quiet=True),
]

SYSFS = dict(name="a tree", source="a document", files={}, feed=[], samples=1, stdout="")
TOOL = dict(name="a run", args=["0", "1"], sensors="ready:0/0", stdout="0, 0\n")


class TypedCaseTest(unittest.TestCase):
    def test_a_wrong_case_fails_when_built(self):
        for what, fields, error in WRONG:
            with self.subTest(what), self.assertRaises(error):
                Sample(**fields)

    def test_a_right_case_is_built_and_frozen(self):
        for fields in RIGHT:
            with self.subTest(fields["name"]):
                case = Sample(**fields)
                with self.assertRaises(AttributeError):
                    case.count = 3


class SuiteTablesTest(unittest.TestCase):
    def test_a_wrong_case_fails_when_built(self):
        wrong = [
            ("sysfs: stderr in place of stderr_has", run_sysfs.Case,
             dict(SYSFS, stderr=["x"]), TypeError),
            ("sysfs: a file of no known kind", run_sysfs.Case,
             dict(SYSFS, files={"sys/x": ("fifo", "1\n")}), ValueError),
            ("sysfs: a number as a file's text", run_sysfs.Case,
             dict(SYSFS, files={"sys/x": 1}), TypeError),
            ("sysfs: a feed step of a misspelt kind", run_sysfs.Case,
             dict(SYSFS, feed=[("sys/x", "1\n", "then delete")]), ValueError),
            ("sysfs: a feed step without its text", run_sysfs.Case,
             dict(SYSFS, feed=[("sys/x",)]), TypeError),
            ("Sensor API: the field's old name, stderr", run_winsensor.ToolCase,
             dict(TOOL, stderr=["x"]), TypeError),
            ("Sensor API: arguments as one text", run_winsensor.ToolCase,
             dict(TOOL, args="0 1"), TypeError),
            ("Sensor API: a probe's calls as a text", run_winsensor.ProbeCase,
             dict(name="p", calls="2", sensors="", stdout=""), TypeError),
        ]
        for what, table, fields, error in wrong:
            with self.subTest(what), self.assertRaises(error):
                table(**fields)

    def test_case_names_are_unique(self):
        # The runners' -k filter and their reports tell cases apart by name.
        for table in (run_sysfs.CASES, run_winsensor.TOOL_CASES, run_winsensor.PROBE_CASES):
            names = [case.name for case in table]
            self.assertEqual(len(names), len(set(names)))


if __name__ == "__main__":
    unittest.main()
