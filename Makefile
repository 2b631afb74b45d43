# SPDX-License-Identifier: MIT
# `make help` lists the commands. `make run` needs only a C++ compiler, CMake and make;
# `make test` installs the rest (as root, on Debian or Ubuntu).
# make's own "Entering directory" lines, around every target, say nothing a user reads.
MAKEFLAGS += --no-print-directory
JOBS := $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
# `make run` and `make install` share one build of the tool and the sensor libraries,
# without the tests.
RUN_BUILD := build/run

.PHONY: help run build install uninstall test dist bench clean
# `make` alone builds what `make install` installs, so that `make && sudo make install`
# works as it does elsewhere.
.DEFAULT_GOAL := build

help:
	@echo "make            build the tool, the sysfs sensor library and the manual page"
	@echo "make run        build the tool and the simulated sensor library, then log 20"
	@echo "                samples, 100 ms apart (needs only a C++ compiler, CMake and make)"
	@echo "make test       build every flavour and run every test suite (installs what the"
	@echo "                tests need when run as root on Debian or Ubuntu)"
	@echo "make install    install tiltlog, the sysfs sensor library and the manual page into"
	@echo "                PREFIX (now $(PREFIX)), under DESTDIR when it is set"
	@echo "make uninstall  remove what make install installed into PREFIX, and the folders it"
	@echo "                made, once empty (give the same PREFIX and DESTDIR)"
	@echo "make dist       the release archives and their SHA256SUMS, in build/dist"
	@echo "make bench      the benchmarks against the floor; see bench/README.md"
	@echo "make clean      remove build/, where every build and archive lives"

build:
	scripts/install-deps.sh run
	cmake --preset run >/dev/null
	cmake --build $(RUN_BUILD) -j$(JOBS)

# Only the tool and the simulated sensor library. The simulated library lives in a folder of
# its own; an absolute LD_LIBRARY_PATH points the loader at it.
run:
	scripts/install-deps.sh run
	cmake --preset run >/dev/null
	cmake --build $(RUN_BUILD) -j$(JOBS) --target Tiltlog sim_sensor
	LD_LIBRARY_PATH=$(CURDIR)/$(RUN_BUILD)/sim $(RUN_BUILD)/app/tiltlog 100 20

# Only what is built: run by the tree's owner it builds first, run by anyone else (root,
# through sudo) it never writes the owner's tree, and builds as the owner what is not built
# yet (scripts/install.sh). DESTDIR, when set, goes before PREFIX.
install:
	DESTDIR=$(DESTDIR) scripts/install.sh install $(PREFIX)

# The files that make install puts in PREFIX, from a fixed list that needs no build tree,
# and the folders that it made, once empty (give the same PREFIX and DESTDIR).
uninstall:
	@DESTDIR=$(DESTDIR) scripts/install.sh uninstall $(PREFIX)

test:
	scripts/test.sh

# The release archives, in build/dist: both Windows builds as zips, the Linux tree as a
# tar archive and a Debian package, and SHA256SUMS.
dist:
	scripts/dist.sh

# The tool against C references of our own; see bench/README.md.
bench:
	scripts/install-deps.sh native bench
	cmake --preset bench >/dev/null
	cmake --build build/bench -j$(JOBS)
	@# The Windows builds too, for their throughput under Wine, when MinGW-w64 and Wine are there.
	@for preset in windows windows-x86; do \
		cmake --list-presets 2>/dev/null | grep -q "\"$$preset\"" || continue; \
		scripts/install-deps.sh windows && cmake --preset $$preset >/dev/null && \
			cmake --build build/$$preset -j$(JOBS) || echo "bench: no $$preset build"; \
	done
	python3 bench/run_bench.py --build build/bench

clean:
	rm -rf build
