#!/usr/bin/env python3
"""Checks the manual page of trv470x-cli against the program's own --help, so the two cannot
drift apart silently:

- every command of --help has a subsection under COMMANDS, and no subsection names a command
  that --help does not know;
- every option of --help appears in the page, and the page names no option that --help lacks;
- groff formats the page without a warning.

Usage: check_manual_page.py CLI PAGE
"""
import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])(--?[a-z][a-z0-9-]*)")


def help_commands(text):
    lines = text.split("\n")
    commands = []
    for line in lines[lines.index("Commands:") + 1:]:
        if not line.strip():
            break
        # A command starts its line after two blanks; its continuation lines are indented deeper.
        m = re.match(r"^  (\S+)", line)
        if m:
            commands.append(m.group(1))
    return commands


def page_text(page):
    with open(page, encoding="utf-8") as f:
        lines = [l for l in f.read().split("\n") if not l.startswith('.\\"')]
    return "\n".join(lines)


def unescape(troff):
    return troff.replace("\\-", "-").replace("\\e", "\\").replace("\\(aq", "'")


def page_commands(troff):
    commands = []
    for line in troff.split("\n"):
        if line.startswith(".SS "):
            commands.append(unescape(line[4:]).strip('" ').split()[0])
    return commands


def main():
    cli, page = sys.argv[1], sys.argv[2]
    help_out = subprocess.run([cli, "--help"], capture_output=True, text=True, check=True).stdout
    troff = page_text(page)
    plain = unescape(troff)
    problems = []

    in_help, in_page = help_commands(help_out), page_commands(troff)
    for c in in_help:
        if c not in in_page:
            problems.append(f"command '{c}' of --help has no subsection in the manual page")
    for c in in_page:
        if c not in in_help:
            problems.append(f"the manual page describes '{c}', which --help does not list")

    help_options, page_options = set(OPTION.findall(help_out)), set(OPTION.findall(plain))
    for o in sorted(help_options - page_options):
        problems.append(f"option '{o}' of --help is missing from the manual page")
    for o in sorted(page_options - help_options):
        problems.append(f"the manual page names '{o}', which --help does not list")

    groff = subprocess.run(["groff", "-man", "-ww", "-z", "-K", "utf8", page], capture_output=True, text=True)
    if groff.returncode != 0 or groff.stderr.strip():
        problems.append("groff: " + (groff.stderr.strip() or f"exit status {groff.returncode}"))

    for p in problems:
        print(p)
    if not in_help:
        problems.append("no commands found in --help")
        print(problems[-1])
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
