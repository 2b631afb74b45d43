# SPDX-License-Identifier: MIT
"""A case that is written wrong fails where the table is built, not silently at run time:
python3 -m unittest tests.e2e.cases_test (from the repository's root)."""
import unittest

from tests.e2e.cases import CASES, Case, Status, UnhandledException

GOOD = dict(name="a case", args=["0", "1"], status=0)

# (what is wrong, the fields that differ from GOOD, the error)
WRONG = [
    ("a misspelt field", dict(stdoutt="0, 0\n"), TypeError),
    ("a platform that is no build", dict(platforms=["linux"]), ValueError),
    ("one platform as a bare name", dict(platforms="native"), ValueError),
    ("a status as a name", dict(status="usage"), TypeError),
    ("a status as a truth value", dict(status=True), TypeError),
    ("an unhandled exception on Linux",
     dict(status=UnhandledException(0x80000003)), ValueError),
    ("a library the runner cannot stage", dict(library="no-entry"), ValueError),
    ("arguments as one text", dict(args="0 1"), TypeError),
]


class CaseTest(unittest.TestCase):
    def test_a_wrong_case_fails_when_built(self):
        for what, fields, error in WRONG:
            with self.subTest(what), self.assertRaises(error):
                Case(**{**GOOD, **fields})

    def test_a_right_case_is_frozen(self):
        case = Case(**{**GOOD, "platforms": ["windows"],
                       "status": UnhandledException(0xC0000005)})
        with self.assertRaises(AttributeError):
            case.status = Status.ABORT

    def test_case_names_are_unique_per_platform(self):
        # The runner's -k filter and its report tell cases apart by name.
        seen = set()
        for case in CASES:
            for platform in case.platforms:
                self.assertNotIn((case.name, platform), seen)
                seen.add((case.name, platform))


if __name__ == "__main__":
    unittest.main()
