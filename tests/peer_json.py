"""Checks that a JSON text is in the engine's one canonical form: compact,
object keys in byte order at every level.

Numbers are compared as written. The engine prints doubles with Grisu2,
which round-trips but now and then spends a 17th digit where Python's repr
needs 16, so re-printing the parsed value through Python would flag a
sound reply about once in a thousand floats."""

import json


class _Number(str):
    pass


def _print(value):
    if isinstance(value, dict):
        return "{" + ",".join(json.dumps(key, ensure_ascii=False) + ":" + _print(value[key])
                              for key in sorted(value)) + "}"
    if isinstance(value, list):
        return "[" + ",".join(_print(item) for item in value) + "]"
    if isinstance(value, _Number):
        return str(value)
    return json.dumps(value, ensure_ascii=False)


def is_canonical(text):
    """True when `text` (str or UTF-8 bytes) is compact with sorted keys."""
    if isinstance(text, bytes):
        text = text.decode("utf-8")
    value = json.loads(text, parse_float=_Number, parse_int=_Number)
    return _print(value) == text
