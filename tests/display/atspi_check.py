#!/usr/bin/python3
"""What a screen reader finds in the running program, asked through AT-SPI as Orca asks.

    atspi_check.py --pid PID CHECK [ARGUMENTS]

Checks (each prints PASS:, FAIL: and KNOWN: lines; the exit status is 1 when one failed):
  windows TITLE=ROLE[|ROLE] ...   the program has a window of this title, with this role
  controls [--known NAME=ROLE ...] TITLE ...
                                  every focusable control on screen in these windows has a name
                                  and a role a screen reader can announce; a control listed as
                                  known is reported, not failed (a fault another change mends)
  help                            the help window's text is a document with its text and its
                                  links, and following a link brings its section to the top
  help-top HEADING                the help window shows the section HEADING at the top
  viewer TITLE NAME FILE          the text viewer's list NAME in the window TITLE reads the lines of
                                  FILE: as many rows as lines, those in view with their text, and
                                  the current row focused, selected and announced as the keys move it
  set-text TITLE NAME VALUE       sets the text of the entry NAME in the window TITLE through the
                                  interface, as dictation does (no key pressed); it then reads VALUE
  shows TITLE TEXT                a list of the window TITLE has a row reading TEXT

A new check is a function taking (app, arguments) and returning a list of (verdict, text); add
it to CHECKS (the text viewer's rows, for example).
"""
import subprocess
import sys
import time

import pyatspi

# Roles a focusable control may have: each is announced with what it is and what it holds.
SENSIBLE = {
    "push button", "toggle button", "check box", "radio button", "combo box", "text", "password text",
    "entry", "spin button", "slider", "list", "list box", "list item", "tree", "tree table", "tree item",
    "table", "table cell", "document frame", "document text", "link", "page tab", "menu item",
    "scroll bar", "terminal", "paragraph",
    # Text the user may select with the keys (a message box's text) is read as a label.
    "label",
}
# Roles that say nothing of what a control is.
EMPTY_ROLES = {"filler", "unknown", "invalid", "redundant object", "panel", "frame", "window"}
# Where a list's rows begin: the rows are a list's own business (and may be thousands).
ROW_HOLDERS = {"list", "list box", "tree", "tree table", "table"}


def wait_for(condition, seconds=15.0):
    end = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() > end:
            return value
        time.sleep(0.1)


def application(pid):
    def find():
        for app in pyatspi.Registry.getDesktop(0):
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except Exception:  # an application that went away meanwhile
                continue
        return None
    return wait_for(find)


def windows_of(app):
    out = []
    for i in range(app.childCount):
        w = app.getChildAtIndex(i)
        if w is not None:
            out.append(w)
    return out


def window(app, title):
    return wait_for(lambda: next((w for w in windows_of(app) if w.name == title), None))


def states(node):
    return node.getState()


def showing(node):
    s = states(node)
    return s.contains(pyatspi.STATE_SHOWING) and s.contains(pyatspi.STATE_VISIBLE)


def named(node):
    if node.name.strip():
        return True
    # A label that names it counts too.
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            for i in range(relation.getNTargets()):
                if relation.getTarget(i).name.strip():
                    return True
    return False


def descendants(node, depth=0):
    """Every node below `node` that is on screen, a list's rows left out."""
    if depth > 16:
        return
    for i in range(min(node.childCount, 500)):
        child = node.getChildAtIndex(i)
        if child is None or not showing(child):
            continue
        yield child
        if child.getRoleName() not in ROW_HOLDERS:
            yield from descendants(child, depth + 1)


def check_windows(app, arguments):
    results = []
    for a in arguments:
        title, _, roles = a.rpartition("=")
        wanted = roles.split("|")
        w = window(app, title)
        if w is None:
            results.append(("FAIL", f'no window "{title}" (windows: {[x.name for x in windows_of(app)]})'))
        elif w.getRoleName() not in wanted:
            results.append(("FAIL", f'"{title}" has the role {w.getRoleName()}, not {" or ".join(wanted)}'))
        else:
            results.append(("PASS", f'"{title}" has the role {w.getRoleName()}'))
    return results


def check_controls(app, arguments):
    known = {}
    titles = []
    args = list(arguments)
    while args:
        a = args.pop(0)
        if a == "--known":
            name, _, role = args.pop(0).rpartition("=")
            known[(name, role)] = True
        else:
            titles.append(a)
    results = []
    for title in titles:
        w = window(app, title)
        if w is None:
            results.append(("FAIL", f'no window "{title}"'))
            continue
        bad = 0
        count = 0
        for node in descendants(w):
            if not states(node).contains(pyatspi.STATE_FOCUSABLE):
                continue
            count += 1
            role = node.getRoleName()
            what = f'"{title}": {role} "{node.name}"'
            if (node.name, role) in known:
                results.append(("KNOWN", f"{what} (to be mended)"))
                continue
            if not named(node):
                results.append(("FAIL", f"{what} has no name"))
                bad += 1
            if role in EMPTY_ROLES or role not in SENSIBLE:
                results.append(("FAIL", f"{what} has no role a screen reader can announce"))
                bad += 1
        if count == 0:
            results.append(("FAIL", f'"{title}" has no focusable control on screen'))
        elif bad == 0:
            results.append(("PASS", f'"{title}": its {count} focusable controls are named, with sensible roles'))
    return results


def text_at_top(doc):
    text = doc.queryText()
    ext = doc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    offset = text.getOffsetAtPoint(ext.x + 8, ext.y + 8, pyatspi.DESKTOP_COORDS)
    return text.getText(offset, offset + 80) if offset >= 0 else ""


def check_help(app, arguments):
    doc = help_document(app)
    if doc is None:
        return [("FAIL", "no help window holding a document")]
    results = []
    text = doc.queryText()
    whole = text.getText(0, text.characterCount)
    if not doc.name or not whole.startswith("Quillbox Help"):
        results.append(("FAIL", f'the help document is named "{doc.name}" and reads "{whole[:40]}"'))
    links = [doc.getChildAtIndex(i) for i in range(doc.childCount)]
    links = [link for link in links if link is not None and link.getRoleName() == "link"]
    names = [link.name for link in links]
    if len(links) < 10 or "" in names:
        results.append(("FAIL", f"the help document's links: {names}"))
    target = next((link for link in links if link.name == "Printing"), None)
    if target is None:
        results.append(("FAIL", 'the help has no link "Printing"'))
    else:
        target.queryAction().doAction(0)
        top = wait_for(lambda: text_at_top(doc).startswith("Printing") and text_at_top(doc), 5)
        if not top:
            results.append(("FAIL", f'following "Printing" shows "{text_at_top(doc)[:40]}" at the top'))
    if not results:
        results.append(("PASS", f"the help is a document of {text.characterCount} characters with {len(links)} "
                                "named links, and a link followed brings its section to the top"))
    return results


def help_document(app):
    w = window(app, "Quillbox Help")
    if w is None:
        return None
    return next((c for c in descendants(w) if c.getRoleName() == "document frame"), None)


def check_help_top(app, arguments):
    heading = arguments[0]
    doc = help_document(app)
    if doc is None:
        return [("FAIL", "no help document")]
    top = wait_for(lambda: text_at_top(doc).startswith(heading) and text_at_top(doc), 5)
    if not top:
        return [("FAIL", f'the help shows "{text_at_top(doc)[:40]}" at the top, not "{heading}"')]
    return [("PASS", f'the help shows "{heading}" at the top')]


def find_list(window_node, name):
    return next((c for c in descendants(window_node) if c.getRoleName() in ROW_HOLDERS and c.name == name), None)


def shown_rows(node):
    rows = []
    for i in range(min(node.childCount, 500)):
        child = node.getChildAtIndex(i)
        if child is not None and showing(child) and not states(child).contains(pyatspi.STATE_INVALID):
            ext = child.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            if ext.height > 0:
                rows.append((i, child))
    return rows


def heard_while(action, seconds=3.0):
    """The events a screen reader hears while `action` runs: (type, source name, detail1)."""
    from gi.repository import GLib

    heard = []

    def on_event(event):
        try:
            heard.append((event.type, event.source.name, event.detail1))
        except Exception:  # a source gone meanwhile
            pass

    kinds = ("object:state-changed:focused", "object:state-changed:selected", "object:selection-changed")
    pyatspi.Registry.registerEventListener(on_event, *kinds)

    def run():
        action()
        return False

    GLib.timeout_add(200, run)
    GLib.timeout_add(int(seconds * 1000), lambda: pyatspi.Registry.stop() or False)
    pyatspi.Registry.start()
    pyatspi.Registry.deregisterEventListener(on_event, *kinds)
    return heard


def check_viewer(app, arguments):
    title, name, path = arguments
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    w = window(app, title)
    if w is None:
        return [("FAIL", f'no window "{title}"')]
    viewer = wait_for(lambda: (lambda v: v if v is not None and v.childCount == len(lines) else None)(
        find_list(w, name)))
    if viewer is None:
        v = find_list(w, name)
        return [("FAIL", f'"{title}": no list "{name}" of {len(lines)} rows'
                         + (f" (it has {v.childCount})" if v is not None else ""))]
    results = []
    rows = shown_rows(viewer)
    wrong = [(i, c.name) for i, c in rows if c.getRoleName() != "list item" or c.name != lines[i]]
    if len(rows) < 3 or wrong:
        results.append(("FAIL", f'"{title}": the rows in view of "{name}" read {[(i, c.name) for i, c in rows][:6]}'))
    # The keys move the current row: a screen reader hears it, and finds it focused and selected.
    if not viewer.queryComponent().grabFocus():
        results.append(("FAIL", f'"{title}": the list "{name}" takes no focus'))
    wait_for(lambda: states(viewer).contains(pyatspi.STATE_FOCUSED), 5)
    heard = heard_while(lambda: subprocess.run(["xdotool", "key", "--delay", "100", "Down", "Down", "Down"]))
    current = viewer.getChildAtIndex(2)
    if current is None or not (states(current).contains(pyatspi.STATE_FOCUSED)
                               and states(current).contains(pyatspi.STATE_SELECTED)) or current.name != lines[2]:
        results.append(("FAIL", f'"{title}": after three Down keys the third row is not the focused, selected one'))
    if ("object:state-changed:focused", lines[2], 1) not in heard:
        results.append(("FAIL", f'"{title}": the move to the third row was not announced (heard: {heard[:8]})'))
    if not results:
        results.append(("PASS", f'"{title}": "{name}" reads its {len(lines)} rows ({len(rows)} in view) and '
                                "announces the current row as it moves"))
    return results
def labelled(node):
    """The control's name, or the name of the label that names it."""
    if node.name.strip():
        return node.name
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            for i in range(relation.getNTargets()):
                if relation.getTarget(i).name.strip():
                    return relation.getTarget(i).name
    return ""


def check_set_text(app, arguments):
    title, name, value = arguments
    w = window(app, title)
    if w is None:
        return [("FAIL", f'no window "{title}"')]
    entry = next((n for n in descendants(w) if n.getRoleName() in ("text", "entry") and labelled(n) == name), None)
    if entry is None:
        return [("FAIL", f'"{title}" has no entry "{name}"')]
    try:
        editable = entry.queryEditableText()
    except NotImplementedError:
        return [("FAIL", f'"{title}": the entry "{name}" cannot be edited through the interface')]
    editable.setTextContents(value)
    text = entry.queryText()
    now = wait_for(lambda: text.getText(0, text.characterCount) == value, 5)
    if not now:
        return [("FAIL", f'"{title}": "{name}" reads "{text.getText(0, text.characterCount)}" after setting "{value}"')]
    return [("PASS", f'"{title}": "{name}" set to "{value}" through the interface')]


def rows_of(node, depth=0):
    """The names of the rows and cells in lists below `node`."""
    if depth > 16:
        return
    for i in range(min(node.childCount, 500)):
        child = node.getChildAtIndex(i)
        if child is None:
            continue
        if node.getRoleName() in ROW_HOLDERS or child.getRoleName() in ("table cell", "list item", "tree item"):
            yield child.name
        yield from rows_of(child, depth + 1)


def check_shows(app, arguments):
    title, wanted = arguments
    w = window(app, title)
    if w is None:
        return [("FAIL", f'no window "{title}"')]
    seen = wait_for(lambda: (lambda names: wanted in [n.strip() for n in names] and names)(list(rows_of(w))), 5)
    if not seen:
        return [("FAIL", f'"{title}" has no row "{wanted}" (rows: {list(rows_of(w))[:20]})')]
    return [("PASS", f'"{title}" has a row "{wanted}"')]


CHECKS = {
    "windows": check_windows,
    "controls": check_controls,
    "help": check_help,
    "help-top": check_help_top,
    "viewer": check_viewer,
    "set-text": check_set_text,
    "shows": check_shows,
}


def main(argv):
    if len(argv) < 4 or argv[1] != "--pid" or argv[3] not in CHECKS:
        print(__doc__, file=sys.stderr)
        return 2
    app = application(int(argv[2]))
    if app is None:
        seen = []
        for a in pyatspi.Registry.getDesktop(0):
            try:
                seen.append(f"{a.name} ({a.get_process_id()})")
            except Exception:
                continue
        print(f"FAIL: no accessible application with process {argv[2]} on the AT-SPI bus (there: {seen})")
        return 1
    results = CHECKS[argv[3]](app, argv[4:])
    for verdict, text in results:
        print(f"{verdict}: {text}")
    return 1 if any(v == "FAIL" for v, _ in results) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
