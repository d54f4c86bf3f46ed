# make demo   set up, install the package, fit the bundled Rossi data
# make test   set up, install the package, run the R and the native tests
# make check  R CMD build and R CMD check --as-cran of the tarball, offline
# make sanitize, protect, fuzz-kernel, interrupt, valgrind: the reliability
#             checks (README, "Checks"); make reliability runs them all, in
#             that order, as CI does after test and check (.ci/run)
# make cross  compile-only aarch64 build of the library

RLIB    := $(CURDIR)/build/rlib
NATIVE  := $(CURDIR)/build/native
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
export R_LIBS := $(RLIB)

.PHONY: demo test setup install test-r test-native check clean

demo: install
	Rscript --vanilla -e '.libPaths(c("$(RLIB)", .libPaths())); source(system.file("scripts", "rossi_fit.R", package = "Noralix"))'

test: test-r test-native

setup:
	bash tools/setup.sh

install: setup
	mkdir -p $(RLIB)
	MAKEFLAGS=-j$(JOBS) R CMD INSTALL --no-test-load --library=$(RLIB) . >build/install.log 2>&1 || (cat build/install.log; exit 1)

test-r: install
	Rscript --vanilla tools/run-tests.R $(RLIB)

test-native: setup
	cmake -S . -B $(NATIVE) -DCMAKE_BUILD_TYPE=Release -DNORALIX_BENCH=OFF >/dev/null
	cmake --build $(NATIVE) -j$(JOBS)
	cd $(NATIVE) && ctest --output-on-failure -j$(JOBS)

check: setup
	bash tools/check.sh

clean:
	rm -rf build check src/*.o src/*/*.o src/*.so

FUZZ_SECONDS ?= 60

.PHONY: setup-reliability sanitize valgrind protect fuzz-kernel fuzz-counting interrupt reliability

setup-reliability:
	bash tools/setup-reliability.sh

sanitize: setup-reliability
	bash tools/sanitize.sh

valgrind: install setup-reliability
	bash tools/valgrind.sh $(RLIB)

protect: install
	bash tools/protect.sh $(RLIB)

fuzz-kernel: setup-reliability
	bash tools/fuzz-kernel.sh $(FUZZ_SECONDS)

fuzz-counting: setup-reliability
	bash tools/fuzz-counting.sh $(FUZZ_SECONDS)

interrupt: install
	Rscript --vanilla tools/interrupt.R $(RLIB)
	Rscript --vanilla tools/interrupt.R $(RLIB) --counting

.PHONY: cross
cross: setup
	bash tools/cross-compile.sh

# One after the other, whatever -j says: each builds into build/, and a
# timing line per check shows where CI's time goes.
RELIABILITY := sanitize protect fuzz-kernel fuzz-counting interrupt valgrind
reliability:
	@for t in $(RELIABILITY); do \
	  start=$$(date +%s); \
	  $(MAKE) --no-print-directory $$t || exit 1; \
	  echo "== make $$t: $$(( $$(date +%s) - start )) s"; \
	done
