"""Runs one end-to-end suite (a test_*.py module of this folder) for ctest:
`python3 run_suite.py test_store`. See harness.run_suite for what it prints
and when it fails."""

import os
import sys

import harness

if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: run_suite.py MODULE")
    build = os.environ.get("WF_BUILD_DIR")
    sys.exit(harness.run_suite(sys.argv[1],
                               results_dir=os.path.join(build, "e2e-results") if build else None))
