#!/usr/bin/env bash
# What only a real display shows, checked on the real program: an X server (Xvfb) with a window
# manager (openbox), the xcb platform, and fonts, scale and style of the stage's own, so that every
# machine draws the same pixels.
#
#   bash scripts/display-test.sh [--update] [PROGRAM]
#
# Checks that the toolbar is kept above and stays on top of the stacking order while its browses, a
# form and a message box are activated; what a screen reader finds through AT-SPI (each window's
# role, every focusable control named and with a role it can announce, the help as a document with
# its links, F1 in a form and in a message box opening the help at its section, at the top, a
# name set through the interface as dictation sets it saved by its form and read back from the
# list); that the window's class is the one the desktop entry names; that a message box opens over
# its own window and clear of the toolbar, and the file form over its own browse; that a second start brings the first copy's toolbar back and
# leaves one toolbar; that a password in the connection string shows neither in the process list
# nor in the environment of a program the toolbar starts; that a save waiting for another
# station's lock shows the waiting window over its form, drops the keys and clicks given meanwhile
# and is saved on the retry after Cancel; and that each window looks as its
# reference picture in tests/display/screens (within a tolerance, so
# that a text that moves, is cut or overlaps another is seen). --update writes the pictures anew
# after an intended change of a window. PROGRAM defaults to a Release build in build/release.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
update=0
if [ "${1:-}" = "--update" ]; then
  update=1
  shift
fi
program="${1:-}"
if [ -n "$program" ]; then
  program="$(realpath "$program")"
else
  cmake -S "$here" -B "$here/build/release" -DCMAKE_BUILD_TYPE=Release -DQUILLBOX_BENCH=OFF >/dev/null
  cmake --build "$here/build/release" -j"$(nproc)" --target quillbox >/dev/null
  program="$here/build/release/src/shell/quillbox"
fi
screens="$here/tests/display/screens"
mkdir -p "$screens"

tmp="$(mktemp -d)"
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
# Kept in a file: checks also run in command substitutions.
fail() {
  echo "FAIL: $*" >&2
  echo "$*" >>"$tmp/failures"
}
pass() { echo "PASS: $*"; }

# Waits up to 20 seconds for a condition (a command); 0 when it held.
until_true() {
  local end=$((SECONDS + 20))
  while ! "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.05
  done
}

# --- the display -----------------------------------------------------------------------------
mkdir -p "$tmp/home" "$tmp/run" "$tmp/share" "$tmp/cache" "$tmp/work"
chmod 700 "$tmp/run"
export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" XDG_CONFIG_HOME="$tmp/home/.config"
export XDG_CACHE_HOME="$tmp/cache" XDG_DATA_HOME="$tmp/home/.local/share"
# No icon theme, desktop or platform theme of the machine takes part.
export XDG_DATA_DIRS="$tmp/share" XDG_CONFIG_DIRS="/etc/xdg" XDG_CURRENT_DESKTOP="" DESKTOP_SESSION=""
export FONTCONFIG_FILE="$here/tests/display/fonts.conf"
export LANG=C.UTF-8 LC_ALL=C.UTF-8
export QT_QPA_PLATFORM=xcb QT_QPA_PLATFORMTHEME="" QT_STYLE_OVERRIDE=Fusion
export QT_FONT_DPI=96 QT_SCALE_FACTOR=1 QT_ENABLE_HIGHDPI_SCALING=0 QT_AUTO_SCREEN_SCALE_FACTOR=0
export QUILLBOX_TRACE=1 QUILLBOX_EDITOR=true
unset WAYLAND_DISPLAY SESSION_MANAGER

exec 3>"$tmp/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -dpi 96 -nolisten tcp -noreset >"$tmp/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
until_true test -s "$tmp/display" || { cat "$tmp/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$tmp/display")"
# The window manager with the machine's data folders (its theme), the program with none.
XDG_DATA_DIRS=/usr/local/share:/usr/share openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
pids+=($!)
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
until_true wm_running || { cat "$tmp/openbox.log" >&2; exit 1; }

# A D-Bus session with the accessibility bus, as a desktop with a screen reader has: at-spi2-core's
# launcher is started by the bus (from the machine's data folders), and accessibility is turned on
# as Orca turns it on, so that the program's toolkit offers its windows to the reader.
XDG_DATA_DIRS=/usr/local/share:/usr/share dbus-daemon --session --fork --print-address=4 --print-pid=5 \
  4>"$tmp/bus" 5>"$tmp/bus.pid"
pids+=("$(cat "$tmp/bus.pid")")
export DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$tmp/bus")"
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
  string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null ||
  fail "accessibility could not be turned on on the session bus"

# --- reading the window manager's state -------------------------------------------------------
# Client windows, bottom first.
stacking() { xprop -root _NET_CLIENT_LIST_STACKING | sed -n 's/.*# //p' | tr -d ',' | tr ' ' '\n'; }
active() { xprop -root _NET_ACTIVE_WINDOW | sed -n 's/.*# //p'; }
title() { xprop -id "$1" _NET_WM_NAME 2>/dev/null | sed -n 's/^[^=]*= "\(.*\)"$/\1/p'; }
windows_titled() {
  local w
  for w in $(stacking); do [ "$(title "$w")" = "$1" ] && echo "$w"; done
  return 0
}
# The one window with this title, once it is there and active.
found=""
is_there_and_active() {
  found="$(windows_titled "$1" | tail -n1)"
  [ -n "$found" ] && [ "$(active)" = "$found" ]
}
wait_window() {
  if until_true is_there_and_active "$1"; then
    echo "$found"
  else
    fail "no active window \"$1\" (stacking: $(for w in $(stacking); do printf '"%s" ' "$(title "$w")"; done))"
    echo ""
  fi
}
gone() { [ -z "$(windows_titled "$1")" ]; }
# The outer rectangle (frame included): x y width height.
frame() {
  local x y w h l r t b
  read -r x y w h < <(xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4}
    /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}')
  read -r l r t b < <(xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.*= //p' | tr -d ',')
  echo "$((x - ${l:-0})) $((y - ${t:-0})) $((w + ${l:-0} + ${r:-0})) $((h + ${t:-0} + ${b:-0}))"
}
overlap() {
  local ax ay aw ah bx by bw bh
  read -r ax ay aw ah < <(frame "$1")
  read -r bx by bw bh < <(frame "$2")
  ((ax < bx + bw && bx < ax + aw && ay < by + bh && by < ay + ah))
}
# The first window's centre lies inside the second.
centred_inside() {
  local ax ay aw ah bx by bw bh
  read -r ax ay aw ah < <(frame "$1")
  read -r bx by bw bh < <(frame "$2")
  local cx=$((ax + aw / 2)) cy=$((ay + ah / 2))
  ((bx <= cx && cx < bx + bw && by <= cy && cy < by + bh))
}
on_top() { [ "$(stacking | tail -n1)" = "$1" ]; }
above_kept() { xprop -id "$1" _NET_WM_STATE | grep -q '_NET_WM_STATE_ABOVE'; }
transient_for() { xprop -id "$1" WM_TRANSIENT_FOR | sed -n 's/.*# //p'; }

# The toolbar on top while `what` is the active window.
check_toolbar_on_top() {
  if until_true on_top "$toolbar"; then
    pass "the toolbar stays on top with $1 active"
  else
    fail "the toolbar is not on top with $1 active"
  fi
}

# --- pictures ----------------------------------------------------------------------------------
# A window differs from its reference in at most this many pixels per thousand (colour differences
# within the fuzz do not count): a blinking text cursor passes, a text moved by a pixel does not.
tolerance_permille=2
fuzz="12%"
# How many pixels differ (compare says it on standard error and fails when any do).
differing() {
  local out
  out="$(compare -metric AE -fuzz "$fuzz" "$1" "$2" null: 2>&1 >/dev/null || true)"
  echo "${out%% *}"
}
same_size() { [ "$(identify -format '%wx%h' "$1")" = "$(identify -format '%wx%h' "$2")" ]; }
shot_matches() {
  import -window "$1" "$3" 2>/dev/null || return 1
  same_size "$2" "$3" || return 1
  local n limit
  n="$(differing "$2" "$3")"
  limit=$(($(identify -format '%w*%h' "$3") * tolerance_permille / 1000))
  [[ "$n" =~ ^[0-9]+$ ]] && ((n <= limit))
}
shot_settled() {
  import -window "$1" "png:$2.next" 2>/dev/null || return 1
  if [ -f "$2" ] && [ "$(differing "$2" "$2.next")" = "0" ]; then
    rm -f "$2.next"
    return 0
  fi
  mv "$2.next" "$2"
  return 1
}
# Compares the window with tests/display/screens/NAME.png, or writes that picture with --update.
picture() {
  local w="$1" name="$2" ref="$screens/$2.png" cur="$tmp/$2.png"
  [ -n "$w" ] || return 0
  if ((update)); then
    rm -f "$cur"
    until_true shot_settled "$w" "$cur" || true
    cp "$cur" "$ref"
    echo "wrote tests/display/screens/$name.png"
  elif [ ! -f "$ref" ]; then
    fail "$name: no reference picture (bash scripts/display-test.sh --update)"
  elif until_true shot_matches "$w" "$ref" "$cur"; then
    pass "$name looks as its reference"
  else
    local why="size $(identify -format '%wx%h' "$cur") against $(identify -format '%wx%h' "$ref")"
    same_size "$ref" "$cur" && why="$(differing "$ref" "$cur") pixels differ"
    mkdir -p "$here/build/display"
    cp "$cur" "$here/build/display/$name.png"
    compare -fuzz "$fuzz" "$ref" "$cur" "$here/build/display/$name-diff.png" 2>/dev/null || true
    fail "$name differs from its reference ($why; see build/display/$name.png and $name-diff.png)"
  fi
}

# --- what a screen reader finds ---------------------------------------------------------------
# tests/display/atspi_check.py asks the running program through AT-SPI; its FAIL lines fail here.
atspi() {
  local out status=0
  out="$(timeout 60 /usr/bin/python3 "$here/tests/display/atspi_check.py" --pid "$first" "$@" 2>&1)" || status=$?
  while IFS= read -r line; do
    case "$line" in
    FAIL:*) fail "screen reader: ${line#FAIL: }" ;;
    PASS:*) pass "screen reader: ${line#PASS: }" ;;
    *) [ -n "$line" ] && echo "$line" ;;
    esac
  done <<<"$out"
  if ((status != 0)) && ! grep -q '^FAIL:' <<<"$out"; then
    fail "screen reader: the check \"$1\" ended with status $status"
  fi
  return 0
}

# --- the program -------------------------------------------------------------------------------
start_copy() {
  (cd "$tmp/work" && exec "$program" >"$tmp/$1.out" 2>"$tmp/$1.err") &
  echo $!
}
first="$(start_copy first)"
pids+=("$first")
shown() { grep -qx shown "$tmp/first.out"; }
until_true shown || { cat "$tmp/first.err" >&2; fail "the program never showed its toolbar"; exit 1; }

toolbar="$(wait_window "Quillbox v1.0")"
[ -n "$toolbar" ] || exit 1
if above_kept "$toolbar"; then pass "the toolbar is kept above"; else fail "the toolbar is not kept above"; fi
picture "$toolbar" toolbar
atspi windows "Quillbox v1.0=frame"
atspi controls "Quillbox v1.0"
# Window and launcher group: the window's class is the one the desktop entry names.
wm_class="$(xprop -id "$toolbar" WM_CLASS | sed -n 's/.*= "[^"]*", "\([^"]*\)"$/\1/p')"
entry_class="$(sed -n 's/^StartupWMClass=//p' "$here/packaging/org.quillbox.Quillbox.desktop")"
if [ -n "$wm_class" ] && [ "$wm_class" = "$entry_class" ]; then
  pass "the window's class \"$wm_class\" is the desktop entry's StartupWMClass"
else
  fail "the window's class \"$wm_class\" is not the desktop entry's StartupWMClass \"$entry_class\""
fi

# From the toolbar's key to the browse; the toolbar keeps the focus it had.
open_browse() {
  xdotool windowactivate --sync "$toolbar" key --clearmodifiers "$1"
  wait_window "$2"
}

# Closed as the user closes a window, through the window manager (Alt+F4).
close_window() {
  xdotool key --clearmodifiers alt+F4
  until_true gone "$1" || fail "\"$1\" did not close on Alt+F4"
}

# A project to show in every list.
browse="$(open_browse ctrl+d "View Dictionary")"
check_toolbar_on_top "View Dictionary"
xdotool key Insert
form="$(wait_window "Add/Edit Project & Dictionary")"
check_toolbar_on_top "the project form"
picture "$form" project-form
atspi windows "View Dictionary=frame" "Add/Edit Project & Dictionary=dialog"
atspi controls "View Dictionary" "Add/Edit Project & Dictionary"
# The name set through the interface, as dictation sets it (no key pressed), is what OK saves.
atspi set-text "Add/Edit Project & Dictionary" "Project Name" "Larkspur"
xdotool key Return
if ! until_true gone "Add/Edit Project & Dictionary"; then
  fail "the project form did not close on OK with a name set through the interface"
  xdotool key Return Escape # the message about the name, then the form
fi
wait_window "View Dictionary" >/dev/null
atspi shows "View Dictionary" "Larkspur"
picture "$browse" dictionary
# The viewer's rows as a screen reader reads them: the project given a dictionary file in its form
# (moving into the file's field opens the file dialog, which takes the whole path).
for i in $(seq 1 40); do echo "Larkspur dictionary line $i"; done >"$tmp/work/larkspur.dic"
xdotool key ctrl+Return
if [ -n "$(wait_window "Add/Edit Project & Dictionary")" ]; then
  xdotool key Tab
  if [ -n "$(wait_window "Choose a File")" ]; then
    xdotool type --delay 10 "$tmp/work/larkspur.dic"
    xdotool key Return
    until_true gone "Choose a File" || fail "the file dialog did not close on Return"
  fi
  wait_window "Add/Edit Project & Dictionary" >/dev/null
  xdotool key Return
  until_true gone "Add/Edit Project & Dictionary" || fail "the project form did not close on OK"
fi
wait_window "View Dictionary" >/dev/null
atspi viewer "View Dictionary" "View Dictionary: dictionary file" "$tmp/work/larkspur.dic"
close_window "View Dictionary"

for b in "ctrl+f:Text and Code Files:files" "ctrl+w:View Procedure Data:procedures" "ctrl+i:Icon Files:icons"; do
  IFS=: read -r key name picture_name <<<"$b"
  browse="$(open_browse "$key" "$name")"
  check_toolbar_on_top "$name"
  picture "$browse" "$picture_name"
  atspi windows "$name=frame"
  atspi controls "$name"
  if [ "$name" = "Text and Code Files" ]; then
    # Its form opens over it, as every form opens over its own browse (Alt+I: its Insert button).
    xdotool key alt+i
    form="$(wait_window "Add/Edit Files")"
    if [ -n "$form" ]; then
      if centred_inside "$form" "$browse"; then
        pass "the file form opens over its own browse"
      else
        fail "the file form does not open over its own browse (form $(frame "$form"), browse $(frame "$browse"))"
      fi
      xdotool key Escape
      until_true gone "Add/Edit Files" || fail "the file form did not close on Esc"
      wait_window "$name" >/dev/null
    fi
  fi
  close_window "$name"
done

# The help from the toolbar: a window holding the help as a document, with its links.
xdotool windowactivate --sync "$toolbar" key --clearmodifiers F1
help_window="$(wait_window "Quillbox Help")"
if [ -n "$help_window" ]; then
  atspi windows "Quillbox Help=frame"
  atspi help
  atspi controls "Quillbox Help"
  close_window "Quillbox Help"
fi

# A message box over its form: the form's cancel question.
browse="$(open_browse ctrl+h "Help ID List")"
check_toolbar_on_top "Help ID List"
picture "$browse" helpids
xdotool key Insert
form="$(wait_window "Add/Edit help ID")"
picture "$form" helpid-form
# F1 in a form and in a message box: the help at its own section, at the top.
help_at() {
  xdotool key F1
  if [ -n "$(wait_window "Quillbox Help")" ]; then
    atspi help-top "$1"
    close_window "Quillbox Help"
  fi
}
help_at "Add/Edit help ID"
wait_window "Add/Edit help ID" >/dev/null
xdotool type --delay 10 "IDH_MAIN"
# Copied, for the clipboard viewer below.
xdotool key ctrl+a ctrl+c
xdotool key Escape
box="$(wait_window "Update Cancelled")"
if [ -n "$box" ]; then
  atspi windows "Update Cancelled=alert|dialog"
  atspi controls "Update Cancelled"
  help_at "Update Cancelled"
  box="$(wait_window "Update Cancelled")"
  check_toolbar_on_top "a message box"
  if [ "$(transient_for "$box")" = "$form" ] && overlap "$box" "$form"; then
    pass "the message box opens over its own window"
  else
    fail "the message box does not open over its own window (box $(frame "$box"), form $(frame "$form"))"
  fi
  if overlap "$box" "$toolbar"; then
    fail "part of the message box lies under the toolbar (box $(frame "$box"), toolbar $(frame "$toolbar"))"
  else
    pass "the message box lies clear of the toolbar"
  fi
  picture "$box" message-box
  xdotool key Return
  until_true gone "Add/Edit help ID" || fail "the form did not close after its cancel question"
fi

# Saves while another station holds the file's write lock. The waiting window comes over the form;
# keys typed into the blocked form and a click on the toolbar's Help meanwhile are dropped, never
# replayed once the save has gone through; Cancel refuses the save, and the retry saves the edits
# once the lock is free.
hold_lock() {
  rm -f "$tmp/lock.in" "$tmp/lock.out"
  mkfifo "$tmp/lock.in"
  /usr/bin/python3 -c '
import sqlite3, sys
c = sqlite3.connect(sys.argv[1], timeout=10, isolation_level=None)
c.execute("BEGIN IMMEDIATE")
print("held", flush=True)
sys.stdin.readline()
c.execute("COMMIT")
print("let go", flush=True)
' "$tmp/work/tallydb.sqlite" <"$tmp/lock.in" >"$tmp/lock.out" &
  pids+=($!)
  exec 7>"$tmp/lock.in"
  until_true lock_says held || fail "the other station did not take the lock"
}
lock_says() { grep -qx "$1" "$tmp/lock.out"; }
let_go() {
  echo go >&7
  exec 7>&-
  until_true lock_says "let go" || fail "the other station did not let the lock go"
}
stored_projects() {
  /usr/bin/python3 -c '
import sqlite3, sys
print("|".join(r[0] for r in sqlite3.connect(sys.argv[1]).execute("SELECT projectname FROM projects")))
' "$tmp/work/tallydb.sqlite"
}
# The highlighted project's form (in $form), its name typed over with $1, and OK.
save_project_as() {
  xdotool key ctrl+Return
  form="$(wait_window "Add/Edit Project & Dictionary")"
  xdotool key ctrl+a
  xdotool type --delay 10 "$1"
  xdotool key Return
}
browse="$(open_browse ctrl+d "View Dictionary")"

hold_lock
save_project_as "Larkspur Two"
xdotool type --delay 5 "zzz"
eval "$(xdotool getwindowgeometry --shell "$toolbar")"
xdotool mousemove --window "$toolbar" $((WIDTH * 153 / 223)) $((HEIGHT / 2)) mousedown 1 mouseup 1
waiting="$(wait_window "Please Wait")"
if [ -n "$waiting" ]; then
  if [ "$(transient_for "$waiting")" = "$form" ] && overlap "$waiting" "$form"; then
    pass "the waiting window opens over its form"
  else
    fail "the waiting window does not open over its form (waiting $(frame "$waiting"), form $(frame "$form"))"
  fi
  picture "$waiting" waiting
fi
let_go
until_true gone "Add/Edit Project & Dictionary" || fail "the project form did not close once the lock was free"
sleep 0.5
if [ "$(stored_projects)" = "Larkspur Two" ] && gone "Quillbox Help"; then
  pass "the save waited for the lock; the keys and the click given meanwhile were dropped"
else
  fail "after the save the project is \"$(stored_projects)\" (not \"Larkspur Two\"), or the help opened"
  if ! gone "Quillbox Help"; then
    xdotool windowactivate --sync "$(windows_titled "Quillbox Help" | head -n1)"
    close_window "Quillbox Help"
  fi
fi

hold_lock
save_project_as "Larkspur"
if [ -n "$(wait_window "Please Wait")" ]; then
  xdotool key Escape
  wait_window "Update Operation Error" >/dev/null && xdotool key Return
  if [ -n "$(wait_window "Record Update Error")" ]; then
    let_go
    xdotool key y
  fi
fi
until_true gone "Add/Edit Project & Dictionary" || fail "the project form did not close on the retry"
if [ "$(stored_projects)" = "Larkspur" ]; then
  pass "Cancel refused the save, and the retry saved the edits"
else
  fail "after the retry the project is \"$(stored_projects)\", not \"Larkspur\""
fi
close_window "View Dictionary"

# The clipboard viewer: a window of its own, its text named.
xdotool windowactivate --sync "$toolbar" key --clearmodifiers ctrl+c
if [ -n "$(wait_window "Clipboard Viewer")" ]; then
  atspi windows "Clipboard Viewer=frame"
  atspi controls "Clipboard Viewer"
  close_window "Clipboard Viewer"
fi

# A second start: the first copy's toolbar comes back (from minimised, too), and only one is there.
xdotool windowminimize --sync "$toolbar"
if (cd "$tmp/work" && timeout 20 "$program" >"$tmp/second.out" 2>"$tmp/second.err"); then
  pass "a second start ends at once"
else
  fail "a second start did not end well: $(cat "$tmp/second.err")"
fi
activated() { grep -qx activated "$tmp/first.out"; }
until_true activated || fail "the first copy was not asked to come to the front"
restored() { ! xprop -id "$toolbar" _NET_WM_STATE | grep -q _NET_WM_STATE_HIDDEN && [ "$(active)" = "$toolbar" ]; }
if until_true restored; then pass "a second start brings the toolbar back"; else fail "a second start leaves the toolbar away"; fi
toolbars="$(windows_titled "Quillbox v1.0" | wc -l)"
if [ "$toolbars" = 1 ] && ! grep -qx shown "$tmp/second.out"; then
  pass "one toolbar after a second start"
else
  fail "$toolbars toolbars after a second start"
fi
check_toolbar_on_top "the toolbar brought back"

# The session ends the program: every window closes, the program ends.
kill -TERM "$first"
ended() { ! kill -0 "$first" 2>/dev/null; }
until_true ended || fail "the program did not end on SIGTERM (windows: $(for w in $(stacking); do printf '"%s" ' "$(title "$w")"; done))"

# Started with a password in its connection string (and the variable that names one), the program
# shows none in the process list, and a program started from its toolbar inherits neither.
secret="Secret-$RANDOM$RANDOM"
connection="host=/nonexistent dbname=quillbox password=$secret"
printf '#!/bin/sh\nenv >"%s.part" && mv "%s.part" "%s"\n' "$tmp/editor.env" "$tmp/editor.env" "$tmp/editor.env" \
  >"$tmp/editor"
chmod +x "$tmp/editor"
(cd "$tmp/work" && QUILLBOX_EDITOR="$tmp/editor" QUILLBOX_DATABASE="$connection" \
  exec "$program" --database "$connection" >"$tmp/server.out" 2>"$tmp/server.err") &
server=$!
pids+=("$server")
server_shown() { grep -qx shown "$tmp/server.out"; }
if until_true server_shown; then
  if tr '\0' '\n' <"/proc/$server/cmdline" | grep -q "$secret"; then
    fail "the process list shows the password of --database"
  else
    pass "the process list shows no password"
  fi
  toolbar="$(wait_window "Quillbox v1.0")"
  [ -n "$toolbar" ] && xdotool windowactivate --sync "$toolbar" key --clearmodifiers ctrl+n
  if until_true test -s "$tmp/editor.env"; then
    if grep -q '^QUILLBOX_DATABASE=' "$tmp/editor.env" || grep -q "$secret" "$tmp/editor.env"; then
      fail "the editor started from the toolbar inherits the connection string"
    else
      pass "the editor started from the toolbar inherits no connection string"
    fi
  else
    fail "Ctrl+N did not start the editor"
  fi
else
  fail "the program with --database never showed its toolbar: $(cat "$tmp/server.err")"
fi
kill -TERM "$server"
server_ended() { ! kill -0 "$server" 2>/dev/null; }
until_true server_ended || fail "the program with --database did not end on SIGTERM"

if ((update)); then
  echo "reference pictures written to tests/display/screens"
elif [ -s "$tmp/failures" ]; then
  echo "display stage: $(wc -l <"$tmp/failures") failed" >&2
  exit 1
else
  echo "display stage: all checks passed"
fi
