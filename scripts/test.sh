#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the plain build, the
# same suite under AddressSanitizer and UndefinedBehaviorSanitizer, the
# threaded tests under ThreadSanitizer, the Windows build with its tests
# under Wine, and each fuzz target for a short run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
jobs=$(nproc)

# Every ctest run's output is also kept here, for the closing count.
resumo=$(mktemp)
trap 'rm -f "$resumo"' EXIT

echo "== plain build"
bash scripts/build.sh build
(cd build && ctest --output-on-failure -j "$jobs") | tee -a "$resumo"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
bash scripts/build.sh build-asan -DSENTROVA_SANITIZE=ON -DSENTROVA_BENCH=OFF
# intercept_tls_get_addr=0: this compiler's sanitizer runtime takes some
# dynamic TLS blocks (the Firebird client library's, loaded at run time)
# for an old glibc layout and reads a bogus range from them, which crashed
# LeakSanitizer's exit-time tracer ("Tracer caught signal 11") now and then,
# and always again for the same allocation layout.
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure -j "$jobs") | tee -a "$resumo"

# Tests where threads meet carry a GoogleTest suite name ending in "Threads"
# (ctest names them "<Suite>Threads.<Test>"); only those run under TSan.
echo "== ThreadSanitizer (suites named *Threads)"
bash scripts/build.sh build-tsan -DSENTROVA_TSAN=ON -DSENTROVA_BENCH=OFF
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp" \
   ctest --output-on-failure -j "$jobs" -R 'Threads\.') | tee -a "$resumo"

echo "== Windows build (MinGW-w64), its tests under Wine"
bash scripts/windows.sh test | tee -a "$resumo"

echo "== fuzz targets (20 s each)"
CC=clang CXX=clang++ cmake -S "$root" -B build-fuzz -G Ninja -DSENTROVA_FUZZ=ON \
  -DSENTROVA_TESTS=OFF -DSENTROVA_BENCH=OFF >/dev/null
cmake --build build-fuzz --parallel "$jobs" --target sentrova_fuzz
for alvo in build-fuzz/fuzz/*; do
  nome=$(basename "$alvo")
  echo "-- $nome"
  if ! (cd build-fuzz && "./fuzz/$nome" -max_total_time=20 >"fuzz-$nome.log" 2>&1); then
    cat "build-fuzz/fuzz-$nome.log"
    exit 1
  fi
  tail -n 1 "build-fuzz/fuzz-$nome.log"
done

# One closing line over every run above.
awk '/tests passed, [0-9]+ tests failed out of/ { total += $NF; falhas += $4 }
     END { printf "Tests: %d passed, %d failed\n", total - falhas, falhas }' "$resumo"
