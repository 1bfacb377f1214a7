#!/usr/bin/env bash
# Builds the Debian package from a build tree and checks it: its file list, its control fields and
# dependencies, what it installs (desktop entry, metainfo, icons, man page, copyright, change log)
# through the desktop's own validators and lintian, and that the installed program answers.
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
libdir="$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")"
{
  echo ./usr/bin/quillbox
  echo ./usr/$libdir/quillbox/modules/postgres.so
  echo ./usr/$libdir/quillbox/modules/printing.so
  echo ./usr/$libdir/quillbox/modules/sqlite.so
  echo ./usr/share/applications/$id.desktop
  echo ./usr/share/metainfo/$id.metainfo.xml
  echo ./usr/share/icons/hicolor/scalable/apps/$id.svg
  for size in 16 22 24 32 48 64 128 256; do
    echo ./usr/share/icons/hicolor/${size}x${size}/apps/$id.png
  done
  echo ./usr/share/man/man1/quillbox.1.gz
  echo ./usr/share/doc/quillbox/copyright
  echo ./usr/share/doc/quillbox/changelog.gz
} | sort >"$expected"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort >"$actual"
diff -u "$expected" "$actual" || fail "the package's file list differs from the expected one"

# Control fields: the name the install command uses, the version from the build, and the
# libraries and packages the program needs.
[ "$(dpkg-deb -f "$deb" Package)" = quillbox ] || fail "package name"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version), build $version"
depends="$(dpkg-deb -f "$deb" Depends)"
for need in libqt6widgets6 libqt6gui6 libqt6core6 libqt6printsupport6 libqt6svg6 libsqlite3-0 \
  libpq5 fonts-liberation2; do
  grep -Eq "(^|, )$need( |,|$)" <<<"$depends" || fail "Depends lacks $need: $depends"
done
for want in xdg-utils qt6-wayland; do
  grep -Eq "(^|, )$want( |,|$)" <<<"$(dpkg-deb -f "$deb" Recommends)" || fail "Recommends lacks $want"
done
[ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "no description"
# Every dependency can be met from the packages this system knows of.
if command -v apt-get >/dev/null; then
  apt-get install -s -q "$deb" >"$work/apt.log" 2>&1 || {
    cat "$work/apt.log" >&2
    fail "apt-get cannot resolve the package's dependencies"
  }
fi

# Debian's own checks: what lintian reports is mended (or, where a tag cannot apply, overridden
# with the reason in the package's overrides).
lintian --fail-on error,warning --no-tag-display-limit "$deb" >"$work/lintian.log" 2>&1 || {
  grep -v 'running with root privileges' "$work/lintian.log" >&2
  fail "lintian reports the package"
}

# What it installs, as a desktop reads it.
root="$work/root"
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/$id.desktop"
grep -q '^Exec=quillbox --user-database$' "$root/usr/share/applications/$id.desktop" ||
  fail "the desktop entry does not start the program on the user's data folder"
# Windows and launcher group by the window's class (the display stage checks the class itself).
grep -q '^StartupWMClass=quillbox$' "$root/usr/share/applications/$id.desktop" || fail "no StartupWMClass"
appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml"
# What distributions and app stores ask of the metainfo, and screenshots that are the display
# stage's reference pictures.
metainfo="$root/usr/share/metainfo/$id.metainfo.xml"
for tag in project_license developer_name 'url type="homepage"' 'url type="bugtracker"' 'url type="help"' \
  screenshot 'release version="'"$version"'"'; do
  grep -q "<$tag" "$metainfo" || fail "the metainfo lacks <$tag>"
done
source_dir="$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")"
shots="$(sed -n 's|.*<image[^>]*>https://[^<]*/\([^/<]*\)</image>.*|\1|p' "$metainfo")"
[ -n "$shots" ] || fail "the metainfo shows no screenshot"
for shot in $shots; do
  [ -f "$source_dir/tests/display/screens/$shot" ] || fail "the screenshot $shot is no reference picture of the display stage"
done
# The copyright file in Debian's machine-readable form, and the change log's newest entry is this
# version.
head -n1 "$root/usr/share/doc/quillbox/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in Debian's format"
newest="$(zcat "$root/usr/share/doc/quillbox/changelog.gz" | head -n1)"
[[ "$newest" == "quillbox ($version) "* ]] || fail "the change log's newest entry is \"$newest\", not version $version"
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
# It finds its PostgreSQL engine beside itself: a copy from a server that is not there fails on the
# connection; without the module it says the engine is missing.
server="host=$work/no-server dbname=quillbox connect_timeout=2"
mkdir "$work/copy"
out="$("$root/usr/bin/quillbox" --copy-database "$server" "$work/copy" 2>&1)" && fail "a copy from no server succeeded"
grep -q 'no-server/.s.PGSQL' <<<"$out" || fail "the installed program did not reach its PostgreSQL engine: $out"
mv "$root/usr/$libdir/quillbox/modules/postgres.so" "$work/postgres.so"
out="$("$root/usr/bin/quillbox" --copy-database "$server" "$work/copy" 2>&1)" && fail "a copy without the engine succeeded"
grep -q 'the PostgreSQL engine cannot be loaded' <<<"$out" || fail "a missing engine was not told: $out"
# And its SQLite engine: a folder without a database has nothing to copy; without the module the
# copy says the engine is missing.
mkdir "$work/empty"
out="$("$root/usr/bin/quillbox" --copy-database "$work/empty" "$work/copy" 2>&1)" && fail "a copy from no file succeeded"
grep -q 'holds no Quillbox tables' <<<"$out" || fail "the installed program did not reach its SQLite engine: $out"
mv "$root/usr/$libdir/quillbox/modules/sqlite.so" "$work/sqlite.so"
out="$("$root/usr/bin/quillbox" --copy-database "$work/empty" "$work/copy" 2>&1)" && fail "a copy without the engine succeeded"
grep -q 'the SQLite engine cannot be loaded' <<<"$out" || fail "a missing SQLite engine was not told: $out"
echo "package ok"
