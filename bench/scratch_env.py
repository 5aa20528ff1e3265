"""The environment the launch benchmarks start the app and the floor in.

Settings, data and caches go to a scratch home that is removed afterwards, so that runs neither
read nor leave anything of the user's own; the offscreen platform unless the caller chose one (a
private display sets its own); no preloaded library; and, for root, the web engine without its
sandbox, which refuses to start as root.
"""
import contextlib
import os
import tempfile


@contextlib.contextmanager
def scratch_environment(prefix):
    """(environment, home folder), for the time of the `with` block."""
    env = dict(os.environ)
    env.setdefault("QT_QPA_PLATFORM", "offscreen")
    # tests/support/on-private-display preloads the GL driver into every process for the leak
    # checker of sanitized builds; a user's start loads it only when the window first draws, and
    # these benchmarks time release builds as users get them.
    env.pop("LD_PRELOAD", None)
    if os.geteuid() == 0:
        env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
    with tempfile.TemporaryDirectory(prefix=prefix) as home:
        env["HOME"] = home
        env["XDG_CONFIG_HOME"] = os.path.join(home, "config")
        env["XDG_DATA_HOME"] = os.path.join(home, "data")
        env["XDG_CACHE_HOME"] = os.path.join(home, "cache")
        yield env, home
