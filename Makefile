# The README's commands. `make run`, `make test` and `make package` first
# install the Debian packages that they need and are missing
# (scripts/install-deps), unless INSTALL_DEPS=no: a packager's build, or a
# machine whose packages someone else looks after, installs nothing. A bare
# `make` only builds. The build folder is $(BUILD); CMAKE_FLAGS go to its
# configuration, as in `make test CMAKE_FLAGS=-DVORREX_WERROR=ON`, the build
# that CI makes.
BUILD ?= build
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
INSTALL_DEPS ?= yes
install_deps = $(if $(filter no,$(INSTALL_DEPS)),@true,./scripts/install-deps)

# The tests are off unless asked for (CMakeLists.txt), so that playing and
# packaging need none of their packages; `make test` asks, and a build
# folder keeps what it was last given.
configure = cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

.PHONY: build run test deps package clean

build:
	$(configure)
	cmake --build $(BUILD) -j $(JOBS)

run:
	$(install_deps) run
	$(configure)
	cmake --build $(BUILD) -j $(JOBS) --target vorrex
	./$(BUILD)/app/vorrex

test:
	$(install_deps) test
	$(configure) -DBUILD_TESTING=ON
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

deps:
	./scripts/install-deps run

# The Debian source and binary packages, built by dpkg-buildpackage from
# debian/, in $(BUILD)/deb: vorrex_<version>_<arch>.deb and its -dbgsym.
package:
	$(install_deps) package
	./scripts/build-deb $(BUILD)/deb $(JOBS)

clean:
	rm -rf $(BUILD)
