#!/usr/bin/env python3
"""Checks every line of an EVE file against a JSON Schema (draft 2020-12).

Usage: validate_eve.py SCHEMA FILE. Prints "line N: reason" for each line that does not validate and
then "valid V invalid I"; exits 1 when a line is invalid or not JSON.
"""
import json
import sys

from jsonschema import Draft202012Validator


def main() -> int:
    with open(sys.argv[1], encoding="utf-8") as schema_file:
        validator = Draft202012Validator(json.load(schema_file))
    valid = invalid = 0
    with open(sys.argv[2], encoding="utf-8") as events:
        for number, line in enumerate(events, 1):
            try:
                errors = sorted(validator.iter_errors(json.loads(line)), key=lambda e: list(e.path))
            except json.JSONDecodeError as error:
                errors = [error]
            if errors:
                invalid += 1
                first = errors[0]
                where = "/".join(str(part) for part in getattr(first, "path", []))
                print(f"line {number}: {where}: {getattr(first, 'message', first)}")
            else:
                valid += 1
    print(f"valid {valid} invalid {invalid}")
    return 1 if invalid else 0


if __name__ == "__main__":
    sys.exit(main())
