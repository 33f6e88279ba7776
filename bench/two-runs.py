#!/usr/bin/python3
"""Two runs' Markdown tables side by side: every table of run A with the same
table of run B (matched by the heading above it), each cell that differs
written `a · b`, so that one table shows both runs and what moved.

    /usr/bin/python3 bench/two-runs.py A.md B.md > both.md

Lines outside tables are A's; a table B lacks, or one of another shape, is
printed as A has it with a line saying so.
"""
import sys


def blocks(path):
    """The file as a list of ('text', line) and ('table', heading, [rows of cells])."""
    out, heading, table = [], "", None
    for line in open(path, encoding="utf-8").read().splitlines():
        if line.startswith("|"):
            cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
            if table is None:
                table = []
                out.append(("table", heading, table))
            table.append(cells)
            continue
        table = None
        if line.startswith("#"):
            heading = line
        out.append(("text", line))
    return out


def merged(a, b):
    if a == b or set(a) <= set("-:"):
        return a
    return "%s · %s" % (a, b)


def main():
    first, second = blocks(sys.argv[1]), blocks(sys.argv[2])
    tables_b = {}
    for block in second:
        if block[0] == "table":
            tables_b.setdefault(block[1], []).append(block[2])
    for block in first:
        if block[0] == "text":
            print(block[1])
            continue
        _, heading, rows = block
        candidates = tables_b.get(heading, [])
        other = candidates.pop(0) if candidates else None
        if other is None or len(other) != len(rows) or any(len(x) != len(y) for x, y in zip(rows, other)):
            print("(the second run has no table of this shape here: the first run's alone)\n")
            other = rows
        for row_a, row_b in zip(rows, other):
            print("| " + " | ".join(merged(x, y) for x, y in zip(row_a, row_b)) + " |")


if __name__ == "__main__":
    main()
