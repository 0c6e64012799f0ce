"""Checks the service's answers against the API reference, docs/openapi.yaml.

The harness passes every answer it receives here: the request's method and
path pick the operation (path templates such as /process/{id} match one
segment), the status must be one the operation lists, or one the document
lists under `x-any-route-responses` (answers of the HTTP layer: cross-site
refusals, size limits, a failed handler; a list there gives several answers
of one status), and the body must match that
response's media type and schema. A request that no operation takes must
get an answer of `x-no-route-responses`. A mismatch is an AssertionError,
so the case that made the request fails, whatever it asserted itself.

OpenAPI 3.1 schemas are JSON Schema 2020-12; Draft202012Validator checks
them (Debian 12's python3-jsonschema 4.10 and later). References are
resolved here once, so no version's reference machinery is needed.
"""

import json
import os
import re
import threading
import urllib.parse

import jsonschema
import yaml

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DOCUMENT = os.path.join(ROOT, "docs", "openapi.yaml")
METHODS = ("get", "put", "post", "delete", "patch", "head", "options")

# RFC 3339 date-time, as the service writes it (local offset or Z, up to
# nine fractional digits). jsonschema checks the format only through an
# optional package, so the check is ours.
_DATE_TIME = re.compile(
    r"^\d{4}-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01])T([01]\d|2[0-3]):[0-5]\d:([0-5]\d|60)"
    r"(\.\d{1,9})?(Z|[+-]([01]\d|2[0-3]):[0-5]\d)$")
FORMATS = jsonschema.FormatChecker(formats=())


@FORMATS.checks("date-time")
def _is_date_time(value):
    return not isinstance(value, str) or bool(_DATE_TIME.match(value))


def _resolve(node, root, seen=()):
    """`node` with every local $ref replaced by its target; keys beside a
    $ref (a response's own description) override the target's."""
    if isinstance(node, list):
        return [_resolve(n, root, seen) for n in node]
    if not isinstance(node, dict):
        return node
    if "$ref" in node:
        ref = node["$ref"]
        assert ref.startswith("#/"), "only local references: " + ref
        assert ref not in seen, "recursive reference: " + ref
        target = root
        for part in ref[2:].split("/"):
            target = target[part.replace("~1", "/").replace("~0", "~")]
        merged = dict(_resolve(target, root, seen + (ref,)))
        merged.update({k: _resolve(v, root, seen) for k, v in node.items() if k != "$ref"})
        return merged
    return {k: _resolve(v, root, seen) for k, v in node.items()}


class Document:
    def __init__(self, path=DOCUMENT):
        with open(path, encoding="utf-8") as f:
            raw = yaml.safe_load(f)
        self.doc = _resolve(raw, raw)
        # (method, compiled template, template text, operation), literal
        # paths before templated ones so /process/list is never {id}.
        self.operations = []
        for template, item in self.doc["paths"].items():
            pattern = "^" + re.sub(r"\\\{[^}/]+\\\}", "[^/]+", re.escape(template)) + "$"
            for method in METHODS:
                if method in item:
                    self.operations.append((method.upper(), re.compile(pattern), template,
                                            item[method]))
        self.operations.sort(key=lambda o: "{" in o[2])
        self.any_route = self.doc.get("x-any-route-responses", {})
        self.no_route = self.doc.get("x-no-route-responses", {})
        self._validators = {}
        self._lock = threading.Lock()

    def operation(self, method, path):
        """(template, operation) for a request, or (None, None)."""
        for m, pattern, template, op in self.operations:
            if m == method and pattern.match(path):
                return template, op
        return None, None

    def _validator(self, schema):
        key = id(schema)
        with self._lock:
            v = self._validators.get(key)
            if v is None:
                jsonschema.Draft202012Validator.check_schema(schema)
                v = self._validators[key] = (
                    schema, jsonschema.Draft202012Validator(schema, format_checker=FORMATS))
        return v[1]

    def check_value(self, schema, value, what):
        errors = sorted(self._validator(schema).iter_errors(value), key=lambda e: list(e.path))
        if errors:
            raise AssertionError("%s does not match docs/openapi.yaml:\n%s\nvalue: %s" % (
                what, "\n".join("  at /%s: %s" % ("/".join(map(str, e.path)), e.message)
                                for e in errors[:10]),
                json.dumps(value)[:2000]))

    def _check_response(self, response, status, headers, body, what):
        content = response.get("content")
        ctype = _header(headers, "Content-Type")
        if not content:
            if body:
                raise AssertionError("%s: the document gives no body, got %r" % (what, body[:300]))
            return
        base = ctype.split(";")[0].strip().lower()
        if base not in content:
            raise AssertionError("%s: Content-Type %r, the document gives %s" %
                                 (what, ctype, sorted(content)))
        schema = content[base].get("schema", {})
        if base == "application/json":
            try:
                value = json.loads(body, object_pairs_hook=_ordered_object)
            except ValueError as e:
                raise AssertionError("%s: not JSON (%s): %r" % (what, e, body[:300]))
            if isinstance(value, _Object):
                # The envelope's rules that a schema cannot state.
                keys = value.keys_in_order
                if "code" in value:
                    if keys != ["code", "data", "message"]:
                        raise AssertionError("%s: envelope keys %s, not code, data, message" %
                                             (what, keys))
                    if value["code"] != status:
                        raise AssertionError("%s: envelope code %r, HTTP status %d" %
                                             (what, value["code"], status))
            self.check_value(schema, _plain(value), what)
        else:
            self.check_value(schema, body.decode("utf-8", "replace"), what)

    def check_answer(self, method, path, status, headers, body):
        """Raises AssertionError unless the document describes this answer."""
        path = urllib.parse.unquote(path.split("?", 1)[0])
        template, op = self.operation(method, path)
        if op is None:
            candidates = [("no route", self.no_route.get(str(status)))]
        else:
            candidates = [(template, op.get("responses", {}).get(str(status))),
                          ("any route", self.any_route.get(str(status)))]
        # An x- list may give several answers for one status.
        candidates = [(where, r) for where, rs in candidates if rs is not None
                      for r in (rs if isinstance(rs, list) else [rs])]
        if not candidates:
            raise AssertionError(
                "%s %s answered %d, which docs/openapi.yaml does not list for %s: %r" %
                (method, path, status, template or "a request no operation takes", body[:300]))
        failures = []
        for where, response in candidates:
            try:
                self._check_response(response, status, headers, body,
                                     "%s %s answered %d (%s)" % (method, path, status, where))
                return
            except AssertionError as e:
                failures.append(str(e))
        raise AssertionError("\n".join(failures))

    def ws_message_checker(self, path):
        """A function that checks one text message of the WebSocket route at
        `path` against its 101 answer's schema.

        A stream can carry 100,000 messages, and a full schema check of each
        (about 0.1 ms) would slow the reader until the service drops it. So
        a message is checked in full once per shape: its properties whose
        schema is a plain string (no enum, pattern or const) count as "", and
        date-times (checked here) as one fixed time, so two messages of one
        shape are valid or invalid together."""
        template, op = self.operation("GET", urllib.parse.unquote(path.split("?", 1)[0]))
        assert op is not None and op.get("x-websocket"), "no WebSocket operation for " + path
        schema = op["responses"]["101"]["content"]["application/json"]["schema"]
        validator = self._validator(schema)
        plain = {}
        for name, sub in schema.get("properties", {}).items():
            rest = set(sub) - {"type", "description", "examples"}
            if sub.get("type") == "string" and rest <= {"format"} and \
                    sub.get("format") in (None, "date-time"):
                plain[name] = sub.get("format")
        valid_shapes = set()

        def check(text):
            try:
                value = json.loads(text)
            except ValueError as e:
                raise AssertionError("%s: message is not JSON (%s): %r" % (path, e, text[:300]))
            shape = value
            if isinstance(value, dict):
                shape = dict(value)
                for name, fmt in plain.items():
                    v = shape.get(name)
                    if isinstance(v, str) and (fmt is None or _DATE_TIME.match(v)):
                        shape[name] = "" if fmt is None else "2000-01-01T00:00:00Z"
            try:
                key = tuple(shape.items()) if isinstance(shape, dict) else shape
                hash(key)
            except TypeError:  # nested values
                key = json.dumps(shape)
            if key in valid_shapes:
                return
            if not validator.is_valid(shape):
                self.check_value(schema, value, "%s: message" % template)
            valid_shapes.add(key)

        return check


class _Object(dict):
    keys_in_order = ()


def _ordered_object(pairs):
    o = _Object(pairs)
    o.keys_in_order = [k for k, _ in pairs]
    return o


def _plain(value):
    if isinstance(value, dict):
        return {k: _plain(v) for k, v in value.items()}
    if isinstance(value, list):
        return [_plain(v) for v in value]
    return value


def _header(headers, name):
    for k, v in (headers or {}).items():
        if k.lower() == name.lower():
            return v
    return ""


_loaded = None
_loaded_lock = threading.Lock()


def document():
    """The document, read once per test process."""
    global _loaded
    with _loaded_lock:
        if _loaded is None:
            _loaded = Document()
        return _loaded
