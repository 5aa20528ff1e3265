#!/usr/bin/env python3
"""scripts/check-coroutines against a table of co_await forms: each wrong form must be found, in
each place of a statement it can stand, and the sound forms the sources use must pass."""
import importlib.machinery
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(ROOT, 'scripts', 'check-coroutines')


def load_script():
    loader = importlib.machinery.SourceFileLoader('check_coroutines', SCRIPT)
    spec = importlib.util.spec_from_loader('check_coroutines', loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


check = load_script()


def in_coroutine(body):
    return 'QCoro::Task<QString> Fetcher::run()\n{\n    QString r;\n' + body + '\n    co_return r;\n}\n'


def found(body):
    code = check.blank_out(in_coroutine(body))
    return [what for _, what in sorted([*check.findings(code), *check.awaits_beside_others(code)])]


# (what the row shows, the statement, a word of the finding it must raise)
WRONG = [
    ('assignment', 'r = co_await f();', 'assignment'),
    ('assignment in parentheses', 'r = (co_await f());', 'assignment'),
    ('assignment in double parentheses', 'r = ((co_await f()));', 'assignment'),
    ('assignment through a move', 'r = std::move(co_await f());', 'assignment'),
    ('assignment through an unqualified move', 'r = move(co_await f());', 'assignment'),
    ('assignment through a cast', 'r = static_cast<QString>(co_await f());', 'assignment'),
    ('compound assignment', 'r += co_await f();', 'assignment'),
    ('assignment to a member', 'm_token = std::move(co_await fetchToken());', 'assignment'),
    ('assignment after if', 'if (ok)\n        r = (co_await f());', 'assignment'),
    ('assignment after else', 'if (ok) {\n    } else\n        r = std::move(co_await f());', 'assignment'),
    ('co_await as the condition of ?:', 'auto v = co_await f() ? u"a"_s : u"b"_s;', 'conditional'),
    ('co_await in the first arm', 'auto v = ok ? co_await f() : QString();', 'conditional'),
    ('co_await in the second arm', 'auto v = ok ? QString() : co_await f();', 'conditional'),
    ('co_await in an arm, returned', 'co_return ok ? co_await f() : QString();', 'conditional'),
    ('?: in the operand', 'auto v = co_await f(ok ? u"a"_s : u"b"_s);', 'conditional'),
    ('?: on a new line', 'auto v = ok\n        ? co_await f()\n        : QString();', 'conditional'),
    ('aggregate with a temporary', 'auto v = Pair{QString(), co_await f()};', 'beside'),
    ('aggregate with a named value', 'auto v = Pair{tmp, co_await f()};', 'beside'),
    ('aggregate with designators', 'auto v = Pair{.a = u"x"_s, .b = co_await f()};', 'beside'),
    ('copy-list initialisation', 'Pair v = {tmp, co_await f()};', 'beside'),
    ('call with an aggregate beside', 'use(Pair{a, b}, co_await f());', 'beside'),
    ('call with a temporary beside', 'use(QString(), co_await f());', 'beside'),
    ('call with a literal beside', 'use(u"x"_s, co_await f());', 'beside'),
    ('co_await deeper in the call', 'use(Pair{a, b}, wrap(co_await f()));', 'beside'),
    ('co_await first', 'use(co_await f(), Pair{a, b});', 'beside'),
    ('constructor call', 'const auto v = Pair(QString(), co_await f());', 'beside'),
    ('returned call', 'co_return join(u", "_s, co_await f());', 'beside'),
    ('if condition', 'if (co_await f())\n        co_return r;', 'condition'),
    ('switch condition', 'switch (co_await f()) {\n    default: break;\n    }', 'condition'),
    ('capturing lambda in the operand', 'co_await run([this] { step(); });', 'lambda'),
    ('member returned', 'co_return m_value;', 'co_return'),
    # The sound forms of the sources below, one step from wrong.
    ('a parenthesised result assigned',
     'retried = (co_await client.sendCommand(*draft.sendRetryOf, draft.accountId)).command;', 'assignment'),
    ('a second argument beside the awaited one', 'co_return unwrap(co_await result, fallback);', 'beside'),
]

# Sound forms, the last ones as the sources write them today.
SOUND = [
    ('initialised local', 'const auto v = co_await f();'),
    ('initialised in a try', 'try {\n        const auto v = co_await f();\n    } catch (...) {\n    }'),
    ('named then moved', 'auto v = co_await f();\n    r = std::move(v);'),
    ('named then chosen', 'const bool held = co_await f();\n    r = held ? u"a"_s : u"b"_s;'),
    ('if with an initialiser', 'if (const bool held = co_await f(); !held)\n        co_return r;'),
    ('temporaries in the operand', 'const auto v = co_await send(u"items/%1"_s.arg(id) + suffix);'),
    ('named then built', 'auto v = co_await f();\n    use(Pair{a, b}, v);'),
    ('discarded result', 'co_await f();'),
    ('the only argument of a call', 'co_return unwrap(co_await result);'),
    ('a discarded call of one argument', 'unwrap(co_await result);'),
    ('a field of a parenthesised result',
     'const Command retried = (co_await client.sendCommand(*draft.sendRetryOf, draft.accountId)).command;'),
    ('a coroutine lambda in a call', 'connect(a, b, [this]() -> QCoro::Task<> {\n        const auto v = co_await f();\n    });'),
    ('a lambda without parameters', 'auto l = [this] {\n        return work(a, b);\n    };\n    const auto v = co_await l();'),
    ('a ?: and a co_await in other statements', 'const auto v = co_await f();\n    const int n = v.isEmpty() ? 0 : 1;'),
    ('a local copy returned', 'const QString value = m_value;\n    co_return value;'),
    ('text that only looks wrong', 'const auto v = co_await f(u"r = (co_await g()); a ? b : c"_s); // x = co_await y;'),
]


class CheckCoroutinesForms(unittest.TestCase):
    def test_wrong_forms_are_found(self):
        for what, body, word in WRONG:
            with self.subTest(what):
                findings = found(body)
                self.assertTrue(any(word in finding for finding in findings), f'{body!r}: {findings}')

    def test_sound_forms_pass(self):
        for what, body in SOUND:
            with self.subTest(what):
                self.assertEqual(found(body), [], body)

    def test_the_script_fails_on_a_file_and_names_its_line(self):
        folder = tempfile.mkdtemp()
        try:
            os.makedirs(os.path.join(folder, 'scripts'))
            os.makedirs(os.path.join(folder, 'core', 'area'))
            shutil.copy(SCRIPT, os.path.join(folder, 'scripts', 'check-coroutines'))
            with open(os.path.join(folder, 'core', 'area', 'Fetcher.cpp'), 'w', encoding='utf-8') as f:
                f.write(in_coroutine('r = std::move(co_await f());'))
            run = subprocess.run([sys.executable, os.path.join(folder, 'scripts', 'check-coroutines')],
                                 cwd=folder, capture_output=True, text=True)
            self.assertEqual(run.returncode, 1, run.stderr)
            self.assertIn('core/area/Fetcher.cpp:4: assignment', run.stderr)
        finally:
            shutil.rmtree(folder)

    def test_the_sources_pass(self):
        run = subprocess.run([sys.executable, SCRIPT], cwd=ROOT, capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)


if __name__ == '__main__':
    unittest.main()
