#!/usr/bin/env bash
# Checks the shipped polkit rule in Duktape, the engine polkitd evaluates
# rules in (ECMAScript 5: a rule using `let` or an arrow function is refused
# by polkitd with "Error compiling script" and silently grants nothing).
# polkitd's own `polkit` object is stood in for by its documented interface
# (addRule, Result); the rule is then asked about each action the helper
# triggers and about others, for a member of the group and for a stranger.
# Usage: check_polkit_rule.sh RULE_FILE
set -euo pipefail
rule=$1
command -v duk >/dev/null || { echo "duk (package duktape) is missing: run scripts/install-deps.sh"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/wf-polkit-check.XXXXXX")
trap 'rm -rf "$work"' EXIT

cat >"$work/polkit.js" <<'JS'
var polkit = {
  Result: { NO: "no", YES: "yes", AUTH_SELF: "auth_self", AUTH_SELF_KEEP: "auth_self_keep",
            AUTH_ADMIN: "auth_admin", AUTH_ADMIN_KEEP: "auth_admin_keep", NOT_HANDLED: null },
  _rules: [],
  addRule: function (f) { this._rules.push(f); },
  addAdminRule: function (f) {},
  log: function (m) {},
  spawn: function (argv) { throw new Error("a rule must not spawn programs"); }
};
JS
# The rule alone first: a syntax error shows as such, not as a failed case.
cat "$work/polkit.js" "$rule" >"$work/load.js"
echo 'if (polkit._rules.length !== 1) throw new Error("expected one rule, got " + polkit._rules.length);' >>"$work/load.js"
duk "$work/load.js" || { echo "$rule: does not load in Duktape"; exit 1; }

cat "$work/load.js" >"$work/cases.js"
cat >>"$work/cases.js" <<'JS'
function subject(groups) {
  return { user: "desk", groups: groups, local: true, active: true,
           isInGroup: function (g) { return groups.indexOf(g) >= 0; },
           isInNetGroup: function (g) { return false; } };
}
function ask(id, groups) {
  var r = polkit._rules[0]({ id: id, lookup: function (k) { return undefined; } }, subject(groups));
  return r === undefined ? null : r;
}
var cases = [
  ["org.freedesktop.resolve1.set-dns-servers", ["desk", "wrenfold"], "yes"],
  ["org.freedesktop.resolve1.revert", ["wrenfold"], "yes"],
  ["org.freedesktop.resolve1.set-dns-servers", ["desk"], null],
  ["org.freedesktop.resolve1.revert", ["desk", "wrenfoldx"], null],
  ["org.freedesktop.resolve1.set-domains", ["wrenfold"], null],
  ["org.freedesktop.resolve1.set-dnssec", ["wrenfold"], null],
  ["org.freedesktop.systemd1.manage-units", ["wrenfold"], null],
  ["org.freedesktop.login1.reboot", ["wrenfold"], null]
];
var failed = 0;
for (var i = 0; i < cases.length; i++) {
  var got = ask(cases[i][0], cases[i][1]);
  if (got !== cases[i][2]) {
    print("FAIL " + cases[i][0] + " for groups " + cases[i][1].join(",") + ": " + got +
          ", want " + cases[i][2]);
    failed++;
  }
}
if (failed) throw new Error(failed + " case(s) failed");
print("ok: " + cases.length + " cases");
JS
duk "$work/cases.js"
