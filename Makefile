# The README's commands. `make run`, `make test` and `make package` first
# install the Debian packages that they need and are missing
# (scripts/install-deps); a bare `make` only builds.
BUILD ?= build
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

# A build folder made for playing or packaging leaves the tests out, so that
# it needs none of their packages; an existing one keeps its choice, and
# `make test` turns them on.
configure = cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
tests_unless_set = $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DBUILD_TESTING=OFF)

.PHONY: build run test deps package clean

build:
	$(configure) $(tests_unless_set)
	cmake --build $(BUILD) -j $(JOBS)

run:
	./scripts/install-deps run
	$(configure) $(tests_unless_set)
	cmake --build $(BUILD) -j $(JOBS) --target vorrex
	./$(BUILD)/app/vorrex

test:
	./scripts/install-deps test
	$(configure) -DBUILD_TESTING=ON
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

deps:
	./scripts/install-deps run

# The .deb, in $(BUILD): vorrex_<version>-<revision>_<arch>.deb.
package:
	./scripts/install-deps package
	$(configure) $(tests_unless_set)
	cmake --build $(BUILD) -j $(JOBS) --target package

clean:
	rm -rf $(BUILD)
