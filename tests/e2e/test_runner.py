"""The suite runner itself (harness.run_suite): its counts, the reasons it
prints, and the rule that fails a skip under CI when CI provides what the
case was missing. Tiny suites are written to a temporary folder and run the
way ctest runs a real one."""

import io
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import harness

HERE = os.path.dirname(os.path.abspath(__file__))

# Passes one case, skips one for want of root, one (in a subtest) for want
# of ::1, and one for a tool CI need not have.
MIXED = r'''
import unittest

class Cases(unittest.TestCase):
    def test_passes(self):
        self.assertTrue(True)

    @unittest.skip("live capture needs root")
    def test_needs_root(self):
        pass

    def test_needs_ipv6_loopback(self):
        for host in ("127.0.0.1", "::1"):
            with self.subTest(host=host):
                if host == "::1":
                    self.skipTest("this host has no ::1")

    def test_needs_a_tool(self):
        self.skipTest("frobnicator is not installed")
'''

# One case fails through two subtests, one errors; a class's set-up fails.
FAILING = r'''
import unittest

class Cases(unittest.TestCase):
    def test_two_bad_subtests(self):
        for i in (1, 2):
            with self.subTest(i=i):
                self.assertEqual(i, 0)

    def test_raises(self):
        raise RuntimeError("boom")

    def test_passes(self):
        pass

class BrokenSetUp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        raise RuntimeError("no service")

    def test_never_runs(self):
        pass
'''

ALL_SKIPPED = r'''
import unittest

@unittest.skipUnless(False, "network namespaces are not available")
class Cases(unittest.TestCase):
    def test_a(self):
        pass

    def test_b(self):
        pass
'''


class RunSuiteTests(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="wf-runner-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        sys.path.insert(0, self.dir)
        self.addCleanup(sys.path.remove, self.dir)

    def suite(self, name, source):
        with open(os.path.join(self.dir, name + ".py"), "w", encoding="utf-8") as f:
            f.write(source)
        self.addCleanup(sys.modules.pop, name, None)
        return name

    def run_in_process(self, name, ci):
        out = io.StringIO()
        status = harness.run_suite(name, stream=out, ci=ci,
                                   results_dir=os.path.join(self.dir, "results"))
        return status, out.getvalue()

    def summary(self, text, name):
        lines = [l for l in text.splitlines() if l.startswith(name + ": ")]
        self.assertEqual(len(lines), 1, text)
        return lines[0]

    def test_counts_and_skip_reasons_are_printed_and_kept(self):
        name = self.suite("tiny_mixed", MIXED)
        status, text = self.run_in_process(name, ci=False)
        self.assertEqual(status, 0, text)
        self.assertEqual(self.summary(text, name), name + ": 1 passed, 0 failed, 3 skipped")
        for reason in ("live capture needs root", "this host has no ::1",
                       "frobnicator is not installed"):
            self.assertIn(reason, text)
        self.assertIn("skipped tiny_mixed.Cases.test_needs_root: live capture needs root", text)
        self.assertNotIn("fails under CI", text)
        with open(os.path.join(self.dir, "results", name + ".txt"), encoding="utf-8") as f:
            kept = f.read()
        self.assertTrue(kept.startswith(name + ": 1 passed, 0 failed, 3 skipped\n"), kept)
        self.assertIn("this host has no ::1", kept)

    def test_under_ci_a_skip_for_what_ci_provides_fails_the_suite(self):
        name = self.suite("tiny_ci", MIXED)
        status, text = self.run_in_process(name, ci=True)
        self.assertEqual(status, 1, text)
        failing = sorted(l.strip() for l in text.splitlines() if "fails under CI" in l)
        self.assertEqual(failing, [
            "fails under CI: tiny_ci.Cases.test_needs_ipv6_loopback (host='::1') skipped "
            "(this host has no ::1), but CI provides ::1",
            "fails under CI: tiny_ci.Cases.test_needs_root skipped "
            "(live capture needs root), but CI provides root",
        ], text)  # the missing tool, which CI need not have, stays a plain skip

    def test_failed_cases_are_counted_once_and_fail_the_suite(self):
        name = self.suite("tiny_failing", FAILING)
        status, text = self.run_in_process(name, ci=False)
        self.assertEqual(status, 1, text)
        # Two bad subtests are one failed case; the broken set-up is another.
        self.assertEqual(self.summary(text, name), name + ": 1 passed, 3 failed, 0 skipped")

    def test_a_suite_that_skipped_everything_is_not_reported_as_passed(self):
        name = self.suite("tiny_all_skipped", ALL_SKIPPED)
        status, text = self.run_in_process(name, ci=False)
        self.assertEqual(status, harness.ALL_SKIPPED, text)
        self.assertEqual(self.summary(text, name), name + ": 0 passed, 0 failed, 2 skipped")
        status, text = self.run_in_process(name, ci=True)
        self.assertEqual(status, 1, text)

    def test_skip_reasons_of_the_suites_are_classified(self):
        cases = [
            ("live capture needs root", "root"),
            ("needs root and ip", "root"),
            ("needs root and setpriv to act as another user", "root"),
            ("network namespaces are not available: RTNETLINK answers", "network namespaces"),
            ("this host has no ::1", "::1"),
            ("openssl is not installed", None),
            ("prlimit is not installed", None),
            ("this host has no IPv4 address besides loopback", None),
            ("open-file limit 1024 is too low for 2,000 sockets", None),
            ("the chroot tool is missing", None),
        ]
        for reason, want in cases:
            with self.subTest(reason=reason):
                self.assertEqual(harness.ci_provided(reason), want)

    def test_ci_means_ci_true_and_root(self):
        self.assertTrue(harness.under_ci({"CI": "true"}, 0))
        self.assertFalse(harness.under_ci({"CI": "true"}, 1000))
        self.assertFalse(harness.under_ci({}, 0))
        self.assertFalse(harness.under_ci({"CI": "false"}, 0))

    def test_run_as_ctest_runs_it(self):
        """The command line ctest uses, with the environment deciding CI."""
        self.suite("tiny_cli", MIXED)
        env = dict(os.environ, PYTHONPATH=self.dir)
        env.pop("WF_BUILD_DIR", None)
        for ci, want in (("false", 0), ("true", 1 if os.geteuid() == 0 else 0)):
            with self.subTest(ci=ci):
                env["CI"] = ci
                out = subprocess.run([sys.executable, os.path.join(HERE, "run_suite.py"),
                                      "tiny_cli"], env=env, capture_output=True, text=True,
                                     timeout=60, stdin=subprocess.DEVNULL)
                self.assertEqual(out.returncode, want, out.stderr)
                self.assertIn("tiny_cli: 1 passed, 0 failed, 3 skipped", out.stderr)
