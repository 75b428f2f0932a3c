#!/usr/bin/env python3
# Holds one veltrim-inspect JSON report to its schema (draft 2020-12).
#   check_json_report.py SCHEMA REPORT
# Prints each violation and exits 1; exits 0, printing nothing, when the
# report conforms.  The report must also be strict JSON: NaN, Infinity and
# repeated keys, which Python's reader would let through, are refused.
import json
import sys

import jsonschema


def refuse_constant(name):
    raise ValueError("not JSON: " + name)


def no_repeated_keys(pairs):
    keys = [key for key, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError("a key repeated in one object")
    return dict(pairs)


def main():
    schema_path, report_path = sys.argv[1:3]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    with open(report_path, encoding="utf-8") as f:
        report = json.load(f, parse_constant=refuse_constant,
                           object_pairs_hook=no_repeated_keys)
    errors = sorted(jsonschema.Draft202012Validator(schema).iter_errors(report),
                    key=lambda e: list(e.absolute_path))
    for error in errors:
        where = "/".join(str(part) for part in error.absolute_path)
        print(f"/{where}: {error.message}")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
