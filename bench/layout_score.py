#!/usr/bin/env python3
"""Scores what `quillory picture` read from the layout evaluation's pages
against the text each should give (bench/layout-eval.sh runs it).

Usage: layout_score.py PAGES OUTPUTS ENGINE NAME...
PAGES holds NAME.txt (expected); OUTPUTS holds NAME.txt (read from NAME.png)
and NAME.column.txt (read from the same text set in one column).
"""
import difflib
import re
import sys
from pathlib import Path

CJK = ("\u2e80-\u2fdf\u3000-\u303f\u3040-\u31ff\u3400-\u4dbf\u4e00-\u9fff"
       "\uf900-\ufaff\ufe30-\ufe4f\uff00-\uffef\U00020000-\U0003ffff")
CJK_BLANK = re.compile(f"(?<=[{CJK}])[ \u3000]+(?=[{CJK}])")
WORD_BLANK = re.compile(r"(?<=[A-Za-z0-9]) (?=[A-Za-z0-9])")


def stripped(text):
    return re.sub(r"\s", "", text)


def distance(a, b):
    row = list(range(len(b) + 1))
    for i in range(1, len(a) + 1):
        diagonal, row[0] = row[0], i
        for j in range(1, len(b) + 1):
            above = row[j]
            row[j] = min(row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1]))
            diagonal = above
    return row[len(b)]


class Text:
    """A text's lines, its characters without whitespace, and where each
    line starts among them."""

    def __init__(self, text):
        self.lines = [line for line in text.split("\n") if line.strip()]
        self.chars = "".join(stripped(line) for line in self.lines)
        self.starts, at = [], 0
        for line in self.lines:
            self.starts.append(at)
            at += len(stripped(line))
        # Breaks lie between the characters before and after them.
        self.breaks = [s for s in self.starts if 0 < s < len(self.chars)]
        # For each stripped character, its line and place in that line.
        self.where = []
        for n, line in enumerate(self.lines):
            self.where += [(n, k) for k, c in enumerate(line) if not c.isspace()]

    def line_at(self, position):
        for n in range(len(self.starts) - 1, -1, -1):
            if self.starts[n] <= position:
                return n
        return 0


class Alignment:
    """Expected characters matched to the output's (difflib, whitespace
    removed): to(p) is where the expected character p went, exact(p) whether
    it was read right."""

    def __init__(self, expected, got):
        self.to_pos = [0] * (len(expected) + 1)
        self.exact_at = [False] * (len(expected) + 1)
        matcher = difflib.SequenceMatcher(None, expected, got, autojunk=False)
        for tag, i1, i2, j1, j2 in matcher.get_opcodes():
            for p in range(i1, i2):
                if tag == "equal":
                    self.to_pos[p], self.exact_at[p] = j1 + p - i1, True
                elif tag == "replace":
                    self.to_pos[p] = j1 + (p - i1) * (j2 - j1) // (i2 - i1)
                else:
                    self.to_pos[p] = j1
        self.to_pos[len(expected)] = len(got)

    def span(self, p):
        """Where a break before expected character p may fall in the output."""
        low = self.to_pos[p - 1] + 1 if p > 0 else 0
        high = self.to_pos[p]
        low, high = min(low, high), max(low, high)
        if not (self.exact_at[p] and self.exact_at[p - 1]):
            low, high = low - 1, high + 1
        return low, high


def score(expected_text, got_text, column_text):
    expected, got = Text(expected_text), Text(got_text)
    result = {}
    length = len(expected.chars)
    result["edits"] = distance(got.chars, expected.chars)
    result["column_edits"] = distance(stripped(column_text), expected.chars)
    result["length"] = length
    align = Alignment(expected.chars, got.chars)

    # Paragraph breaks, each output break matched to at most one expected.
    free = sorted(got.breaks)
    matched, missed = 0, []
    for p in expected.breaks:
        low, high = align.span(p)
        hits = [q for q in free if low <= q <= high]
        if hits:
            free.remove(min(hits, key=lambda q: abs(q - align.to_pos[p])))
            matched += 1
        else:
            missed.append(expected.line_at(p))
    result["breaks_expected"] = len(expected.breaks)
    result["breaks_got"] = len(got.breaks)
    result["breaks_matched"] = matched
    result["missed_breaks"] = [expected.lines[n][:24] for n in missed]
    result["extra_breaks"] = [got.lines[got.line_at(q)][:24] for q in free]

    # Blanks: none between two CJK characters, none missing between words.
    result["cjk_blanks"] = [
        line[max(0, m.start() - 4):m.end() + 4]
        for line in got.lines for m in CJK_BLANK.finditer(line)]
    judged, missing = 0, []
    for n, line in enumerate(expected.lines):
        for m in WORD_BLANK.finditer(line):
            p = expected.starts[n] + len(stripped(line[:m.start()]))
            if not (align.exact_at[p - 1] and align.exact_at[p]):
                continue
            q = align.to_pos[p]
            if align.to_pos[p - 1] != q - 1:
                continue
            judged += 1
            (ln, k1), (ln2, k2) = got.where[q - 1], got.where[q]
            if ln == ln2 and k2 == k1 + 1:
                missing.append(got.lines[ln][max(0, k1 - 8):k2 + 8])
    result["word_blanks_judged"] = judged
    result["missing_word_blanks"] = missing

    # Table cells: each expected row against the output's line where it went.
    cells = right = 0
    wrong = []
    for n, line in enumerate(expected.lines):
        if "\t" not in line:
            continue
        want = [cell.strip() for cell in line.split("\t")]
        cells += len(want)
        row = got.lines[got.line_at(align.to_pos[expected.starts[n]])] if got.lines else ""
        have = [cell.strip() for cell in row.split("\t")]
        for c, cell in enumerate(want):
            if c < len(have) and have[c] == cell:
                right += 1
            else:
                wrong.append(f"{cell} -> {have[c] if c < len(have) else '(none)'}")
    result["cells"], result["cells_right"], result["wrong_cells"] = cells, right, wrong
    return result


def percent(part, whole):
    return 100.0 * part / whole if whole else 100.0


def main():
    pages, outputs, engine, names = Path(sys.argv[1]), Path(sys.argv[2]), sys.argv[3], sys.argv[4:]
    read = lambda path: path.read_text(encoding="utf-8") if path.exists() else ""
    results = {}
    for name in names:
        results[name] = score(read(pages / f"{name}.txt"), read(outputs / f"{name}.txt"),
                              read(outputs / f"{name}.column.txt"))

    print(f"\nengine: {engine}")
    header = ("page", "CER%", "1-col%", "order", "brk P%", "brk R%", "CJK blanks",
              "missing blanks", "cells")
    print("{:<18}{:>7}{:>8}{:>7}{:>8}{:>8}{:>11}{:>16}{:>9}".format(*header))
    total = {key: 0 for key in ("edits", "column_edits", "length", "breaks_expected",
                                "breaks_got", "breaks_matched", "word_blanks_judged",
                                "cells", "cells_right")}
    cjk_blanks = missing = orders = 0
    for name, r in results.items():
        for key in total:
            total[key] += r[key]
        cjk_blanks += len(r["cjk_blanks"])
        missing += len(r["missing_word_blanks"])
        in_order = r["edits"] <= r["column_edits"]
        orders += in_order
        print("{:<18}{:>7.1f}{:>8.1f}{:>7}{:>8.1f}{:>8.1f}{:>11}{:>16}{:>9}".format(
            name, percent(r["edits"], r["length"]), percent(r["column_edits"], r["length"]),
            "ok" if in_order else "WORSE",
            percent(r["breaks_matched"], r["breaks_got"]),
            percent(r["breaks_matched"], r["breaks_expected"]),
            len(r["cjk_blanks"]),
            f"{len(r['missing_word_blanks'])}/{r['word_blanks_judged']}",
            f"{r['cells_right']}/{r['cells']}" if r["cells"] else "-"))
    t = total
    print("{:<18}{:>7.1f}{:>8.1f}{:>7}{:>8.1f}{:>8.1f}{:>11}{:>16}{:>9}".format(
        "all", percent(t["edits"], t["length"]), percent(t["column_edits"], t["length"]),
        f"{orders}/{len(results)}", percent(t["breaks_matched"], t["breaks_got"]),
        percent(t["breaks_matched"], t["breaks_expected"]), cjk_blanks,
        f"{missing}/{t['word_blanks_judged']}", f"{t['cells_right']}/{t['cells']}"))

    precision = percent(t["breaks_matched"], t["breaks_got"])
    recall = percent(t["breaks_matched"], t["breaks_expected"])
    verdict = lambda ok: "met" if ok else "NOT met"
    print(f"\nsummary ({engine}), beside the goals:")
    print(f"  reading order: CER (whitespace removed) no higher than in one column on "
          f"{orders}/{len(results)} pages (goal: all) -- {verdict(orders == len(results))}")
    print(f"  paragraph breaks: precision {precision:.1f}%, recall {recall:.1f}% "
          f"(goal: >= 98%) -- {verdict(precision >= 98 and recall >= 98)}")
    print(f"  blanks between two CJK characters: {cjk_blanks} (goal: none) -- "
          f"{verdict(cjk_blanks == 0)}")
    print(f"  blanks missing between English words: {missing} of {t['word_blanks_judged']} "
          f"judged (goal: none) -- {verdict(missing == 0)}")
    print(f"  table cells exact: {t['cells_right']}/{t['cells']} (goal: all) -- "
          f"{verdict(t['cells_right'] == t['cells'])}")

    print(f"\ndetails ({engine}):")
    for name, r in results.items():
        notes = [f"break missing before: {s}" for s in r["missed_breaks"]]
        notes += [f"break not in the page before: {s}" for s in r["extra_breaks"]]
        notes += [f"blank between CJK: {s}" for s in r["cjk_blanks"]]
        notes += [f"blank missing: {s}" for s in r["missing_word_blanks"]]
        notes += [f"cell: {s}" for s in r["wrong_cells"]]
        for note in notes:
            print(f"  {name}: {note}")


if __name__ == "__main__":
    main()
