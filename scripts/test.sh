#!/usr/bin/env bash
# Installs, builds and runs the whole test suite: the Python tests once against
# the installed package; then the native unit tests (tests/native, through CTest)
# and the Python tests again against a build with AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
cd "$ROOT"

# The installed package must be the one under test, not the source tree.
phase "Python tests against the installed package (a few minutes)"
( cd tests && "$VPY" -m pytest -q -p no:cacheprovider . )

if [ "${TOVRIN_SKIP_SANITIZERS:-0}" != 1 ]; then
  phase "Sanitizer build: the library, the extension and the native tests with AddressSanitizer and UndefinedBehaviorSanitizer in build-sanitize (about 7 minutes on 8 cores the first time)"
  quietly sanitize-configure.log cmake -S . -B build-sanitize -G Ninja -DTOVRIN_SANITIZE=ON -DTOVRIN_BUILD_TESTS=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython_EXECUTABLE="$VPY" -Dpybind11_DIR="$("$VPY" -m pybind11 --cmakedir)"
  building sanitize-build.log cmake --build build-sanitize
  # The native tests carry the sanitizer runtimes themselves, leak checks included.
  phase "Native tests under the sanitizers"
  ( cd build-sanitize && \
    ASAN_OPTIONS="halt_on_error=1:abort_on_error=1" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    ctest --output-on-failure --no-tests=error )
  # The interpreter is not instrumented, so the sanitizer runtimes are preloaded
  # into it; leaks of the interpreter itself are not ours to report. An
  # allocation too large to make returns null, as it does without the
  # sanitizer, so NumPy raises the MemoryError the tests expect.
  phase "Python tests under the sanitizers (several minutes)"
  ASAN_RT="$(gcc -print-file-name=libasan.so)"
  UBSAN_RT="$(gcc -print-file-name=libubsan.so)"
  ( cd tests && \
    LD_PRELOAD="$ASAN_RT:$UBSAN_RT" \
    ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:halt_on_error=1:abort_on_error=1" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    PYTHONPATH="$ROOT/build-sanitize:$ROOT/python" \
    TOVRIN_SANITIZED=1 \
    "$VPY" -m pytest -q -p no:cacheprovider . )
else
  # The native tests run all the same, from a plain build of the library and the tests.
  phase "Native test build in build-native (about a minute on 8 cores the first time)"
  quietly native-configure.log cmake -S . -B build-native -G Ninja -DTOVRIN_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=Release \
    -DPython_EXECUTABLE="$VPY" -Dpybind11_DIR="$("$VPY" -m pybind11 --cmakedir)"
  building native-build.log cmake --build build-native --target tovrin_native_tests
  phase "Native tests"
  ( cd build-native && ctest --output-on-failure --no-tests=error )
fi
phase "All tests passed"
