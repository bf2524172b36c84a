#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the plain build, the
# same suite under AddressSanitizer and UndefinedBehaviorSanitizer, the
# threaded tests under ThreadSanitizer, the Windows build with its tests
# under Wine, and each fuzz target for a short run.
#
# Every step runs, whatever an earlier one did. The last line counts every
# test that ran: "Tests: N passed, N failed". A step that failed without a
# failing test to show for it (a build that broke, a run that died) counts as
# one failed test, and so does a fuzz target that found something. The exit
# status is non-zero when anything failed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
saida=$(mktemp)
trap 'rm -f "$saida"' EXIT

passaram=0
falharam=0
falhos=()

# conta NAME PASSED FAILED: adds to the closing count.
conta() {
  passaram=$((passaram + $2))
  falharam=$((falharam + $3))
  [ "$3" -eq 0 ] || falhos+=("$1")
}

# passo NAME COMMAND...: runs one step, shown as it runs, and counts the
# tests of its ctest summary line.
passo() {
  local nome=$1; shift
  echo "== $nome"
  "$@" 2>&1 | tee "$saida"
  local rc=${PIPESTATUS[0]} p f
  read -r p f < <(awk '/tests passed, [0-9]+ tests failed out of/ { p = $NF - $4; f = $4 }
                      END { print p + 0, f + 0 }' "$saida")
  [ "$rc" -ne 0 ] && [ "$f" -eq 0 ] && f=1
  [ "$rc" -ne 0 ] && echo "-- $nome failed (exit status $rc)"
  conta "$nome" "$p" "$f"
}

plain() {
  bash scripts/build.sh build && (cd build && ctest --output-on-failure -j "$jobs")
}

# intercept_tls_get_addr=0: this compiler's sanitizer runtime takes some
# dynamic TLS blocks (the Firebird client library's, loaded at run time)
# for an old glibc layout and reads a bogus range from them, which crashed
# LeakSanitizer's exit-time tracer ("Tracer caught signal 11") now and then,
# and always again for the same allocation layout.
asan() {
  bash scripts/build.sh build-asan -DSENTROVA_SANITIZE=ON -DSENTROVA_BENCH=OFF &&
    (cd build-asan && ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1 \
       ctest --output-on-failure -j "$jobs")
}

# Tests where threads meet carry a GoogleTest suite name ending in "Threads"
# (ctest names them "<Suite>Threads.<Test>"); only those run under TSan.
tsan() {
  bash scripts/build.sh build-tsan -DSENTROVA_TSAN=ON -DSENTROVA_BENCH=OFF &&
    (cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp" \
       ctest --output-on-failure -j "$jobs" -R 'Threads\.')
}

fuzz_build() {
  rm -rf build-fuzz/fuzz
  CC=clang CXX=clang++ cmake -S "$root" -B build-fuzz -G Ninja -DSENTROVA_FUZZ=ON \
    -DSENTROVA_TESTS=OFF -DSENTROVA_BENCH=OFF >/dev/null &&
    cmake --build build-fuzz --parallel "$jobs" --target sentrova_fuzz
}

passo "set-up" bash scripts/setup.sh
passo "plain build" plain
passo "AddressSanitizer + UndefinedBehaviorSanitizer" asan
passo "ThreadSanitizer (suites named *Threads)" tsan
passo "Windows build (MinGW-w64), its tests under Wine" bash scripts/windows.sh test
passo "fuzz targets: build" fuzz_build

echo "== fuzz targets (20 s each)"
for alvo in build-fuzz/fuzz/*; do
  [ -x "$alvo" ] || continue
  nome=$(basename "$alvo")
  if (cd build-fuzz && "./fuzz/$nome" -max_total_time=20 >"fuzz-$nome.log" 2>&1); then
    echo "-- $nome: $(tail -n 1 "build-fuzz/fuzz-$nome.log")"
    conta "fuzz target $nome" 1 0
  else
    cat "build-fuzz/fuzz-$nome.log"
    echo "-- $nome failed"
    conta "fuzz target $nome" 0 1
  fi
done

[ ${#falhos[@]} -eq 0 ] || printf 'Failed: %s\n' "${falhos[@]}"
echo "Tests: $passaram passed, $falharam failed"
[ "$falharam" -eq 0 ]
