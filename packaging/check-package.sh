#!/usr/bin/env bash
# Builds the Debian package from a build tree and checks it: its file list, its control fields and
# dependencies, what it installs (desktop entry, metainfo, icons, man page) through the desktop's
# own validators, and that the installed program answers.
#   check-package.sh <build-dir>
set -euo pipefail
build="$(cd "$1" && pwd)"
id=org.quillbox.Quillbox
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "check-package: $*" >&2
  exit 1
}

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log" >&2
  fail "cpack failed"
}
debs=("$work"/out/quillbox_*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one quillbox_*.deb, found: ${debs[*]}"
deb="${debs[0]}"
echo "package: $(basename "$deb")"

# The files, and nothing else.
expected="$work/expected" actual="$work/actual"
{
  echo ./usr/bin/quillbox
  echo ./usr/share/applications/$id.desktop
  echo ./usr/share/metainfo/$id.metainfo.xml
  echo ./usr/share/icons/hicolor/scalable/apps/$id.svg
  for size in 16 22 24 32 48 64 128 256; do
    echo ./usr/share/icons/hicolor/${size}x${size}/apps/$id.png
  done
  echo ./usr/share/man/man1/quillbox.1.gz
} | sort >"$expected"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort >"$actual"
diff -u "$expected" "$actual" || fail "the package's file list differs from the expected one"

# Control fields: the name the install command uses, the version from the build, and the
# libraries and packages the program needs.
[ "$(dpkg-deb -f "$deb" Package)" = quillbox ] || fail "package name"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version), build $version"
depends="$(dpkg-deb -f "$deb" Depends)"
for need in libqt6widgets6 libqt6gui6 libqt6core6 libqt6network6 libqt6printsupport6 libqt6svg6 libsqlite3-0 \
  fonts-liberation2; do
  grep -Eq "(^|, )$need( |,|$)" <<<"$depends" || fail "Depends lacks $need: $depends"
done
grep -q xdg-utils <<<"$(dpkg-deb -f "$deb" Recommends)" || fail "Recommends lacks xdg-utils"
[ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "no description"
# Every dependency can be met from the packages this system knows of.
if command -v apt-get >/dev/null; then
  apt-get install -s -q "$deb" >"$work/apt.log" 2>&1 || {
    cat "$work/apt.log" >&2
    fail "apt-get cannot resolve the package's dependencies"
  }
fi

# What it installs, as a desktop reads it.
root="$work/root"
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/$id.desktop"
grep -q '^Exec=quillbox --user-database$' "$root/usr/share/applications/$id.desktop" ||
  fail "the desktop entry does not start the program on the user's data folder"
appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml"
# The metainfo's launchable and icon are where it says.
appstreamcli validate-tree --no-net "$root"
# Each PNG is a PNG of its folder's size (width and height from its header).
for size in 16 22 24 32 48 64 128 256; do
  png="$root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png"
  [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$png is not a PNG"
  dims="$(od -An -tu1 -j16 -N8 "$png" | tr -s ' ' | sed 's/^ //')"
  read -r w1 w2 w3 w4 h1 h2 h3 h4 <<<"$dims"
  w=$(((w1 << 24) | (w2 << 16) | (w3 << 8) | w4)) h=$(((h1 << 24) | (h2 << 16) | (h3 << 8) | h4))
  [ "$w" -eq "$size" ] && [ "$h" -eq "$size" ] || fail "$png is ${w}x$h"
done
gzip -t "$root/usr/share/man/man1/quillbox.1.gz" || fail "man page"
grep -qF -- '\-\-user\-database' <(zcat "$root/usr/share/man/man1/quillbox.1.gz") || fail "man page lacks --user-database"

# cmake --install puts the same files under any prefix.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
(cd "$work/prefix" && find . -type f | sed 's|^\./|./usr/|' | sort) >"$work/installed"
diff -u "$expected" "$work/installed" || fail "cmake --install differs from the package"

# The installed program answers from where it was installed, without a display.
out="$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/quillbox" --version)"
[ "$out" = "quillbox $version" ] || fail "--version said: $out"
"$root/usr/bin/quillbox" --help | grep -q -- '--database-dir' || fail "--help"
echo "package ok"
