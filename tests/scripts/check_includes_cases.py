#!/usr/bin/env python3
"""scripts/check-includes over a small tree per case: the includes against the order of
layers.txt, and docs/architecture.md and the README against the same order.

Usage: check_includes_cases.py [<path of scripts/check-includes>]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CHECK = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(ROOT, 'scripts', 'check-includes')

LAYERS = """# lowest first
platform
app-core
cloud
cloud/context
cloud/mail-client
core
core/text
core/store
mac-app
"""

# Mentions outside the lists (the coroutine section, `core/` inside the folders of core/, a
# folder of another layer) must not count.
DOCS = """# How the source is laid out

## Layers

The layers, lowest first, are `platform/`, `app-core/`, `cloud/`, `core/` and `mac-app/`.
`tests/` may include anything.

## Coroutines

Nothing here about `mac-app/` or `platform/`.

## The folders of `cloud/` and `core/`

`cloud/`, lowest first: `context/` (what every request carries) and `mail-client/`.

`core/`, lowest first:

- `text/` needs nothing else in `core/`.
- `store/` builds on `text/` and `context/`.
"""

README = """# The project

## Layout

Five layers, lowest first: `platform/`, `app-core/`, `cloud/`, `core/` and `mac-app/`; `tests/`.

## What works
"""

TREE = {
    'layers.txt': LAYERS,
    'README.md': README,
    'docs/architecture.md': DOCS,
    'platform/json/Json.h': '#pragma once\n',
    'cloud/context/Context.h': '#include "platform/json/Json.h"\n',
    'cloud/mail-client/Client.h': '#include "cloud/context/Context.h"\n',
    'core/text/Plain.h': '#include "platform/json/Json.h"\n',
    'core/store/Store.h': '#include "core/text/Plain.h"\n#include "cloud/mail-client/Client.h"\n',
    'core/store/Store.cpp': '#include "Store.h"\n#include <QString>\n',
    'mac-app/Main.cpp': '#include "core/store/Store.h"\n',
    'tests/Helper.h': '#include "mac-app/Main.cpp"\n',
}

# (what the case shows, files written over the tree, (file, old, new) replacements, the exit
# status, a part of what the check must say)
CASES = [
    ('a sound tree', {}, [], 0, 'every include follows'),
    ('a layer includes one above it', {'platform/json/Json.h': '#include "core/text/Plain.h"\n'}, [],
     1, 'platform/json/Json.h:1: includes core/text/Plain.h: platform/ may not include core/'),
    ('a folder includes one after it', {'core/text/Plain.h': '#include "core/store/Store.h"\n'}, [],
     1, 'core/text/ may not include core/store/'),
    ('a cloud folder includes one after it', {'cloud/context/Context.h': '#include "cloud/mail-client/Client.h"\n'},
     [], 1, 'cloud/context/ may not include cloud/mail-client/'),
    ('product code includes a test', {'core/store/Store.cpp': '#include "tests/Helper.h"\n'}, [],
     1, 'never includes tests'),
    ('a folder layers.txt does not list', {'core/extra/Extra.h': '#pragma once\n'}, [],
     1, 'core/extra/ has no place in the order of core/ folders'),
    ('the order is the one layers.txt gives', {},
     [('layers.txt', 'core/text\ncore/store\n', 'core/store\ncore/text\n')],
     1, 'core/store/ may not include core/text/'),
    ('a line of layers.txt that is no entry', {}, [('layers.txt', 'mac-app\n', 'mac-app\nmac-app/x/y\n')],
     1, '"mac-app/x/y" is neither a layer nor a folder'),
    ('the docs name two layers the other way round', {},
     [('docs/architecture.md', '`cloud/`, `core/`', '`core/`, `cloud/`')],
     1, 'docs/architecture.md: names the layers as platform < app-core < core < cloud < mac-app'),
    ('the docs leave a layer out', {}, [('docs/architecture.md', '`core/` and `mac-app/`', '`core/` and the app')],
     1, 'leaves out mac-app'),
    ('the README names two layers the other way round', {},
     [('README.md', '`platform/`, `app-core/`', '`app-core/`, `platform/`')],
     1, 'README.md: names the layers as app-core < platform < cloud < core < mac-app'),
    ('the README loses its list', {}, [('README.md', '## Layout', '## Folders')],
     1, 'README.md: no section "## Layout" names the layers'),
    ('the docs name two folders the other way round', {},
     [('docs/architecture.md', '- `text/` needs nothing else in `core/`.\n- `store/` builds on `text/` and `context/`.',
       '- `store/` builds on the store.\n- `text/` needs nothing else.')],
     1, 'names the folders of core/ as store < text'),
    ('the docs leave a folder out', {}, [('docs/architecture.md', ' and `mail-client/`', '')],
     1, 'leaves out mail-client'),
    ('the docs lose a list of folders', {}, [('docs/architecture.md', '`core/`, lowest first:', 'In `core/`:')],
     1, 'no paragraph that begins "`core/`, lowest first" names the folders of core/'),
]


def run_case(files, replacements):
    folder = tempfile.mkdtemp()
    try:
        tree = dict(TREE)
        tree.update(files)
        for path, old, new in replacements:
            assert old in tree[path], (path, old)
            tree[path] = tree[path].replace(old, new)
        for path, text in tree.items():
            os.makedirs(os.path.dirname(os.path.join(folder, path)) or folder, exist_ok=True)
            with open(os.path.join(folder, path), 'w', encoding='utf-8') as f:
                f.write(text)
        os.makedirs(os.path.join(folder, 'scripts'))
        shutil.copy(CHECK, os.path.join(folder, 'scripts', 'check-includes'))
        return subprocess.run([sys.executable, os.path.join(folder, 'scripts', 'check-includes')], cwd=folder,
                              capture_output=True, text=True)
    finally:
        shutil.rmtree(folder)


class CheckIncludesCases(unittest.TestCase):
    def test_cases(self):
        for what, files, replacements, status, said in CASES:
            with self.subTest(what):
                run = run_case(files, replacements)
                self.assertEqual(run.returncode, status, run.stdout + run.stderr)
                self.assertIn(said, run.stdout + run.stderr)

    def test_the_sources_and_docs_pass(self):
        run = subprocess.run([sys.executable, CHECK], cwd=ROOT, capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)


if __name__ == '__main__':
    unittest.main()
