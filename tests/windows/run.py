#!/usr/bin/env python3
"""Runs the Windows end-to-end suite under Wine (make windows-test): creates
the Wine prefix once, then every tests/windows/test_*.py. Prints how long the
prefix and the suite took."""

import argparse
import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default="build-win")
    parser.add_argument("pattern", nargs="?", default="test_*.py")
    args = parser.parse_args()
    os.environ["WF_WIN_BUILD_DIR"] = os.path.abspath(args.build_dir)
    sys.path.insert(0, HERE)
    import wine  # after WF_WIN_BUILD_DIR is set

    if not os.path.exists(wine.EXE):
        print("missing %s: run make windows" % wine.EXE, file=sys.stderr)
        return 1
    took = wine.ensure_prefix()
    print("Wine prefix %s: %s" % (wine.PREFIX, "created in %.1f s" % took if took else "reused"))
    start = time.monotonic()
    suite = unittest.defaultTestLoader.discover(HERE, pattern=args.pattern, top_level_dir=HERE)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    # The prefix's wine server lingers a few seconds after its last process:
    # wait for it, so the run leaves nothing behind.
    subprocess.run(["wineserver", "-w"], env=wine.wine_env(), timeout=60, check=False)
    print("Windows suite took %.1f s" % (time.monotonic() - start))
    failed = len(result.failures) + len(result.errors)
    print("%d passed, %d failed" % (result.testsRun - failed - len(result.skipped), failed)
          + (", %d skipped" % len(result.skipped) if result.skipped else ""))
    return 0 if result.wasSuccessful() and result.testsRun > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
