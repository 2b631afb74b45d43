# SPDX-License-Identifier: MIT
"""What the cases that run the tool in a private mount namespace need of the machine."""
import os
import shutil
import subprocess


def namespace_unavailable(tools, purpose):
    """Why this machine cannot run a case with root, the given tools and a private mount
    namespace, or None; purpose says what the case does, for the reason."""
    if os.geteuid() != 0:
        return f"{purpose} needs root"
    missing = [tool for tool in ("unshare", *tools) if not shutil.which(tool)]
    if missing:
        return f"{', '.join(missing)} missing (scripts/install-deps.sh native)"
    probe = subprocess.run(["unshare", "--mount", "true"], capture_output=True, text=True)
    if probe.returncode != 0:
        return f"no private mount namespace: {probe.stderr.strip()}"
    return None
