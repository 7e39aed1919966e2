#!/usr/bin/python3
# The operator's main path through TwinlaneAdmin as a screen reader sees and
# drives it, over AT-SPI: read the server tree, open a server's menu by the
# Menu key, restart the server, read the message, close the program by
# keyboard. Keys go through the accessibility registry, as a screen reader's
# do. Writes one line per finding on standard output:
#
#   node <text>                 a node of the server tree, in tree order
#   unnamed <role> <where>      a control a screen reader can't name
#   selected <text> under <t>   the node the keys selected, and the node above it
#   menu <item>|<item>|...      the items of the menu that opened
#   retry <item>                the menu was not there in time; opened again
#   message <text>              the text of a message box
#   exit <code>                 how the program ended
#   error <what>                the path could not be walked; the rest is missing
#
# Usage: accessibleMainPath.py PROGRAM SERVER-ADDRESS
# It makes its own X display (Xvfb, reachable only from this network
# namespace: no TCP, no socket file) and its own session bus
# (dbus-run-session), on which the accessibility bus starts.
import os
import select
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

XK_Up, XK_Down, XK_Home, XK_Return, XK_Escape, XK_Menu = 0xFF52, 0xFF54, 0xFF50, 0xFF0D, 0xFF1B, 0xFF67
# Held keys go by key code: Alt_L's on the X server's keymap (Xvfb's evdev map).
ALT_L_KEYCODE = 64
# Generous: a loaded two-core machine, a program that searches first.
WAIT_S = 90

# The controls an operator works; each needs a name.
CONTROLS = {
    pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_RADIO_BUTTON,
    pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_LIST, pyatspi.ROLE_LIST_BOX, pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE,
    pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_PAGE_TAB_LIST, pyatspi.ROLE_PROGRESS_BAR, pyatspi.ROLE_SLIDER,
    pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_ENTRY,
}


# Pop-up menus are no children of the application: as a screen reader
# does, they are found through the focus moving onto their items.
focused = []


def on_focus(event):
    if event.detail1:
        focused.append(event.source)


def pump():
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def say(*words):
    print(' '.join(str(w) for w in words), flush=True)


def key(sym, alt=False):
    registry = pyatspi.Registry
    # Held a moment before and after the key, as fingers do: the program
    # learns of the modifier from events of its own.
    if alt:
        registry.generateKeyboardEvent(ALT_L_KEYCODE, None, pyatspi.KEY_PRESS)
        time.sleep(0.3)
    registry.generateKeyboardEvent(sym, None, pyatspi.KEY_SYM)
    if alt:
        time.sleep(0.3)
        registry.generateKeyboardEvent(ALT_L_KEYCODE, None, pyatspi.KEY_RELEASE)
    time.sleep(0.3)


def children(node):
    try:
        return [node.getChildAtIndex(i) for i in range(node.childCount)]
    except Exception:
        return []


def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def walk(node, depth=0):
    """Every node below node, depth first (bounded)."""
    if node is None or depth > 30:
        return
    yield node
    for child in children(node):
        yield from walk(child, depth + 1)


def wait_for(find, what, limit=WAIT_S):
    end = time.time() + limit
    while time.time() < end:
        pump()
        try:
            found = find()
        except Exception:
            found = None
        if found:
            return found
        time.sleep(0.25)
    raise TimeoutError(what)


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in children(desktop):
        if app is not None and (app.name or '').endswith('TwinlaneAdmin'):
            return app
    return None


def first(app, test):
    for node in walk(app):
        if test(node):
            return node
    return None


def main_window(app):
    for node in children(app):
        if node.getRole() == pyatspi.ROLE_FRAME and (node.name or '').endswith('TwinlaneAdmin'):
            return node
    return None


def tree_nodes(tree):
    return [c.name for c in children(tree) if c.getRole() != pyatspi.ROLE_TABLE_COLUMN_HEADER]


def report_unnamed(top, where):
    for node in walk(top):
        try:
            role = node.getRole()
            if role in CONTROLS and showing(node) and not (node.name or '').strip():
                parent = node.parent
                say('unnamed', node.getRoleName().replace(' ', '-'), where + '/' + (parent.name if parent else ''))
        except Exception:
            pass


def focused_menu_item(item, limit=WAIT_S):
    """The item, once the focus is on it; keys move it there."""
    def find():
        for node in focused:
            if node.getRole() == pyatspi.ROLE_MENU_ITEM and node.name == item:
                return node
        return None
    return wait_for(find, 'the focus on the menu item "%s"' % item, limit)


def menu_item_by_keys(open_menu, move, item):
    """Opens a menu with the keys of open_menu, then moves the focus onto
    item with move, waiting for the menu as an operator listening to a
    screen reader does; tried again from the start when the menu was not
    there yet."""
    for _ in range(3):
        focused.clear()
        open_menu()
        time.sleep(1)
        key(move)
        try:
            return focused_menu_item(item, 15)
        except TimeoutError:
            say('retry', item)
            key(XK_Escape)
    return focused_menu_item(item, 0)


def message_box(app, part):
    def find():
        for node in walk(app):
            if node.getRole() in (pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG) and showing(node):
                for label in walk(node):
                    if label.getRole() == pyatspi.ROLE_LABEL and part in (label.name or ''):
                        return node, label.name
        return None
    return wait_for(find, 'a message with "%s"' % part)


def main():
    program, server = sys.argv[1], sys.argv[2]
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON='1', QT_QPA_PLATFORM='xcb')
    pyatspi.Registry.registerEventListener(on_focus, 'object:state-changed:focused')
    process = subprocess.Popen([program], env=env, stdout=sys.stderr, stderr=sys.stderr)
    try:
        app = wait_for(application, 'the program on the accessibility bus')
        tree = wait_for(lambda: first(app, lambda n: n.getRole() == pyatspi.ROLE_TREE and showing(n)), 'the tree')
        # The first scan has filled it.
        wait_for(lambda: server in tree_nodes(tree), 'the server in the tree')
        for name in tree_nodes(tree):
            say('node', name)
        report_unnamed(app, 'window')

        # Home: the root, which hands on to the product; Down: the server's
        # group, which hands on to its module.
        tree.queryComponent().grabFocus()
        time.sleep(0.5)
        key(XK_Home)
        key(XK_Down)
        selected = wait_for(lambda: [c.name for c in children(tree)
                                     if c.getState().contains(pyatspi.STATE_SELECTED)], 'a selected node')
        nodes = tree_nodes(tree)
        index = nodes.index(selected[0]) if selected[0] in nodes else -1
        say('selected', selected[0], 'under', nodes[index - 1] if index > 0 else '-')

        # The Menu key opens the node's menu; Down goes to its first item.
        restart = menu_item_by_keys(lambda: key(XK_Menu), XK_Down, 'Restart System')
        menu = restart.parent
        say('menu', '|'.join(c.name for c in children(menu) if c.getRole() == pyatspi.ROLE_MENU_ITEM))
        report_unnamed(menu, 'menu')
        key(XK_Return)

        # The countdown runs eight seconds, then the message.
        box, text = message_box(app, 'restarted')
        say('message', text)
        report_unnamed(box, 'message')
        key(XK_Return)
        wait_for(lambda: not showing(box), 'the message closed')
        # The keyboard is back with the main window, as a screen reader
        # announces before the operator goes on.
        wait_for(lambda: main_window(app).getState().contains(pyatspi.STATE_ACTIVE), 'the main window active again')

        # File by Alt+F; Up goes round to its last item, Exit.
        menu_item_by_keys(lambda: key(ord('f'), alt=True), XK_Up, 'Exit')
        key(XK_Return)
        box, text = message_box(app, 'Exit')
        say('message', text)
        key(ord('y'))
        say('exit', process.wait(timeout=WAIT_S))
    except Exception as e:  # reported, the caller decides
        say('error', type(e).__name__, e)
        process.terminate()
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        return 1
    return 0


def with_display_and_bus():
    """Runs this script again on a display and session bus of its own."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(['/usr/bin/Xvfb', '-displayfd', str(write_end), '-nolisten', 'tcp', '-nolisten', 'unix',
                             '-screen', '0', '1280x1024x24'], pass_fds=[write_end], stderr=subprocess.DEVNULL)
    os.close(write_end)
    try:
        number = b''
        while not number.endswith(b'\n'):
            ready, _, _ = select.select([read_end], [], [], WAIT_S)
            chunk = os.read(read_end, 16) if ready else b''
            if not chunk:
                say('error', 'the X display did not start')
                return 1
            number += chunk
        env = dict(os.environ, DISPLAY=':' + number.decode().strip(), TWL_ACCESSIBLE_INNER='1')
        return subprocess.call(['/usr/bin/dbus-run-session', '--', sys.executable, __file__] + sys.argv[1:], env=env)
    finally:
        os.close(read_end)
        xvfb.terminate()
        xvfb.wait()


if __name__ == '__main__':
    sys.exit(main() if os.environ.get('TWL_ACCESSIBLE_INNER') else with_display_and_bus())
