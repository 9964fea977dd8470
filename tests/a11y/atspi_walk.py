#!/usr/bin/env python3
# The window as a screen reader finds it: walks the AT-SPI tree from the program's window down and
# checks that every main control of the page is there with its name and role.
"""Usage (under an X server, inside a session bus): atspi_walk.py PLIM_BIN PLIM_CLI INDEX_HTML

Starts the accessibility bus and the program with a small store of its own, then walks the tree
until every control of the table is found or a minute has passed. Prints the tree it saw and what
it found; exits 0 when everything was found, 1 when something was missing, 77 (skipped) on a GTK
older than 4.14, which cannot bridge the web view's tree into the window. --dump prints the tree
on any GTK and exits 0 (a record of what an older system shows)."""

import ctypes
import json
import os
import subprocess
import sys
import tempfile
import time
from html.parser import HTMLParser

SKIPPED = 77
TITLES = ['Groceries for the weekend', 'Trip to Lisbon']

# The page's main controls, by element id: what a user needs to reach on the first screen.
CONTROLS = [
    'new-note-btn', 'search-input', 'trash-btn', 'sync-btn', 'import-btn', 'export-btn',
    'shortcuts-btn', 'note-title-input', 'pin-btn', 'preview-toggle', 'history-btn',
    'duplicate-btn', 'delete-btn', 'tag-input', 'body-input',
]

# AT-SPI role names a control may have, by its element and ARIA role.
ROLES = {
    'button': {'push button', 'button'},
    'toggle': {'toggle button', 'push button', 'button'},
    'entry': {'entry', 'text'},
    'password': {'password text'},
    'list': {'list', 'list box'},
    'listbox': {'list box', 'list'},
    'item': {'list item'},
}


class Page(HTMLParser):
    """The elements of index.html by id: tag, attributes and the text a screen reader reads."""

    VOID = {'input', 'br', 'img', 'meta', 'link', 'hr'}

    def __init__(self):
        super().__init__()
        self.elements = {}
        self.labels = {}  # for-id -> label text
        self.stack = []  # open elements: [tag, attrs, text parts, hidden]

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        hidden = attrs.get('aria-hidden') == 'true' or bool(self.stack and self.stack[-1][3])
        entry = [tag, attrs, [], hidden]
        if 'id' in attrs:
            self.elements[attrs['id']] = entry
        if tag not in self.VOID:
            self.stack.append(entry)

    def handle_endtag(self, tag):
        while self.stack:
            entry = self.stack.pop()
            text = ''.join(entry[2])
            if self.stack and not entry[3]:
                self.stack[-1][2].append(text)
            if entry[0] == 'label' and 'for' in entry[1]:
                self.labels[entry[1]['for']] = text
            if entry[0] == tag:
                break

    def handle_data(self, data):
        if self.stack and not self.stack[-1][3]:
            self.stack[-1][2].append(data)

    def text(self, element_id):
        return ' '.join(''.join(self.elements[element_id][2]).split())

    def name(self, element_id):
        """The accessible name: aria-labelledby, aria-label, a label, the content, title, placeholder."""
        tag, attrs, _, _ = self.elements[element_id]
        if 'aria-labelledby' in attrs:
            return ' '.join(self.text(i) for i in attrs['aria-labelledby'].split())
        if attrs.get('aria-label'):
            return attrs['aria-label']
        if element_id in self.labels:
            return ' '.join(self.labels[element_id].split())
        if tag == 'button' and self.text(element_id):
            return self.text(element_id)
        return attrs.get('title') or attrs.get('placeholder') or ''

    def roles(self, element_id):
        tag, attrs, _, _ = self.elements[element_id]
        role = attrs.get('role')
        if role in ROLES:
            return ROLES[role]
        if tag == 'button' or role == 'button':
            return ROLES['toggle' if 'aria-pressed' in attrs else 'button']
        if tag == 'input' and attrs.get('type') == 'password':
            return ROLES['password']
        if tag in ('input', 'textarea'):
            return ROLES['entry']
        return ROLES['list']


def gtk_version():
    gtk = ctypes.CDLL('libgtk-4.so.1')
    return tuple(getattr(gtk, f'gtk_get_{part}_version')() for part in ('major', 'minor', 'micro'))


def start_accessibility_bus():
    """Starts the accessibility bus on the session bus and marks assistive technology as running."""
    from gi.repository import Gio, GLib

    launcher = subprocess.Popen(['/usr/libexec/at-spi-bus-launcher', '--launch-immediately'])
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    deadline = time.monotonic() + 20
    while True:
        try:
            bus.call_sync('org.a11y.Bus', '/org/a11y/bus', 'org.a11y.Bus', 'GetAddress', None,
                          GLib.VariantType('(s)'), Gio.DBusCallFlags.NONE, 2000, None)
            break
        except GLib.Error:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)
    for prop in ('IsEnabled', 'ScreenReaderEnabled'):
        bus.call_sync('org.a11y.Bus', '/org/a11y/bus', 'org.freedesktop.DBus.Properties', 'Set',
                      GLib.Variant('(ssv)', ('org.a11y.Status', prop, GLib.Variant('b', True))),
                      None, Gio.DBusCallFlags.NONE, 2000, None)
    return launcher


def start_program(plim, cli):
    home = tempfile.mkdtemp(prefix='plim-atspi-')
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=f'{home}/data', XDG_CONFIG_HOME=f'{home}/config',
               XDG_CACHE_HOME=f'{home}/cache')
    db = f'{home}/data/com.grivo.plim/plim.db'
    os.makedirs(os.path.dirname(db))
    for title in TITLES:
        note = json.loads(subprocess.check_output([cli, '--db', db, 'create_note'], env=env))
        update = {'id': note['id'], 'title': title, 'body': f'About {title.lower()}.', 'pinned': False}
        subprocess.check_output([cli, '--db', db, 'update_note', json.dumps(update)], env=env)
    return subprocess.Popen([plim], env=env, cwd=home)


class Node:
    def __init__(self, role, name, text, depth):
        self.role, self.name, self.text, self.depth = role, name, text, depth
        self.children = []

    def all_text(self):
        """Its name and text and those of everything under it."""
        parts = [self.name, self.text]
        for c in self.children:
            parts.append(c.all_text())
        return ' '.join(p for p in parts if p)


def walk(accessible, depth=0, budget=None):
    """The subtree under accessible as Nodes (at most budget[0] nodes, against cycles)."""
    budget = budget if budget is not None else [5000]
    budget[0] -= 1
    try:
        role, name = accessible.getRoleName(), accessible.name or ''
    except Exception:  # gone meanwhile
        return None
    text = ''
    try:
        t = accessible.queryText()
        text = t.getText(0, min(t.characterCount, 200))
    except Exception:
        pass
    node = Node(role, ' '.join(name.split()), text.strip(), depth)
    try:
        count = accessible.childCount
    except Exception:
        count = 0
    for i in range(min(count, 500)):
        if budget[0] <= 0 or depth > 60:
            break
        try:
            child = accessible.getChildAtIndex(i)
        except Exception:
            child = None
        if child is not None:
            sub = walk(child, depth + 1, budget)
            if sub is not None:
                node.children.append(sub)
    return node


def flatten(node):
    yield node
    for c in node.children:
        yield from flatten(c)


def window_of(pid):
    import pyatspi

    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        try:
            if app is None or app.get_process_id() != pid:
                continue
        except Exception:
            continue
        for window in app:
            if window is not None and window.name == 'GRIVO Plim':
                return window
    return None


def words(text):
    return set(''.join(c if c.isalnum() else ' ' for c in text.lower()).split())


def named(node_name, expected):
    """Whether a node's name says the expected name: the same words, maybe with more the page adds
    as it runs (a count's unit, a state)."""
    return node_name == expected or (expected != '' and words(expected) <= words(node_name))


def check(tree, page):
    """[(what, expected name, roles, found)] for every control of the table, the list and its items."""
    nodes = list(flatten(tree))
    results = []
    for cid in CONTROLS:
        name, roles = page.name(cid), page.roles(cid)
        found = any(n.role in roles and named(n.name, name) for n in nodes)
        results.append((cid, name, roles, found))
    lists = [n for n in nodes if n.role in page.roles('notes-list')]
    results.append(('notes-list', page.name('notes-list'), page.roles('notes-list'), bool(lists)))
    items = [i for n in lists for i in n.children if i.role in ROLES['item']]
    for title in TITLES:
        results.append((f'note item "{title}"', title, ROLES['item'], any(title in i.all_text() for i in items)))
    return results


def show(node):
    line = f'{"  " * node.depth}[{node.role}] {node.name!r}'
    if node.text and node.text != node.name:
        line += f' text={node.text[:60]!r}'
    print(line)
    for c in node.children:
        show(c)


def main(argv):
    dump = '--dump' in argv
    plim, cli, index = [os.path.abspath(a) for a in argv[1:] if a != '--dump']
    version = gtk_version()
    too_old = version < (4, 14, 0)
    if too_old and not dump:
        print('SKIP: WebKitGTK can bridge a page\'s tree into a GTK 4 window only from GTK 4.14 on; '
              f'this system has GTK {".".join(map(str, version))}')
        return SKIPPED
    page = Page()
    with open(index, encoding='utf-8') as f:
        page.feed(f.read())

    launcher = start_accessibility_bus()
    program = start_program(plim, cli)
    try:
        deadline = time.monotonic() + 60
        tree, results = None, []
        while time.monotonic() < deadline:
            window = window_of(program.pid)
            if window is not None:
                tree = walk(window)
                results = check(tree, page)
                if all(r[3] for r in results):
                    break
            time.sleep(1)
        print(f'GTK {".".join(map(str, version))}; the tree from the window down:')
        if tree is None:
            print('  (no window of the program on the accessibility bus)')
        else:
            show(tree)
        print('\ncontrols:')
        for what, name, roles, found in results:
            print(f'  {"found  " if found else "MISSING"} {what}: {name!r} as {" or ".join(sorted(roles))}')
        if dump:
            return 0
        return 0 if results and all(r[3] for r in results) else 1
    finally:
        program.terminate()
        try:
            program.wait(10)
        except subprocess.TimeoutExpired:
            program.kill()
        launcher.terminate()


if __name__ == '__main__':
    sys.exit(main(sys.argv))
