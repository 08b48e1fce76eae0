# Two commands do everything on a fresh machine:
#   make test   installs what is missing, builds, and runs the whole suite
#   make demo   installs what is missing, builds, and imports the demo phone
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: test demo build deps asan tsan win32 fuzz bench clean

deps:
	@bash .ci/deps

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

win32: deps
	cmake --preset win32
	cmake --build --preset win32 -j $(JOBS)
	ctest --preset win32 -j $(JOBS)

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)

# Every benchmark, each printing its ratios; gphoto2 is installed first when missing.
bench: deps
	@dpkg -s gphoto2 >/dev/null 2>&1 || { s=""; [ "$$(id -u)" -eq 0 ] || s=sudo; \
	  echo "installing: gphoto2"; $$s apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$s apt-get install -y -qq gphoto2; }
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	build/bench/bin/bench_request_roundtrip
	build/bench/bin/bench_media_walk
	build/bench/bin/bench_phone_copy
	python3 bench/fxhost_import.py --bin build/bench/bin
	python3 bench/fxhost_move.py --bin build/bench/bin

demo: build
	@bash scripts/demo.sh

clean:
	rm -rf build
