# Two commands do everything on a fresh machine:
#   make test   installs what is missing, builds, and runs the whole suite
#   make demo   installs what is missing, builds, and imports the demo phone
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: test demo build deps asan tsan win32 fuzz bench clean

# Each target installs only the packages it needs (see .ci/deps).
deps:
	@bash .ci/deps posix

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

test: build
	ctest --preset default -j $(JOBS)

asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

win32:
	@bash .ci/deps posix win32
	cmake --preset win32
	cmake --build --preset win32 -j $(JOBS)
	ctest --preset win32 -j $(JOBS)

fuzz:
	@bash .ci/deps posix fuzz
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)

# Every benchmark target row with its ratio and verdict (bench/targets.py), then
# the module's own breakdowns. rsync and gphoto2, the tools compared with, are
# installed first when missing. BENCH_FLAGS=--quick for a smoke run.
bench:
	@bash .ci/deps posix bench
	@missing=""; for p in rsync gphoto2; do [ "$$(dpkg-query -W -f='$${Status}' $$p 2>/dev/null)" = "install ok installed" ] || missing="$$missing $$p"; done; \
	  if [ -n "$$missing" ]; then s=""; [ "$$(id -u)" -eq 0 ] || s=sudo; echo "installing:$$missing"; \
	  $$s apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$s apt-get install -y -qq $$missing; fi
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	python3 bench/targets.py --bin build/bench/bin $(BENCH_FLAGS)
	build/bench/bin/bench_phone_copy $(if $(findstring --quick,$(BENCH_FLAGS)),--quick)
	build/bench/bin/bench_media_walk $(if $(findstring --quick,$(BENCH_FLAGS)),10000)
	build/bench/bin/bench_folder_list
	build/bench/bin/bench_capability_memory
	python3 bench/fxhost_info_profile.py --bin build/bench/bin
	python3 bench/fxhost_report.py --bin build/bench/bin

# The build speaks one line here; its output is shown only when it fails.
demo: deps
	@bash scripts/quiet-build.sh default $(JOBS)
	@bash scripts/demo.sh

clean:
	rm -rf build
