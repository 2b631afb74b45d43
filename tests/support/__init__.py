# SPDX-License-Identifier: MIT
"""What the test runners share: running a table of cases (runner) and running Windows
programs under Wine (wine). The runners are started as modules from the repository's root,
e.g. `python3 -m tests.e2e.run_e2e ...`, so that this package is found without path set-up."""
