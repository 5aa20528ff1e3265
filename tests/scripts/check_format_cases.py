#!/usr/bin/env python3
"""scripts/check-format over a small tree: it names the C++ files that drift from .clang-format
(product and tests, never build/ or other files), --fix rewrites them and the check then passes.

Usage: check_format_cases.py [<path of scripts/check-format>]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CHECK = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(ROOT, 'scripts', 'check-format')

DRIFTED = 'int  twice( int x ){return 2*x;}\n'
KEPT = '#pragma once\n\nint twice(int x);\n'
TREE = {
    'core/text/Twice.cpp': DRIFTED,
    'core/text/Twice.h': KEPT,
    'tests/text/Helper.h': DRIFTED,
    'build/dev/Generated.cpp': DRIFTED,
    'docs/notes.txt': DRIFTED,
}


class CheckFormatCases(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        for path, text in TREE.items():
            os.makedirs(os.path.dirname(self.path(path)), exist_ok=True)
            with open(self.path(path), 'w', encoding='utf-8') as f:
                f.write(text)
        os.makedirs(self.path('scripts'))
        shutil.copy(CHECK, self.path('scripts/check-format'))
        shutil.copy(os.path.join(ROOT, '.clang-format'), self.path('.clang-format'))

    def tearDown(self):
        shutil.rmtree(self.folder)

    def path(self, relative):
        return os.path.join(self.folder, relative)

    def read(self, relative):
        with open(self.path(relative), encoding='utf-8') as f:
            return f.read()

    def check(self, *arguments):
        return subprocess.run([sys.executable, self.path('scripts/check-format'), *arguments], cwd=self.folder,
                              capture_output=True, text=True)

    def test_the_drifting_files_are_named(self):
        run = self.check()
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        named = [line.strip() for line in run.stderr.splitlines()[1:]]
        self.assertEqual(named, ['core/text/Twice.cpp', 'tests/text/Helper.h'])

    def test_fix_rewrites_them_and_the_check_then_passes(self):
        run = self.check('--fix')
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn('formatted 2 of 3', run.stdout)
        self.assertEqual(self.read('core/text/Twice.cpp'), 'int twice(int x)\n{\n    return 2 * x;\n}\n')
        self.assertEqual(self.read('core/text/Twice.h'), KEPT)
        self.assertEqual(self.read('build/dev/Generated.cpp'), DRIFTED)
        again = self.check()
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertIn('the 3 C++ files are as .clang-format writes them', again.stdout)

    def test_given_files_only_are_checked(self):
        self.assertEqual(self.check('core/text/Twice.h').returncode, 0)
        self.assertEqual(self.check('core/text/Twice.h', 'core/text/Twice.cpp').returncode, 1)


if __name__ == '__main__':
    unittest.main()
