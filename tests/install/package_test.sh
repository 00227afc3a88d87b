#!/usr/bin/env bash
# The Debian package as README.md makes it: a tree of its own configured for
# /usr (kept between runs, so a rerun only builds what changed), then
# `cpack -G DEB`. Checks that cpack refuses a tree configured for another
# prefix; what the package holds (under /usr only, libraries in the
# multiarch folder, stripped, looking for the catalogue where the package
# puts it); that its data lists no folder but its own; its control files
# (shlibs, the ldconfig trigger, no ldconfig calls, the preinst); copyright
# file and changelog; installs and removes it with dpkg in a private root,
# where folders that were there before, empty and listed by no package,
# must survive the removal; and runs lintian (no error allowed; a missing
# lintian fails with CI=true).
#
#   package_test.sh --source DIR --build DIR --tree DIR --prefix PREFIX
#                   --version X.Y.Z [-- cmake options of the tree...]
set -euo pipefail

while [ $# -gt 0 ]; do
  case $1 in
    --source) root=$2 ;;
    --build) build=$2 ;;
    --tree) tree=$2 ;;
    --prefix) build_prefix=$2 ;;
    --version) version=$2 ;;
    --) shift; break ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
tree_options=("$@")

# shellcheck source-path=SCRIPTDIR source=checks.sh
. "$(dirname "$0")/checks.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/thkq-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
run() {  # run <log name> <command...>: output shown only on failure
  local log=$work/$1.log
  shift
  "$@" >"$log" 2>&1 || { cat "$log"; return 1; }
}

if [ "$build_prefix" != /usr ]; then
  echo "== cpack -G DEB in $build (configured for $build_prefix)"
  if (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/refused") \
    >"$work/refused.log" 2>&1; then
    fail "cpack refused a tree configured for $build_prefix"
  else
    check "cpack refused a tree configured for $build_prefix, naming -DCMAKE_INSTALL_PREFIX=/usr" \
      grep -q -- "-DCMAKE_INSTALL_PREFIX=/usr" "$work/refused.log"
  fi
  check "no package from that tree" test -z "$(find "$work/refused" -name '*.deb' 2>/dev/null)"
fi

echo "== a tree configured for /usr: $tree"
run configure cmake -S "$root" -B "$tree" -DCMAKE_INSTALL_PREFIX=/usr -DTHKQ_TESTS=OFF \
  -DTHKQ_BENCH=OFF -DTHKQ_WINDOWS=OFF -DTHKQ_SANITIZE=OFF -DTHKQ_FUZZ=OFF "${tree_options[@]}"
run build cmake --build "$tree"
run cpack bash -c 'cd "$1" && cpack -G DEB --config "$2/CPackConfig.cmake" -B "$1/pkg"' \
  cpack "$work" "$tree"

arch=$(dpkg --print-architecture)
pkgversion=$version-1
deb=$work/pkg/thkq_${pkgversion}_$arch.deb
if [ ! -f "$deb" ]; then
  fail "package thkq_${pkgversion}_$arch.deb made (there: $(ls "$work/pkg"))"
  echo "$failures failure(s)"
  exit 1
fi
libdir=/usr/$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$tree/CMakeCache.txt")
check "libraries in the multiarch folder (libdir $libdir)" \
  test "$libdir" = "/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)"

echo "== control fields"
field() { dpkg-deb -f "$deb" "$1"; }
check "Package thkq" test "$(field Package)" = thkq
check "Version $pkgversion (is: $(field Version))" test "$(field Version)" = "$pkgversion"
check "Architecture $arch (is: $(field Architecture))" test "$(field Architecture)" = "$arch"
maintainer=$(field Maintainer)
host=${maintainer##*@}
host=${host%>}
check "Maintainer $maintainer has a mail host with a domain" \
  bash -c '[[ $1 == *.*[a-z] && $1 != *localhost* && $1 != *localdomain* ]]' host "$host"
description=$(field Description)
check "Description has a synopsis and an extended part" \
  test -n "$(head -1 <<<"$description")" -a "$(sed -n '2,$p' <<<"$description" | wc -w)" -gt 20
depends=$(field Depends)
check "Depends on libssl3 and libc6 (Depends: $depends)" \
  bash -c '[[ $1 == *libssl3* && $1 == *libc6* ]]' depends "$depends"

echo "== files and folders"
# Type letter and path of each entry of the data.
dpkg-deb -c "$deb" | awk '{ print substr($1, 1, 1), $6 }' >"$work/entries"
sed 's/^/   /' "$work/entries"
own_folders=(/usr/share/thkq /usr/share/doc/thkq "$libdir/cmake/THKQ")
own() {
  local path=${1%/}
  path=${path#.}
  for dir in "${own_folders[@]}"; do
    [[ $path == "$dir" || $path == "$dir"/* ]] && return 0
  done
  return 1
}
outside=$(awk '$2 !~ /^\.\/usr\// || $2 ~ /^\.\/usr\/local\//' "$work/entries")
check "everything under /usr, nothing under /usr/local" test -z "$outside"
not_own=""
while read -r type path; do
  if [ "$type" = d ] && ! own "$path"; then not_own+="$path "; fi
done <"$work/entries"
check "the package lists as its own no folder but its own (others: ${not_own:-none})" \
  test -z "$not_own"
for dir in "${own_folders[@]}"; do
  check "own folder $dir listed" grep -qxF "d .$dir/" "$work/entries"
done
catalogue=/usr/share/thkq/locale/errmsg.cat
for f in "$libdir/libswkqsign.so.1.0.0" "$libdir/libhwkqsign.so.1.0.0" "$libdir/libswkqsign.so.1" \
  "$libdir/libswkqsign.so" "$libdir/libhwkqsign.so.1" "$libdir/libhwkqsign.so" \
  /usr/include/thkq.h /usr/bin/b64tool "$catalogue" "$libdir/pkgconfig/swkqsign.pc" \
  "$libdir/pkgconfig/hwkqsign.pc" "$libdir/cmake/THKQ/THKQConfig.cmake" \
  /usr/share/man/man1/b64tool.1.gz /usr/share/doc/thkq/copyright \
  /usr/share/doc/thkq/changelog.Debian.gz; do
  check "package holds $f" grep -qxF -e "- .$f" -e "l .$f" "$work/entries"
done

x=$work/x
dpkg-deb -x "$deb" "$x"
for elf in "$libdir/libswkqsign.so.1.0.0" "$libdir/libhwkqsign.so.1.0.0" /usr/bin/b64tool; do
  sections=$(readelf -SW "$x$elf" | { grep -oE ' \.(symtab|debug_[a-z_]+)' || true; } | tr -d ' ' |
    tr '\n' ' ')
  check "$elf stripped (left: ${sections:-nothing})" test -z "$sections"
done
for lib in libswkqsign libhwkqsign; do
  check "$lib looks for the catalogue at $catalogue" grep -qaF "$catalogue" "$x$libdir/$lib.so.1.0.0"
done
for pc in swkqsign hwkqsign; do
  check "$pc.pc: prefix /usr, libdir $libdir" bash -c \
    'grep -qx "prefix=/usr" "$1" && grep -qxF "libdir=\${prefix}${2#/usr}" "$1"' pc \
    "$x$libdir/pkgconfig/$pc.pc" "$libdir"
done

echo "== copyright and changelog"
doc=$x/usr/share/doc/thkq
check "copyright in the machine-readable format" bash -c \
  'head -1 "$1" | grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" &&
   grep -q "^Files: " "$1" && grep -q "^Copyright: " "$1" && grep -q "^License: " "$1"' \
  copyright "$doc/copyright"
# gzip -9n: no file name (flag 0x08) and no time stamp in the header.
header=$(od -An -tx1 -N10 "$doc/changelog.Debian.gz" | tr -d ' \n')
check "changelog.Debian.gz made with gzip -9n (header $header)" \
  bash -c '[[ $1 == 1f8b08* ]] && (( (0x${1:6:2} & 0x08) == 0 )) && [[ ${1:8:8} == 00000000 ]]' \
  header "$header"
gzip -dc "$doc/changelog.Debian.gz" >"$work/changelog"
check "changelog's latest entry is $pkgversion" \
  test "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$pkgversion"
check "changelog's latest entry is by the maintainer" \
  test "$(dpkg-parsechangelog -l "$work/changelog" -S Maintainer)" = "$maintainer"

echo "== control files"
ctl=$work/control
dpkg-deb -e "$deb" "$ctl"
for lib in swkqsign hwkqsign; do
  check "shlibs: lib$lib 1 thkq (>= $pkgversion)" grep -qxF "lib$lib 1 thkq (>= $pkgversion)" "$ctl/shlibs"
done
check "triggers: activate-noawait ldconfig" grep -qx "activate-noawait ldconfig" "$ctl/triggers"
check "no maintainer script calls ldconfig" bash -c '! grep -qs ldconfig "$@"' scripts \
  "$ctl/preinst" "$ctl/postinst" "$ctl/prerm" "$ctl/postrm"
check "preinst is an executable shell script" bash -c 'test -x "$1" && sh -n "$1"' preinst "$ctl/preinst"

echo "== dpkg -i and -r in a private root"
# Folders the package's files go in, already there, empty and listed by no
# package (as /usr/local/include was), and one it has nothing to do with.
# The others the package's files need (/usr/bin ...) are missing: its
# preinst makes them.
proot=$work/root
admin=$proot/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers" "$proot/usr/include" \
  "$proot$libdir/pkgconfig" "$proot/usr/share/doc" "$proot/usr/local/include"
touch "$admin/status" "$admin/available"
(cd "$proot" && find . -type d | sort) >"$work/before"
dpkg_root() {
  dpkg --root="$proot" --force-script-chrootless --force-depends --force-not-root \
    --log="$work/dpkg.log" "$@"
}
if run dpkg-install dpkg_root -i "$deb"; then
  pass "dpkg -i"
  check "installed: $libdir/libswkqsign.so.1" test -L "$proot$libdir/libswkqsign.so.1"
  check "installed: $catalogue" test -s "$proot$catalogue"
  dpkg_root -L thkq | sort >"$work/owned"
  shared=$(comm -12 "$work/owned" <(sed 's/^\.//' "$work/before") | tr '\n' ' ')
  check "dpkg lists none of the folders that were there as the package's (listed: ${shared:-none})" \
    test -z "$shared"
  if run dpkg-remove dpkg_root -r thkq; then
    pass "dpkg -r"
    (cd "$proot" && find . -type d | sort) >"$work/after"
    gone=$(comm -23 "$work/before" "$work/after" | tr '\n' ' ')
    check "every folder that was there before is still there (gone: ${gone:-none})" test -z "$gone"
    left=$(cd "$proot" && find . ! -type d ! -path './var/*' | tr '\n' ' ')
    check "no file of the package left (left: ${left:-none})" test -z "$left"
    for dir in "${own_folders[@]}"; do
      check "own folder $dir removed" test ! -e "$proot$dir"
    done
  else
    fail "dpkg -r"
  fi
else
  fail "dpkg -i"
fi

echo "== lintian"
if command -v lintian >/dev/null; then
  status=0
  lintian "$deb" >"$work/lintian.out" 2>&1 || status=$?
  sed 's/^/   /' "$work/lintian.out"
  errors=$(grep -c '^E:' "$work/lintian.out" || true)
  check "lintian: no error (errors: $errors, exit status $status)" test "$errors" -eq 0 -a "$status" -eq 0
elif [ "${CI:-}" = true ]; then
  fail "lintian is not installed (scripts/setup installs it)"
else
  echo "note: lintian is not installed: not run"
fi

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
