# SPDX-License-Identifier: MIT
"""A dependency case that is written wrong fails where the table is built:
python3 -m unittest tests.deps.cases_test (from the repository's root)."""
import unittest

from tests.deps.run_deps import Case

GOOD = dict(name="a case", status=0)

# (what is wrong, the fields that differ from GOOD)
WRONG = [
    ("a misspelt field", dict(sayss=["cmake"])),
    ("a status as a text", dict(status="2")),
    ("a status as a truth value", dict(status=True)),
    ("the words as one text", dict(says="cmake")),
    ("the flavours as one text", dict(flavours="native")),
    ("root as a number", dict(root=1)),
    ("stand-ins as a list", dict(stubs=["cmake"])),
]


class CaseTest(unittest.TestCase):
    def test_a_wrong_case_fails_when_built(self):
        for what, fields in WRONG:
            with self.subTest(what), self.assertRaises(TypeError):
                Case(**{**GOOD, **fields})


if __name__ == "__main__":
    unittest.main()
