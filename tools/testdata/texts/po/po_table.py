#!/usr/bin/env python3
"""Turns a gettext catalogue (.po) into the table the program or the page is built with.

  po_table.py cpp CATALOGUE OUT.cpp   the C++ lookup `english_of` (util/language.h)
  po_table.py ts CATALOGUE OUT.ts     a TypeScript map for the status page
  po_table.py ids CATALOGUE           every msgid, one JSON string a line (for the text check)

Refuses a catalogue with an untranslated or fuzzy entry: every sentence has its translation."""

import json
import sys


def unquote(text):
    return json.loads(text)  # a .po string is a C string; JSON reads the escapes we use


def entries(path):
    """(msgid, msgstr, fuzzy) of every entry but the header."""
    found, msgid, msgstr, fuzzy, field = [], None, None, False, None

    def flush():
        nonlocal msgid, msgstr, fuzzy
        if msgid is not None and msgid != "":
            found.append((msgid, msgstr or "", fuzzy))
        msgid, msgstr, fuzzy = None, None, False

    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.strip()
            if line.startswith("#,") and "fuzzy" in line:
                fuzzy = True
            elif line.startswith("msgid "):
                if msgid is not None:
                    flush()
                msgid, field = unquote(line[6:]), "id"
            elif line.startswith("msgstr "):
                msgstr, field = unquote(line[7:]), "str"
            elif line.startswith('"'):
                if field == "id":
                    msgid += unquote(line)
                elif field == "str":
                    msgstr += unquote(line)
            elif not line:
                flush()
                field = None
    flush()
    return found


def checked(path):
    table = {}
    for msgid, msgstr, fuzzy in entries(path):
        if fuzzy or not msgstr:
            sys.exit(f"{path}: no translation of {msgid!r}")
        if msgid in table:
            sys.exit(f"{path}: {msgid!r} twice")
        if msgid.count("{}") != msgstr.count("{}"):
            sys.exit(f"{path}: the placeholders of {msgid!r} differ in its translation")
        table[msgid] = msgstr
    return table


def c_string(text):
    return json.dumps(text, ensure_ascii=False)


def main():
    mode, path = sys.argv[1], sys.argv[2]
    table = checked(path)
    if mode == "ids":
        for msgid in table:
            print(json.dumps(msgid, ensure_ascii=False))
        return
    out = sys.argv[3]
    if mode == "cpp":
        rows = "\n".join(f"      {{{c_string(k)}, {c_string(v)}}}," for k, v in sorted(table.items()))
        text = f"""// Generated from {path.split('/')[-1]} by po_table.py; do not edit.
#include <algorithm>
#include <array>
#include <utility>

#include "util/language.h"

namespace orvex {{

std::optional<std::string_view> english_of(std::string_view chinese) {{
  static constexpr std::pair<std::string_view, std::string_view> table[] = {{
{rows}
  }};
  const auto found = std::lower_bound(std::begin(table), std::end(table), chinese,
                                      [](const auto& row, std::string_view key) {{
                                        return row.first < key;
                                      }});
  if (found == std::end(table) || found->first != chinese) return std::nullopt;
  return found->second;
}}

}}  // namespace orvex
"""
    elif mode == "ts":
        rows = "\n".join(f"  [{c_string(k)}, {c_string(v)}]," for k, v in table.items())
        text = f"""// Generated from {path.split('/')[-1]} by po/po_table.py; do not edit.
export const ENGLISH: ReadonlyMap<string, string> = new Map([
{rows}
]);
"""
    else:
        sys.exit(f"unknown mode {mode}")
    with open(out, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
