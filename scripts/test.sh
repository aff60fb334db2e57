#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The КАДАНСО authors
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds everything and runs every test: once in a
# plain build, with the Windows build under Wine, and once under
# AddressSanitizer and UndefinedBehaviorSanitizer.
# Needs root, or sudo for apt: the rigs also start their own servers.
set -euo pipefail
top=$(readlink -f "$(dirname "$(readlink -f "$0")")/..")
"$top/scripts/install-deps.sh" "$top/scripts/deps.txt" "$top/tests/deps.txt"
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d /tmp/kadanso-xdg.XXXXXX)}
chmod 700 "$XDG_RUNTIME_DIR"

run_suite() {
    local dir=$1 windows=$2; shift 2
    cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKADANSO_WERROR=ON "$@" >/dev/null
    cmake --build "$dir" -j"$(nproc)"
    # The Windows build, whose tests this suite runs under Wine; it needs
    # this build's icon renderer.
    [ -z "$windows" ] || "$top/scripts/build-windows.sh" "$dir" "$windows"
    # A kind of test left out at configure (its packages missing) is an
    # error, not a pass.
    ctest --test-dir "$dir" --output-on-failure --no-tests=error -j2 -LE e2e
    # Each scenario runs once: it runs again only where its failure coincides
    # with a stall the probe measured on this machine, and then says so.
    ctest --test-dir "$dir" --output-on-failure --no-tests=error -L e2e
}

# Every file says under which licence it is.
(cd "$top" && reuse lint)

run_suite "$top/build-test" "$top/build-windows" -DKADANSO_WINDOWS_BUILD="$top/build-windows"
# The end-to-end runs skip their memory check there: the sanitizers hold
# freed memory back, so the program's RSS grows by design.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 KADANSO_SANITIZED=1 \
    run_suite "$top/build-sanitize" "" -DKADANSO_SANITIZE=ON
