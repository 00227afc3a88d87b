#!/usr/bin/env bash
# The installed tree as a library's user meets it. Installs the build into a
# temporary DESTDIR and checks what is there (libraries with SONAME and
# development links, header, b64tool, catalogue, pkg-config files, CMake
# package); builds examples/enroll.c against that tree alone, with
# `pkg-config --cflags --libs` and with find_package(THKQ); runs both against
# the test CA on 127.0.0.1; and has the installed library look up a text in
# its catalogue. (The Debian package: package_test.sh.)
#
# The programs run in a private mount namespace with the DESTDIR tree
# mounted over the prefix, so the library finds its catalogue at the path
# fixed when it was built, as after a real installation. Where no namespace
# can be made (or the prefix folder does not exist) ORMSINSTALL points at
# the installed data instead, and a line says so.
set -euo pipefail

preload=
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2 ;;
    --source) root=$2 ;;
    --prefix) prefix=$2 ;;
    --libdir) libdir=$2 ;;
    --includedir) includedir=$2 ;;
    --bindir) bindir=$2 ;;
    --mandir) mandir=$2 ;;
    --catalogue) catalogue=$2 ;;
    --testca) testca=$2 ;;
    --fixtures) fixtures=$2 ;;
    --cc) cc=$2 ;;
    --preload) preload=$2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done

# shellcheck source-path=SCRIPTDIR source=checks.sh
. "$(dirname "$0")/checks.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/thkq-install.XXXXXX")
ca_pid=
cleanup() {
  if [ -n "$ca_pid" ]; then
    kill "$ca_pid" 2>/dev/null || true
    wait "$ca_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

dest=$work/dest
echo "== cmake --install into $dest"
DESTDIR=$dest cmake --install "$build" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"
  exit 1
}

echo "== the installed files"
for kind in sw hw; do
  lib=lib${kind}kqsign
  check "$lib.so.1.0.0 installed" test -f "$dest$libdir/$lib.so.1.0.0"
  check "$lib.so.1 -> $lib.so.1.0.0" test "$(readlink "$dest$libdir/$lib.so.1")" = "$lib.so.1.0.0"
  check "$lib.so -> $lib.so.1" test "$(readlink "$dest$libdir/$lib.so")" = "$lib.so.1"
  soname=$(readelf -d "$dest$libdir/$lib.so.1.0.0" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  check "$lib SONAME $lib.so.1 (is: $soname)" test "$soname" = "$lib.so.1"
  # Where the library looks for its catalogue when ORMSINSTALL is unset.
  check "$lib looks for the catalogue at $catalogue" grep -qaF "$catalogue" \
    "$dest$libdir/$lib.so.1.0.0"
  check "$kind pkg-config file" test -f "$dest$libdir/pkgconfig/${kind}kqsign.pc"
done
check "thkq.h installed as in the source" cmp -s "$root/include/thkq.h" "$dest$includedir/thkq.h"
check "b64tool decodes" test "$(printf 'aW5zdGFsbGVk' | "$dest$bindir/b64tool")" = installed
check "b64tool manual page" gzip -t "$dest$mandir/man1/b64tool.1.gz"
check "catalogue at $catalogue" test -s "$dest$catalogue"
check "CMake package" test -f "$dest$libdir/cmake/THKQ/THKQConfig.cmake"

echo "== enroll.c built with pkg-config"
# Ours from the DESTDIR tree (a sysroot to pkg-config), libcrypto from the
# machine.
ours() { PKG_CONFIG_PATH=$dest$libdir/pkgconfig PKG_CONFIG_SYSROOT_DIR=$dest pkg-config "$@"; }
crypto=$(pkg-config --cflags --libs libcrypto)
for kind in sw hw; do
  flags=$(ours --cflags --libs ${kind}kqsign)
  echo "   pkg-config --cflags --libs ${kind}kqsign: $flags"
  # shellcheck disable=SC2086 # the flags are words
  check "enroll built with pkg-config against lib${kind}kqsign" "$cc" -Wall -Wextra -Werror \
    "$root/examples/enroll.c" $flags $crypto -o "$work/enroll-$kind"
done
# shellcheck disable=SC2046
check "catprobe built with pkg-config" "$cc" -Wall -Werror "$root/tests/install/catprobe.c" \
  $(ours --cflags --libs swkqsign) -ldl -o "$work/catprobe"

echo "== enroll.c built with find_package(THKQ)"
if cmake -S "$root/tests/install/findpkg" -B "$work/user" -G Ninja \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$dest$prefix" \
  -DENROLL_SOURCE="$root/examples/enroll.c" >"$work/user.log" 2>&1 &&
  cmake --build "$work/user" >>"$work/user.log" 2>&1; then
  pass "enroll and enroll_hsm built with find_package(THKQ)"
else
  cat "$work/user.log"
  fail "enroll and enroll_hsm built with find_package(THKQ)"
fi

# Runs a program against the installed tree (see the top of this file).
mounted=no
if [ -d "$prefix" ] && unshare -m --propagation private true 2>/dev/null; then
  mounted=yes
else
  echo "note: no private mount namespace (or no folder $prefix): ORMSINSTALL points at the" \
    "installed data instead of the built-in path"
fi
installed() {
  local env=(env -u ORMSINSTALL LD_LIBRARY_PATH="$libdir")
  [ -n "$preload" ] && env+=(LD_PRELOAD="$preload")
  if [ $mounted = yes ]; then
    unshare -m --propagation private bash -c 'mount --bind "$1" "$2" && shift 2 && exec "$@"' \
      bind "$dest$prefix" "$prefix" "${env[@]}" "$@"
  else
    "${env[@]}" LD_LIBRARY_PATH="$dest$libdir" ORMSINSTALL="$(dirname "$(dirname "$dest$catalogue")")" "$@"
  fi
}

echo "== against the test CA"
conf=$work/ra.conf
cat >"$conf" <<CONF
certfile $fixtures/ra.cert.der
encCert $fixtures/admin.cert.der
caCert $fixtures/ca.cert.der
rootCert $fixtures/root.cert.der
keyfile $fixtures/ra.key.p8.der
password $(cat "$fixtures/ra.key.pass")
CONF
chmod 600 "$conf"
"$testca" --ca-cert "$fixtures/ca.cert.pem" --ca-key "$fixtures/ca.key.pem" \
  --admin-cert "$fixtures/admin.cert.pem" --admin-key "$fixtures/admin.key.pem" \
  --ra-cert "$fixtures/ra.cert.pem" --port 0 --max-requests 4 --time-limit 120 \
  >"$work/testca.port" 2>"$work/testca.log" &
ca_pid=$!
for _ in $(seq 100); do
  [ -s "$work/testca.port" ] && break
  sleep 0.1
done
port=$(head -1 "$work/testca.port")
[ -n "$port" ] || { echo "the test CA did not start:"; cat "$work/testca.log"; exit 1; }
url=http://127.0.0.1:$port/cgi-bin/crs

for way in pkg-config:"$work/enroll-sw" find_package:"$work/user/enroll"; do
  prog=${way#*:}
  name="Installed by ${way%%:*}"
  [ -x "$prog" ] || continue
  if installed env ENROLL_LOG="$work/enroll.log" "$prog" "$conf" "$url" "$name" \
    >"$work/enroll.out" 2>&1 &&
    grep -q "^answer *Response_Success" "$work/enroll.out" &&
    grep -q "^subject .*$name" "$work/enroll.out"; then
    pass "enroll built with ${way%%:*} enrolled a key at the test CA"
  else
    cat "$work/enroll.out" "$work/enroll.log" 2>/dev/null || true
    fail "enroll built with ${way%%:*} enrolled a key at the test CA"
  fi
done

echo "== the installed library's catalogue"
if [ -x "$work/catprobe" ]; then
  key=$(openssl pkey -in "$fixtures/ee-valid.key.pem" -pubout -outform DER | base64 -w0)
  installed "$work/catprobe" "$conf" "$key" "$work/probe.log" >"$work/probe.out" 2>&1 ||
    { cat "$work/probe.out"; fail "catprobe signed a request"; }
  sed 's/^/   /' "$work/probe.log"
  if [ $mounted = yes ]; then
    check "catalogue opened at $catalogue" grep -qxF "catalogue $catalogue opened" "$work/probe.log"
  else
    check "catalogue opened through ORMSINSTALL" grep -q "^catalogue .* opened$" "$work/probe.log"
  fi
  # Every text read must be the catalogue's own for that set and message.
  read_texts=$(grep -c '^text ' "$work/probe.log" || true)
  check "texts read from the catalogue ($read_texts)" test "$read_texts" -gt 0
  while read -r _ set message text; do
    want=$(awk -v set="$set" -v msg="$message" '
      /^\$set / { s = $2 } s == set && $1 == msg { sub(/^[0-9]+ /, ""); print; exit }' \
      "$root/common/errmsg.msg")
    check "set $set message $message is \"$want\"" test -n "$want" -a "$text" = "$want"
  done < <(grep '^text ' "$work/probe.log")
fi

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
