#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks that every shell command the documents show runs as written, and that their
links lead somewhere, without running anything heavy.

Usage: scripts/check-docs.py [--root DIR] [FILE...]
(default: README.md, docs/*.md, bench/README.md and packaging/README.linux.in under the
repository's root)

Every fenced block must name its language. A ```sh block holds commands for this
repository's root on Linux; each of its commands is checked: a program given by path
exists and may be run; `make T` names a target of the Makefile; `cmake` and `ctest`
presets exist; `python3 -m M` imports, its --help ends with 0 and lists every --option
used; `python3 FILE` exists; any other command is on PATH, installed by this project, or
one of the few that a notebook has and a build machine may lack (SYSTEM below); a relative
path among the arguments exists, except under build/, which the build makes. Blocks of
any other language (```powershell, ```text, ...) are examples for other systems or
output, and are not checked. Inline code in the text that starts with make, cmake, ctest
or python3 and an argument, or with a file of scripts/, tests/, bench/ or packaging/ and
an argument, is checked as a command too. A relative Markdown link must name a file that exists, and
an anchor a heading of that file.

A build tree that a command names (build/NAME/...) must be made by a step that the same
document shows: `cmake --preset NAME` (or -B build/NAME), or a make target that builds it
(MADE_BY_MAKE below), so that a reader who follows the document finds it there.
Every configure preset of CMakePresets.json has a build preset of the same name.

The tar archive's README (packaging/README.linux.in, plain text) is checked as its reader
meets it: every file it names by path, or by a bare name such as LICENSE, is where it
says in the archive's tree; and its commands (its indented lines) are run in order, in a
scratch copy of that tree, with an empty HOME: each must succeed, and after the last no
file that they copied into HOME may be left, so that it says how to remove what it
installs.
"""
import argparse
import functools
import glob
import os
import re
import shlex
import shutil
import subprocess
import sys

# Shell languages whose blocks are checked.
SHELL = {"sh", "shell", "bash"}
# Commands that make install puts on PATH.
INSTALLED = {"tiltlog": "make install puts it in PREFIX/bin"}
# Commands of a Linux notebook that a build machine or a container may well lack.
SYSTEM = {
    "sudo": "runs a command as root",
    "modprobe": "loads a kernel driver (kmod)",
    "lsmod": "lists the loaded kernel drivers (kmod)",
    "gnuplot": "the plotting example",
}
BUILTINS = {"cd", "export", "echo", "set", "source", ".", "test", "[", "true", "false"}
# Commands that run the command after their options.
WRAPPERS = {"sudo", "stdbuf", "nice", "env", "time", "nohup", "exec"}
SEPARATORS = {"|", "||", "&&", ";", "&", "(", ")"}
# Inline code in the text that is a command of this repository's: make, cmake, ctest or
# python3 with arguments, or a file of the repository's run with arguments.
INLINE_COMMAND = re.compile(r"^((make|cmake|ctest|python3) |(scripts|tests|bench|packaging)/\S+ )")
# What the build makes: paths under it need not exist yet.
PRODUCTS = "build/"
# The build trees that a make target builds, beyond those of the presets it names.
MADE_BY_MAKE = {
    "build": ["build/run"], "run": ["build/run"], "install": ["build/run"],
    "bench": ["build/bench"], "dist": ["build/dist", "build/dist-native"],
    "test": None,  # every preset's
}


class Checker:
    def __init__(self, root):
        self.root = os.path.abspath(root)
        self.problems = []
        self.commands = 0
        self.links = 0

    def problem(self, where, text):
        self.problems.append(f"{where}: {text}")

    # ---- the documents

    def check_file(self, path):
        name = os.path.relpath(path, self.root)
        if not path.endswith(".md"):
            self.check_archive_readme(name, path)
            return
        self.pending = []  # (where, words) of each command, checked once all are known
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
        fence, language, block, start = None, "", [], 0
        for number, line in enumerate(lines, 1):
            opening = re.match(r"^\s*(`{3,}|~{3,})\s*([\w+-]*)", line)
            if fence is None:
                if opening:
                    fence, language, block, start = opening.group(1), opening.group(2), [], number
                    if not language:
                        self.problem(f"{name}:{number}", "a fenced block without a language "
                                     "(```sh for commands to check, ```text for others)")
                else:
                    self.check_links(name, number, line)
                    self.check_inline(name, number, line)
            elif line.strip().startswith(fence):
                if language in SHELL:
                    self.check_block(name, start + 1, block)
                fence = None
            else:
                block.append(line)
        if fence is not None:
            self.problem(f"{name}:{start}", "a fenced block that never closes")
        made = set()
        for _, words in self.pending:
            made.update(self.trees_made(words))
        for place, words in self.pending:
            self.check_command(place, words, made)

    def check_links(self, name, number, line):
        line = re.sub(r"`[^`]*`", "", line)  # inline code is no link
        for target in re.findall(r"\[[^\]]*\]\(<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\)", line):
            if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                continue  # a URL: nothing to check here without a network
            self.links += 1
            where = f"{name}:{number}"
            path, _, anchor = target.partition("#")
            source = os.path.join(self.root, name)
            file = os.path.normpath(os.path.join(os.path.dirname(source), path)) if path \
                else source
            if not os.path.exists(file):
                self.problem(where, f"the link {target} leads to no file")
            elif anchor and file.endswith(".md") and anchor not in anchors(file):
                self.problem(where, f"the link {target}: {os.path.relpath(file, self.root)} "
                             f"has no heading #{anchor}")

    def check_block(self, name, first, block):
        # A backslash at a line's end continues the command, inside quotes too.
        logical, number = [], first
        for offset, line in enumerate(block):
            if logical and logical[-1][1].endswith("\\"):
                logical[-1][1] = logical[-1][1][:-1] + " " + line
            else:
                logical.append([first + offset, line])
        for number, line in logical:
            self.check_line(f"{name}:{number}", line)

    def check_inline(self, name, number, line):
        """Inline code that starts as one of the project's commands is checked too."""
        for span in re.findall(r"`([^`]+)`", line):
            if INLINE_COMMAND.match(span):
                self.check_line(f"{name}:{number}", span.replace("\\|", "|"))

    def check_line(self, where, line):
        lexer = shlex.shlex(line, posix=True, punctuation_chars=";&|()<>")
        lexer.commenters = "#"
        try:
            tokens = list(lexer)
        except ValueError as error:
            self.problem(where, f"cannot be read as shell: {error}")
            return
        command = []
        for token in tokens + [";"]:
            if token in SEPARATORS:
                if command:
                    self.pending.append((where, command))
                command = []
            else:
                command.append(token)

    # ---- one simple command

    def check_command(self, place, words, made):
        words = simple_command(words)
        if not words:
            return
        self.commands += 1
        shown = " ".join(words)
        where = f"{place}: `{shown}`"
        program, args = words[0], words[1:]
        if program in WRAPPERS:
            self.commands -= 1  # the command it runs is counted
            self.check_program(where, program)
            rest = list(args)
            while rest and rest[0].startswith("-"):
                rest.pop(0)
            if program == "nice" and args[:1] == ["-n"]:
                rest = args[2:]
            if rest:
                self.check_command(place, rest, made)
            return
        self.check_program(where, program)
        self.check_paths(where, args)
        self.check_trees(where, words, made)
        if program == "make":
            self.check_make(where, args)
        elif program in ("cmake", "ctest"):
            self.check_presets(where, program, args)
        elif re.match(r"^python3?$", program):
            self.check_python(where, args)

    def trees_made(self, words):
        """The build trees that a command makes: a configure preset's, a -B folder's, or
        those of a make target."""
        words = unwrapped(simple_command(words))
        if not words:
            return []
        program, args = words[0], words[1:]
        made = []
        if program == "cmake" and not {"--build", "--install", "-E", "-P"} & set(args):
            made += [binary_dir(self.root, name) for name in preset_names(args)]
            made += [arg[2:] or nxt for arg, nxt in zip(args, args[1:] + [""])
                     if arg.startswith("-B")]
        elif program == "make":
            for target in args:
                if target in MADE_BY_MAKE:
                    made += MADE_BY_MAKE[target] or [
                        binary_dir(self.root, name)
                        for name in presets(self.root, "configurePresets")]
        return [os.path.normpath(tree) for tree in made if tree]

    def check_trees(self, where, words, made):
        """A command that names a build tree needs a step of the document that makes it."""
        for word in words:
            match = re.match(r"^(build/[\w.-]+)", word)
            if not match or re.search(r"[*?\[{$<]", match.group(1)):
                continue
            tree = match.group(1)
            if tree not in made:
                self.problem(where, f"{tree} is made by no step that this document shows "
                             f"(cmake --preset NAME makes build/NAME; make install builds "
                             f"build/run)")

    def check_presets_file(self):
        configure = presets(self.root, "configurePresets", hidden=False)
        for name in sorted(configure - presets(self.root, "buildPresets")):
            self.problem("CMakePresets.json", f"the configure preset {name} has no build "
                         "preset, so cmake --build --preset " + name + " fails")

    # ---- the tar archive's README

    def check_archive_readme(self, name, path):
        with open(path, encoding="utf-8") as f:
            text = re.sub(r"@\w+@", "0", f.read())
        tree = archive_tree()
        folders = {os.path.dirname(file) for file in tree}
        for file in list(folders):
            while file:
                folders.add(file)
                file = os.path.dirname(file)
        bare = {os.path.basename(file): file for file in tree if os.path.dirname(file)}
        commands = []
        for number, line in enumerate(text.split("\n"), 1):
            where = f"{name}:{number}"
            if line.startswith("    ") and line.strip():
                commands.append((where, line.strip()))
                continue
            for word in re.findall(r"[\w.~/-]+", line):
                word = word.rstrip(".")
                if "/" in word and not word.startswith(("~", "/")) and "//" not in word:
                    if word.rstrip("/") not in tree | folders:
                        self.problem(where, f"names {word}, which the archive does not hold")
                elif word.isupper() and word in bare:
                    self.problem(where, f"names {word} as if beside this file, but the "
                                 f"archive holds it as {bare[word]}")
        self.try_commands(name, commands, tree)

    def try_commands(self, name, commands, tree):
        """Runs the README's commands in order, in a scratch folder that holds the unpacked
        archive: once with an empty HOME, once with the usual ~/.local/bin in it."""
        import tempfile
        script = []
        for where, line in commands:
            if subprocess.run(["sh", "-n", "-c", line], capture_output=True).returncode:
                continue  # not shell: an example such as a usage line
            self.commands += 1
            words = shlex.split(line, comments=True)
            if "sudo" in words or any(word.startswith("/") for word in words):
                self.problem(f"{where}: `{line}`", "names a system folder or sudo, so it "
                             "cannot be tried: show the commands for ~/.local")
                return
            script.append(f"{line} || {{ echo {shlex.quote(where)} >&2; exit 1; }}")
        left_told = False
        for setup, folders in (("an empty HOME", []), ("a HOME with ~/.local/bin", [
                ".local/bin", ".local/share"])):
            with tempfile.TemporaryDirectory() as scratch:
                home = os.path.join(scratch, "home")
                top = os.path.join(scratch, "unpacked", archive_name())
                for file in tree:
                    path = os.path.join(top, file)
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    with open(path, "w") as f:
                        f.write("#!/bin/sh\n")
                    os.chmod(path, 0o755)
                for folder in ["."] + folders:
                    os.makedirs(os.path.join(home, folder), exist_ok=True)
                env = {"HOME": home, "PATH": "/usr/bin:/bin", "LC_ALL": "C"}
                done = subprocess.run(["sh", "-c", "\n".join(script)],
                                      cwd=os.path.dirname(top), env=env, capture_output=True,
                                      text=True, timeout=60)
                if done.returncode != 0:
                    said = done.stderr.strip().split("\n")
                    where = said[-1] if said[-1].startswith(name) else name
                    self.problem(where, f"fails with {setup}: " + " ".join(said[:-1])[:300])
                    continue
                left = sorted(os.path.relpath(os.path.join(folder, file), home)
                              for folder, _, files in os.walk(home) for file in files)
                if left and not left_told:
                    left_told = True
                    self.problem(name, f"its commands leave {', '.join(left)} in HOME: it "
                                 "says how to copy the tree, but not how to remove it again")

    def check_program(self, where, program):
        if "/" in program:
            if program.startswith(("/", "~", "$")) or program.startswith(PRODUCTS):
                return
            path = os.path.join(self.root, program)
            if not os.path.isfile(path):
                self.problem(where, f"{program} does not exist")
            elif not os.access(path, os.X_OK):
                self.problem(where, f"{program} is not executable: run it through its "
                             "interpreter")
        elif program in BUILTINS or program in INSTALLED or program in SYSTEM:
            return
        elif not shutil.which(program, path=os.environ.get("PATH", "") +
                              ":/usr/sbin:/sbin"):
            self.problem(where, f"{program} is no command on PATH")

    def check_paths(self, where, args):
        for arg in args:
            if ("/" not in arg or arg.startswith(("-", "/", "~", "$")) or "=" in arg
                    or arg.startswith(PRODUCTS) or re.search(r"[*?\[{:'\"\s]", arg)):
                continue
            if not os.path.exists(os.path.join(self.root, arg)):
                self.problem(where, f"{arg} does not exist")

    def check_make(self, where, args):
        targets = makefile_targets(os.path.join(self.root, "Makefile"))
        skip = False
        for arg in args:
            if skip:
                skip = False
            elif arg in ("-C", "-f", "-j", "-o", "-W"):
                skip = True
            elif arg.startswith("-") or "=" in arg:
                continue
            elif arg not in targets:
                self.problem(where, f"the Makefile has no target {arg}")

    def check_presets(self, where, program, args):
        kind = "testPresets" if program == "ctest" else "configurePresets"
        if "--build" in args:
            kind = "buildPresets"
        if "--workflow" in args:
            kind = "workflowPresets"
        for index, arg in enumerate(args):
            name = None
            if arg == "--preset" and index + 1 < len(args):
                name = args[index + 1]
            elif arg.startswith("--preset="):
                name = arg.split("=", 1)[1]
            if name is not None and name not in presets(self.root, kind):
                self.problem(where, f"CMakePresets.json has no {kind[:-7]} preset {name}")

    def check_python(self, where, args):
        if not args or args[0] == "-c":
            return
        if args[0] == "-m" and len(args) > 1:
            target, used = ["-m", args[1]], args[2:]
        elif args[0].startswith("-"):
            return
        else:
            target, used = [args[0]], args[1:]
            if not os.path.isfile(os.path.join(self.root, args[0])):
                return  # check_paths names it
        status, usage = self.help_of(tuple(target))
        if status != 0:
            self.problem(where, f"python3 {' '.join(target)} --help ends with {status}: "
                         f"{last_line(usage)}")
            return
        given = {arg.split("=", 1)[0] for arg in used if arg.startswith("--")}
        for option in sorted(given):
            if not re.search(re.escape(option) + r"(?![\w-])", usage):
                self.problem(where, f"python3 {' '.join(target)} knows no {option}")
        for option in required_options(usage):
            if option not in given:
                self.problem(where, f"python3 {' '.join(target)} needs {option}")

    @functools.lru_cache(maxsize=None)
    def help_of(self, target):
        try:
            done = subprocess.run([sys.executable, *target, "--help"], cwd=self.root,
                                  capture_output=True, text=True, timeout=60,
                                  stdin=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            return "a timeout", ""
        return done.returncode, done.stdout + done.stderr


def simple_command(words):
    """The words of a command without its redirections and leading assignments."""
    words = strip_redirections(words)
    while words and re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", words[0]):
        words = words[1:]  # an assignment for the command
    return words


def unwrapped(words):
    """The command that sudo, stdbuf and the like run."""
    while words and words[0] in WRAPPERS:
        words = words[1:]
        while words and words[0].startswith("-"):
            words = words[1:]
    return words


def preset_names(args):
    names = []
    for index, arg in enumerate(args):
        if arg == "--preset" and index + 1 < len(args):
            names.append(args[index + 1])
        elif arg.startswith("--preset="):
            names.append(arg.split("=", 1)[1])
    return names


def binary_dir(root, name):
    """build/NAME, or wherever the preset's binaryDir (perhaps inherited) puts it."""
    import json
    with open(os.path.join(root, "CMakePresets.json"), encoding="utf-8") as f:
        table = {preset["name"]: preset for preset in json.load(f).get("configurePresets", [])}
    preset, seen = table.get(name), set()
    while preset and "binaryDir" not in preset and preset["name"] not in seen:
        seen.add(preset["name"])
        parents = preset.get("inherits", [])
        preset = table.get(parents if isinstance(parents, str) else (parents or [None])[0])
    pattern = (preset or {}).get("binaryDir", "${sourceDir}/build/${presetName}")
    return pattern.replace("${sourceDir}/", "").replace("${presetName}", name)


# The tar archive, as packaging/ describes it: its name, and the files of its tree.
PACKAGING = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "packaging")


def archive_tree():
    if PACKAGING not in sys.path:
        sys.path.insert(0, PACKAGING)
    import check_dist
    return set(check_dist.INSTALLED) | {check_dist.LICENSE, "README"}


def archive_name():
    with open(os.path.join(PACKAGING, "packaging.cmake"), encoding="utf-8") as f:
        name = re.search(r"CPACK_PACKAGE_FILE_NAME (tiltlog-\S*linux\S*)\)", f.read()).group(1)
    return re.sub(r"\$\{\w+\}", "0", name)


def strip_redirections(words):
    kept, skip = [], False
    for word in words:
        if skip:
            skip = False
        elif re.match(r"^[<>&]+$", word) and re.search(r"[<>]", word):
            skip = not word.endswith("&")
        else:
            kept.append(word)
    return kept


def required_options(usage):
    """The options that an argparse usage line shows outside brackets."""
    match = re.search(r"usage:(.*?)(\n\s*\n|$)", usage, re.S)
    line = match.group(1) if match else ""
    while re.search(r"\[[^\[\]]*\]", line):
        line = re.sub(r"\[[^\[\]]*\]", "", line)
    return re.findall(r"(?<![\w-])--[\w-]+", line)


def last_line(text):
    lines = [line for line in text.strip().split("\n") if line.strip()]
    return lines[-1] if lines else "no output"


@functools.lru_cache(maxsize=None)
def makefile_targets(path):
    targets = set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            match = re.match(r"^([A-Za-z0-9_.-][A-Za-z0-9_. -]*)\s*:(?!=)", line)
            if match:
                targets.update(match.group(1).split())
    return targets


@functools.lru_cache(maxsize=None)
def presets(root, kind, hidden=True):
    import json
    with open(os.path.join(root, "CMakePresets.json"), encoding="utf-8") as f:
        return {preset["name"] for preset in json.load(f).get(kind, [])
                if hidden or not preset.get("hidden")}


@functools.lru_cache(maxsize=None)
def anchors(path):
    """The anchors of a Markdown file's headings, as GitHub makes them."""
    found, seen = set(), {}
    fence = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            marker = re.match(r"^\s*(`{3,}|~{3,})", line)
            if marker:
                fence = None if fence and line.strip().startswith(fence) else \
                    (fence or marker.group(1))
                continue
            heading = re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
            if fence or not heading:
                continue
            slug = re.sub(r"[^\w\- ]", "", heading.group(1).lower()).replace(" ", "-")
            count = seen.get(slug, 0)
            seen[slug] = count + 1
            found.add(slug if count == 0 else f"{slug}-{count}")
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), ".."))
    parser.add_argument("files", nargs="*")
    options = parser.parse_args()
    checker = Checker(options.root)
    files = options.files or [
        os.path.join(checker.root, "README.md"),
        *sorted(glob.glob(os.path.join(checker.root, "docs", "*.md"))),
        os.path.join(checker.root, "bench", "README.md"),
        os.path.join(checker.root, "packaging", "README.linux.in")]
    checker.check_presets_file()
    for file in files:
        checker.check_file(os.path.abspath(file))
    for problem in checker.problems:
        print(f"check-docs: {problem}", file=sys.stderr)
    if checker.problems:
        return 1
    print(f"check-docs: {checker.commands} commands and {checker.links} links in "
          f"{len(files)} files are sound")
    return 0


if __name__ == "__main__":
    sys.exit(main())
