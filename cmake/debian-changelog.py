#!/usr/bin/env python3
"""Writes the Debian changelog of the package from CHANGELOG.md.

usage: debian-changelog.py CHANGELOG.md MAINTAINER OUTPUT

CHANGELOG.md has a section per version, "## X.Y.Z (YYYY-MM-DD)", each with
"- " items that may go on over several lines. Every version becomes an entry
of a native package, its items wrapped to 80 columns with Markdown's links
and code marks taken out.
"""

import datetime
import re
import sys
import textwrap

HEADING = re.compile(r"^## (\d+\.\d+\.\d+) \((\d{4}-\d{2}-\d{2})\)\s*$")


def plain(text):
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    return text.replace("`", "")


def versions(markdown):
    """(version, date, [item]) for every section, as they come."""
    found = []
    item = None
    for line in markdown.splitlines():
        heading = HEADING.match(line)
        if heading:
            found.append((heading.group(1), heading.group(2), []))
            item = None
        elif line.startswith("## "):
            raise SystemExit(f"debian-changelog: a heading that is no version: {line}")
        elif found and line.startswith("- "):
            item = [line[2:].strip()]
            found[-1][2].append(item)
        elif found and item is not None and line.startswith("  ") and line.strip():
            item.append(line.strip())
        elif not line.strip():
            item = None
    for version, _, items in found:
        if not items:
            raise SystemExit(f"debian-changelog: version {version} lists no change")
    return [(v, d, [plain(" ".join(i)) for i in items]) for v, d, items in found]


def entry(version, day, items, maintainer):
    lines = [f"vrisk ({version}) unstable; urgency=medium", ""]
    for item in items:
        lines += textwrap.wrap(item, width=80, initial_indent="  * ", subsequent_indent="    ",
                               break_on_hyphens=False, break_long_words=False)
    lines += ["", f" -- {maintainer}  {day.strftime('%a, %d %b %Y %H:%M:%S +0000')}", ""]
    return "\n".join(lines)


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__.split("\n\n")[1])
    source, maintainer, output = sys.argv[1:]
    with open(source, encoding="utf-8") as f:
        found = versions(f.read())
    if not found:
        raise SystemExit(f"debian-changelog: no version in {source}")
    # CHANGELOG.md gives days; Debian's changelog wants every entry later
    # than the one before, so versions of one day are an hour apart.
    times = []
    for _, date, _ in reversed(found):
        day = datetime.datetime.strptime(date, "%Y-%m-%d").replace(hour=12, tzinfo=datetime.timezone.utc)
        if times and day <= times[-1]:
            day = times[-1] + datetime.timedelta(hours=1)
        times.append(day)
    times.reverse()
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n".join(entry(v, t, items, maintainer) for (v, _, items), t in zip(found, times)))


if __name__ == "__main__":
    main()
