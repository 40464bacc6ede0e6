#!/usr/bin/env bash
# The CPython minors that this machine's Debian release does not ship (3.14,
# 3.15) come from a root of Debian's testing release, made by debootstrap from
# Debian's archive and kept under build/ (reused while its stamp is there).
#
#   tools/testing_root.sh make            make the root when missing
#   tools/testing_root.sh run CMD ARG...  run CMD inside it, in the checkout
#
# `run` works in a mount namespace of its own: the checkout (at the same path
# as outside), /proc and /dev are mounted there for the command and
# vanish with it, so nothing stays mounted under build/ and `make clean` never
# reaches the checkout through the root. The command gets a clean environment;
# pip inside trusts what the host's trust store trusts. Both need root.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
ROOT="${TESTING_ROOT:-$here/build/testing-root}"
SUITE="${TESTING_SUITE:-testing}"
MIRROR="${DEBIAN_MIRROR:-http://deb.debian.org/debian}"
# The interpreters with their headers and venv, and GCC 12: the root's newest
# GCC makes a module whose libstdc++ symbol versions no older manylinux tag
# allows, GCC 12 one that repairs to the tag of the other minors' wheels.
PACKAGES=python3.14-dev,python3.14-venv,python3.15-dev,python3.15-venv,g++-12,ca-certificates
STAMP="$ROOT/.duzer-root-stamp"

need_root() {
    if [ "$(id -u)" != 0 ]; then
        echo "testing_root.sh: making and entering the Debian testing root needs root" >&2
        exit 1
    fi
}

make_root() {
    [ -e "$STAMP" ] && return 0
    need_root
    if ! command -v debootstrap >/dev/null 2>&1; then
        apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap
    fi
    rm -rf "$ROOT" && mkdir -p "$ROOT"
    debootstrap --variant=minbase --include="$PACKAGES" "$SUITE" "$ROOT" "$MIRROR"
    cp /etc/ssl/certs/ca-certificates.crt "$ROOT/etc/ssl/certs/ca-certificates.crt"
    # The root's apt cache is not needed once it is made.
    rm -rf "$ROOT"/var/cache/apt/archives/*.deb
    touch "$STAMP"
}

run_in_root() {
    need_root
    [ -e "$STAMP" ] || { echo "testing_root.sh: no root at $ROOT (run: $0 make)" >&2; exit 1; }
    local cwd="$PWD"
    # shellcheck disable=SC2016
    exec unshare --mount --propagation private -- sh -c '
        set -e
        root=$1 checkout=$2 cwd=$3; shift 3
        mkdir -p "$root$checkout"
        mount --rbind /dev "$root/dev"
        mount -t proc proc "$root/proc"
        mount --bind "$checkout" "$root$checkout"
        exec chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 \
            PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin CXX=g++-12 \
            PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_DEFAULT_TIMEOUT=180 \
            sh -c "cd \"\$0\" && exec \"\$@\"" "$cwd" "$@"
    ' sh "$ROOT" "$here" "$cwd" "$@"
}

case "${1:-}" in
    make) make_root ;;
    run) shift; run_in_root "$@" ;;
    *) echo "usage: $0 make | run CMD [ARG...]" >&2; exit 2 ;;
esac
