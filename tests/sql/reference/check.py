#!/usr/bin/env python3
"""Runs the queries of SQL scripts against SQLite, loaded with the same fixture data, and
compares SQLite's rows with the script's expected rows.

  tests/sql/reference/check.py [--all] [SCRIPT.test ...]     (no script: every tests/sql/*.test)

Without --all only the queries marked on a line just above them with a comment that begins
"# reference: sqlite" are run (a mark above a prepare line covers each of its executions, run
with the same parameter values); with --all every query is tried (to find candidates) and those
SQLite cannot run are listed as skipped. It exits nonzero when a compared query disagrees, or
when a marked query cannot be run.

The engine keeps two-valued NULL logic (a comparison with no value is false except <>, which is
true; NOT over IN, BETWEEN, LIKE, EXISTS and IS NULL inverts the result), which SQLite's
three-valued logic does not share, and SQLite knows neither ANY nor ALL. For such queries
REWRITES holds the same question spelled out for SQLite; the script's comment names the rule.
"""
import re
import sqlite3
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
FIXTURES = HERE.parent / "fixtures"


def norm(sql):
    return " ".join(sql.split())


# Original statement (whitespace collapsed) -> the statement SQLite runs.
REWRITES = {
    # scan: <>, NOT BETWEEN and NOT IN hold for a NULL operand.
    "SELECT Tag FROM Item WHERE Qty <> 3":
        "SELECT Tag FROM Item WHERE Qty <> 3 OR Qty IS NULL",
    "SELECT Tag FROM Item WHERE Qty NOT BETWEEN 0 AND 5":
        "SELECT Tag FROM Item WHERE NOT COALESCE(Qty BETWEEN 0 AND 5, 0)",
    "SELECT Tag FROM Item WHERE Name NOT IN ('apple', 'banana')":
        "SELECT Tag FROM Item WHERE NOT COALESCE(Name IN ('apple', 'banana'), 0)",
    # outer_join: the NULL rows pass <>.
    "SELECT c.Name, o.Item FROM {oj Customer c LEFT OUTER JOIN Orders o ON c.Cid = o.Cid} "
    "WHERE o.Item <> 'pad'":
        "SELECT c.Name, o.Item FROM Customer c LEFT OUTER JOIN Orders o ON c.Cid = o.Cid "
        "WHERE o.Item <> 'pad' OR o.Item IS NULL",
    # aggregates
    "SELECT COUNT(*), COUNT(Kind), SUM(Qty), MIN(Kind), MAX(Day), AVG(Qty) FROM Item "
    "WHERE Qty > 0 AND Kind <> 'Box'":
        "SELECT COUNT(*), COUNT(Kind), SUM(Qty), MIN(Kind), MAX(Day), AVG(Qty) FROM Item "
        "WHERE Qty > 0 AND (Kind <> 'Box' OR Kind IS NULL)",
    # subqueries: IN is true only for an equal non-NULL value; NOT IN is its inversion.
    "SELECT Name FROM Emp WHERE Pay = ANY (SELECT v FROM Nums)":
        "SELECT Name FROM Emp WHERE Pay IN (SELECT v FROM Nums)",
    "SELECT Name FROM Emp WHERE Pay NOT IN (SELECT v FROM Nums)":
        "SELECT Name FROM Emp WHERE NOT EXISTS (SELECT 1 FROM Nums WHERE v = Emp.Pay)",
    "SELECT Name FROM Emp WHERE Dept NOT IN (SELECT Did FROM Dept WHERE Did = 2)":
        "SELECT Name FROM Emp WHERE NOT EXISTS (SELECT 1 FROM Dept WHERE Did = 2 AND Did = Emp.Dept)",
    "SELECT Name FROM Emp WHERE Pay <> ANY (SELECT v FROM Nums WHERE v = 100)":
        "SELECT Name FROM Emp WHERE EXISTS (SELECT 1 FROM Nums WHERE v = 100 "
        "AND (v <> Emp.Pay OR v IS NULL OR Emp.Pay IS NULL))",
    "SELECT Name FROM Emp WHERE Pay <> ANY (SELECT v FROM Nums WHERE v > 0)":
        "SELECT Name FROM Emp WHERE EXISTS (SELECT 1 FROM Nums WHERE v > 0 "
        "AND (v <> Emp.Pay OR v IS NULL OR Emp.Pay IS NULL))",
    "SELECT Name FROM Emp WHERE Pay <> ANY (SELECT v FROM Nums WHERE Tag = 'n')":
        "SELECT Name FROM Emp WHERE EXISTS (SELECT 1 FROM Nums WHERE Tag = 'n' "
        "AND (v <> Emp.Pay OR v IS NULL OR Emp.Pay IS NULL))",
    "SELECT Name FROM Emp WHERE Pay <> ANY (SELECT v FROM Nothing)":
        "SELECT Name FROM Emp WHERE EXISTS (SELECT 1 FROM Nothing "
        "WHERE v <> Emp.Pay OR v IS NULL OR Emp.Pay IS NULL)",
    "SELECT Name FROM Emp WHERE Pay <> ALL (SELECT v FROM Nums WHERE v > 0)":
        "SELECT Name FROM Emp WHERE NOT EXISTS (SELECT 1 FROM Nums WHERE v > 0 AND v = Emp.Pay)",
    "SELECT Name FROM Emp WHERE Pay <> ALL (SELECT v FROM Nothing)":
        "SELECT Name FROM Emp WHERE NOT EXISTS (SELECT 1 FROM Nothing WHERE v = Emp.Pay)",
    # = ALL: no row may differ, and a NULL on either side differs.
    "SELECT Name FROM Emp WHERE Pay = ALL (SELECT 100 FROM Nums)":
        "SELECT Name FROM Emp WHERE NOT EXISTS (SELECT 1 FROM Nums "
        "WHERE 100 <> Emp.Pay OR Emp.Pay IS NULL)",
    "SELECT Name FROM Emp WHERE Pay = ALL (SELECT 100 FROM Nothing)":
        "SELECT Name FROM Emp WHERE NOT EXISTS (SELECT 1 FROM Nothing "
        "WHERE 100 <> Emp.Pay OR Emp.Pay IS NULL)",
    "SELECT Name FROM Emp WHERE Pay = ALL (SELECT v FROM Nums WHERE Tag = 'b')":
        "SELECT Name FROM Emp WHERE NOT EXISTS (SELECT 1 FROM Nums WHERE Tag = 'b' "
        "AND (v <> Emp.Pay OR v IS NULL OR Emp.Pay IS NULL))",
    "SELECT Name FROM Emp WHERE Pay = ALL (SELECT v FROM Nums)":
        "SELECT Name FROM Emp WHERE NOT EXISTS (SELECT 1 FROM Nums "
        "WHERE v <> Emp.Pay OR v IS NULL OR Emp.Pay IS NULL)",
    "SELECT e.Name FROM Emp e WHERE e.Pay = ALL (SELECT x.Pay FROM Emp x WHERE x.Dept = e.Dept)":
        "SELECT e.Name FROM Emp e WHERE NOT EXISTS (SELECT 1 FROM Emp x WHERE x.Dept = e.Dept "
        "AND (x.Pay <> e.Pay OR x.Pay IS NULL OR e.Pay IS NULL))",
    # A basic comparison with a subquery of no row (no value): only <> holds.
    "SELECT Name FROM Emp WHERE Pay <> (SELECT v FROM Nothing)":
        "SELECT Name FROM Emp WHERE Pay <> (SELECT v FROM Nothing) "
        "OR (SELECT v FROM Nothing) IS NULL OR Pay IS NULL",
    "SELECT e.Name FROM Emp e WHERE 'Sales' <> (SELECT d.Label FROM Dept d WHERE d.Did = e.Dept)":
        "SELECT e.Name FROM Emp e WHERE COALESCE('Sales' <> (SELECT d.Label FROM Dept d "
        "WHERE d.Did = e.Dept), 1)",
    # NOT over a compound: De Morgan, then each part by the rules (NOT IN inverts IN, NOT (a = b)
    # is a <> b, true for a NULL a).
    "SELECT Name FROM Emp WHERE NOT (Pay IN (SELECT v FROM Nums) AND Dept = 1)":
        "SELECT Name FROM Emp WHERE NOT COALESCE(Pay IN (SELECT v FROM Nums WHERE v IS NOT NULL), 0) "
        "OR Dept <> 1 OR Dept IS NULL",
    "SELECT Name FROM Emp WHERE NOT (Pay IN (SELECT v FROM Nums) OR Dept = 2)":
        "SELECT Name FROM Emp WHERE NOT COALESCE(Pay IN (SELECT v FROM Nums WHERE v IS NOT NULL), 0) "
        "AND (Dept <> 2 OR Dept IS NULL)",
    # Quantified comparisons: NOT (x = ANY s) is x <> ALL s; NOT (x > ALL s) is x <= ANY s. An
    # ordering comparison with ANY or ALL compares with the subquery's MIN or MAX, which leave
    # its NULL rows out; ALL over no row holds.
    "SELECT Name FROM Emp WHERE NOT (Pay = ANY (SELECT v FROM Nums WHERE v > 0))":
        "SELECT Name FROM Emp WHERE NOT EXISTS (SELECT 1 FROM Nums WHERE v > 0 AND v = Emp.Pay)",
    "SELECT Name FROM Emp WHERE NOT (Pay > ALL (SELECT v FROM Nums WHERE v > 0))":
        "SELECT Name FROM Emp WHERE EXISTS (SELECT 1 FROM Nums WHERE v > 0 AND Emp.Pay <= v)",
    "SELECT k FROM U WHERE k > ALL (SELECT DISTINCT k FROM T WHERE k < 3)":
        "SELECT k FROM U WHERE NOT EXISTS (SELECT 1 FROM T WHERE T.k < 3 "
        "AND T.k IS NOT NULL AND NOT COALESCE(U.k > T.k, 0))",
    "SELECT Name FROM Emp WHERE Pay > ALL (SELECT v FROM Nums)":
        "SELECT Name FROM Emp WHERE NOT EXISTS (SELECT 1 FROM Nums "
        "WHERE v IS NOT NULL AND NOT COALESCE(Emp.Pay > v, 0))",
    "SELECT Name FROM Emp WHERE Pay >= ANY (SELECT v FROM Nums)":
        "SELECT Name FROM Emp WHERE EXISTS (SELECT 1 FROM Nums WHERE Emp.Pay >= v)",
    "SELECT Name FROM Emp WHERE Pay > ALL (SELECT v FROM Nothing)":
        "SELECT Name FROM Emp WHERE NOT EXISTS (SELECT 1 FROM Nothing "
        "WHERE NOT COALESCE(Emp.Pay > v, 0))",
    "SELECT Name FROM Emp WHERE Pay < ALL (SELECT v FROM Nums WHERE v > 1000)":
        "SELECT Name FROM Emp WHERE NOT EXISTS (SELECT 1 FROM Nums WHERE v > 1000 "
        "AND NOT COALESCE(Emp.Pay < v, 0))",
    "SELECT Name FROM Emp WHERE Pay > ANY (SELECT v FROM Nothing)":
        "SELECT Name FROM Emp WHERE EXISTS (SELECT 1 FROM Nothing WHERE Emp.Pay > v)",
    "SELECT d.Label FROM Dept d WHERE 120 < ALL (SELECT e.Pay FROM Emp e WHERE e.Dept = d.Did)":
        "SELECT d.Label FROM Dept d WHERE NOT EXISTS (SELECT 1 FROM Emp e WHERE e.Dept = d.Did "
        "AND NOT COALESCE(120 < e.Pay, 0))",
    "SELECT d.Label FROM Dept d WHERE 120 > ANY (SELECT e.Pay FROM Emp e WHERE e.Dept = d.Did)":
        "SELECT d.Label FROM Dept d WHERE EXISTS (SELECT 1 FROM Emp e WHERE e.Dept = d.Did "
        "AND 120 > e.Pay)",
    # reference_grouping: = ANY is IN.
    "SELECT Name FROM Emp WHERE Pay = ANY (SELECT Pay FROM Emp GROUP BY Pay HAVING COUNT(*) > 1)":
        "SELECT Name FROM Emp WHERE Pay IN (SELECT Pay FROM Emp GROUP BY Pay HAVING COUNT(*) > 1)",
    # reference_subqueries: NOT IN and <> ALL ignore a NULL inside and hold for a NULL outer
    # value; <> ANY holds against a NULL row; ANY and ALL with an ordering comparison compare
    # with the subquery's MIN or MAX (its NULL rows left out); <> with no value holds.
    "SELECT Name FROM Emp WHERE Dept NOT IN (SELECT Dept FROM Contractor)":
        "SELECT Name FROM Emp WHERE NOT EXISTS (SELECT 1 FROM Contractor c WHERE c.Dept = Emp.Dept)",
    "SELECT Name FROM Emp WHERE Dept NOT IN (SELECT Dept FROM Contractor WHERE Pay > 80)":
        "SELECT Name FROM Emp WHERE NOT EXISTS (SELECT 1 FROM Contractor c WHERE c.Pay > 80 "
        "AND c.Dept = Emp.Dept)",
    "SELECT Code FROM Dept WHERE Code = ANY (SELECT Dept FROM Emp WHERE Pay > 110)":
        "SELECT Code FROM Dept WHERE Code IN (SELECT Dept FROM Emp WHERE Pay > 110)",
    "SELECT e.Name FROM Emp e WHERE e.Pay <> ANY (SELECT x.Pay FROM Emp x WHERE x.Dept = e.Dept)":
        "SELECT e.Name FROM Emp e WHERE EXISTS (SELECT 1 FROM Emp x WHERE x.Dept = e.Dept "
        "AND (x.Pay <> e.Pay OR x.Pay IS NULL OR e.Pay IS NULL))",
    "SELECT Name FROM Emp WHERE Name <> ANY (SELECT Dept FROM Contractor WHERE Name = 'Hal')":
        "SELECT Name FROM Emp WHERE EXISTS (SELECT 1 FROM Contractor c WHERE c.Name = 'Hal' "
        "AND (c.Dept <> Emp.Name OR c.Dept IS NULL OR Emp.Name IS NULL))",
    "SELECT e.Name FROM Emp e WHERE e.Pay <> ALL (SELECT c.Pay FROM Contractor c WHERE c.Dept = e.Dept)":
        "SELECT e.Name FROM Emp e WHERE NOT EXISTS (SELECT 1 FROM Contractor c "
        "WHERE c.Dept = e.Dept AND c.Pay = e.Pay)",
    "SELECT Name FROM Emp WHERE Pay <> ALL (SELECT Pay FROM Contractor)":
        "SELECT Name FROM Emp WHERE NOT EXISTS (SELECT 1 FROM Contractor c WHERE c.Pay = Emp.Pay)",
    "SELECT Name FROM Emp WHERE NOT (Pay <> ALL (SELECT Pay FROM Contractor WHERE Pay > 0))":
        "SELECT Name FROM Emp WHERE Pay IN (SELECT Pay FROM Contractor WHERE Pay > 0)",
    "SELECT Name FROM Emp WHERE Pay < ALL (SELECT Pay FROM Contractor)":
        "SELECT Name FROM Emp WHERE NOT EXISTS (SELECT 1 FROM Contractor c "
        "WHERE c.Pay IS NOT NULL AND NOT COALESCE(Emp.Pay < c.Pay, 0))",
    "SELECT Name FROM Emp WHERE Pay <= ANY (SELECT Pay FROM Contractor WHERE Dept <> 'Tech')":
        "SELECT Name FROM Emp WHERE EXISTS (SELECT 1 FROM Contractor c "
        "WHERE (c.Dept <> 'Tech' OR c.Dept IS NULL) AND Emp.Pay <= c.Pay)",
    "SELECT d.Code FROM Dept d WHERE 150 >= ANY (SELECT e.Pay FROM Emp e WHERE e.Dept = d.Code)":
        "SELECT d.Code FROM Dept d WHERE EXISTS (SELECT 1 FROM Emp e WHERE e.Dept = d.Code "
        "AND 150 >= e.Pay)",
    "SELECT d.Code FROM Dept d WHERE 150 <= ALL (SELECT e.Pay FROM Emp e WHERE e.Dept = d.Code)":
        "SELECT d.Code FROM Dept d WHERE NOT EXISTS (SELECT 1 FROM Emp e WHERE e.Dept = d.Code "
        "AND e.Pay IS NOT NULL AND NOT (150 <= e.Pay))",
    "SELECT d.Code FROM Dept d WHERE 120 <> (SELECT e.Pay FROM Emp e WHERE e.Dept = d.Code "
    "AND e.City = 'Rome')":
        "SELECT d.Code FROM Dept d WHERE COALESCE(120 <> (SELECT e.Pay FROM Emp e "
        "WHERE e.Dept = d.Code AND e.City = 'Rome'), 1)",
    "SELECT d.Code FROM Dept d WHERE d.Storey <> (SELECT MAX(c.Pay) FROM Contractor c "
    "WHERE c.Dept = d.Code AND c.Pay > 95)":
        "SELECT d.Code FROM Dept d WHERE COALESCE(d.Storey <> (SELECT MAX(c.Pay) FROM Contractor c "
        "WHERE c.Dept = d.Code AND c.Pay > 95), 1)",
}


# ---- The script ----------------------------------------------------------------------------

def expand(lines):
    """repeat A B ... end repeat, and ${rep TEXT N}; each line keeps its number in the file."""
    out, i = [], 0
    while i < len(lines):
        no, text = lines[i]
        m = re.match(r"\s*repeat (\d+) (\d+)\s*$", text)
        if m:
            j = i + 1
            while lines[j][1].strip() != "end repeat":
                j += 1
            body = expand(lines[i + 1:j])
            a, b = int(m.group(1)), int(m.group(2))
            for n in (range(a, b + 1) if a <= b else range(a, b - 1, -1)):
                out += [(bn, b.replace("${i}", str(n))) for bn, b in body]
            i = j + 1
            continue
        out.append((no, re.sub(r"\$\{rep (\S+) (\d+)\}", lambda r: r.group(1) * int(r.group(2)), text)))
        i += 1
    return out


def parameters(text):
    """The values of an execute line: NULL, an integer, a number, 'text' or DATE 'yyyy-mm-dd'."""
    out, rest = [], text.strip()
    while rest:
        m = re.match(r"(?:DATE\s*)?'((?:[^']|'')*)'\s*(\|\s*|$)", rest)
        if m:
            out.append(m.group(1).replace("''", "'"))
        else:
            m = re.match(r"([^|]*?)\s*(\|\s*|$)", rest)
            word = m.group(1)
            if word == "NULL":
                out.append(None)
            elif re.fullmatch(r"-?\d+", word):
                out.append(int(word))
            else:
                out.append(float(word))
        rest = rest[m.end():]
    return out


def statement_at(lines, i):
    """The statement under the header at line i: the reference mark on the line above it (or
    None), the statement's text, and the index of its "----" line."""
    mark = lines[i - 1] if i > 0 and lines[i - 1].startswith("# reference: sqlite") else None
    j = i + 1
    while lines[j] != "----":
        j += 1
    return mark, " ".join(lines[i + 1:j]), j


def read_script(path):
    """(fixture lines, [(line number, mark comment or None, mode, sql, expected rows, parameter
    values, row limit or None)]): a query, or one execution of a prepared statement."""
    numbered = expand(list(enumerate(Path(path).read_text().split("\n"), 1)))
    lines = [t for _, t in numbered]
    fixture, queries, i = None, [], 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("fixture"):
            name = line[len("fixture"):].strip()
            if name:
                fixture = expand(list(enumerate((FIXTURES / name).read_text().split("\n"), 1)))
                fixture = [t for _, t in fixture]
                i += 1
            else:
                j = i + 1
                while lines[j].strip() != "end":
                    j += 1
                fixture, i = lines[i + 1:j], j + 1
            continue
        m = re.match(r"query (sorted|ordered)\s*$", line)
        if m:
            mark, sql, j = statement_at(lines, i)
            k = j + 1
            while k < len(lines) and lines[k].strip():
                k += 1
            queries.append((numbered[i][0], mark, m.group(1), sql, lines[j + 1:k], [], None))
            i = k
            continue
        m = re.match(r"prepare (sorted|ordered)\s*$", line)
        if m:
            mark, sql, j = statement_at(lines, i)
            i = j + 1
            while i < len(lines) and (not lines[i].strip() or lines[i].startswith("#")
                                      or lines[i].startswith("execute")):
                e = re.match(r"execute(?: first (\d+))?(.*)$", lines[i])
                if not e:
                    i += 1
                    continue
                k = i + 1
                while k < len(lines) and lines[k].strip():
                    k += 1
                rows = lines[i + 1:k]
                if not (rows and rows[0].startswith("error")):  # a failure SQLite cannot show
                    limit = int(e.group(1)) if e.group(1) else None
                    queries.append((numbered[i][0], mark, m.group(1), sql, rows,
                                    parameters(e.group(2)), limit))
                i = k
            continue
        i += 1
    return fixture, queries


# ---- The fixture ---------------------------------------------------------------------------

def load(fixture):
    """An in-memory SQLite database with a table per form: a REAL column per number field, TEXT
    for the rest (dates as yyyy-mm-dd, a list as its entries joined by ';'), a computed field a
    generated column of its formula."""
    forms, docs, cur, field = {}, [], None, None
    for raw in fixture:
        w = raw.split()
        if not w or w[0].startswith("#"):
            continue
        if w[0] == "form":
            cur = forms.setdefault(w[1], [])
        elif w[0] == "field":
            kind = "text" if "list" in w[3:] else w[2]  # a list reads as its joined entries
            field = {"name": w[1], "type": kind, "computed": "computed" in w[3:], "default": None}
            cur.append(field)
        elif w[0] == "default":
            field["default"] = raw.strip()[len("default"):].strip()
        elif w[0] == "document":
            docs.append((w[1], {}))
        elif w[0] == "title":
            pass
        elif "=" in raw and docs:
            k, v = raw.split("=", 1)
            docs[-1][1][k.strip()] = v.strip()
    db = sqlite3.connect(":memory:")
    db.execute("PRAGMA case_sensitive_like = ON")  # the engine's LIKE tells case apart
    for name, fields in forms.items():
        cols = []
        for f in fields:
            t = "REAL" if f["type"] == "number" else "TEXT"
            if f["computed"]:
                cols.append(f'"{f["name"]}" {t} GENERATED ALWAYS AS ({f["default"]})')
            else:
                cols.append(f'"{f["name"]}" {t}')
        db.execute(f'CREATE TABLE "{name}" ({", ".join(cols)})')
    for form, items in docs:
        types = {f["name"]: f["type"] for f in forms[form] if not f["computed"]}
        keys = [k for k in items if k in types]
        vals = [float(items[k]) if types[k] == "number" else items[k] for k in keys]
        db.execute(f'INSERT INTO "{form}" ({", ".join(keys) or ""}) VALUES ({", ".join("?" * len(keys))})'
                   if keys else f'INSERT INTO "{form}" DEFAULT VALUES', vals)
    return db


# ---- Values --------------------------------------------------------------------------------

def show(v):
    if v is None:
        return "NULL"
    if isinstance(v, (int, float)):
        return "%.15g" % v
    return "'" + v.replace("'", "''") + "'"


def norm_row(text):
    """A row line in the script's form, numbers reduced to %.15g (a decimal's 2.50 is 2.5)."""
    out = []
    for cell in text.split(" | "):
        c = cell.strip()
        if re.fullmatch(r"-?[0-9.]+(e[+-][0-9]+)?", c):
            c = "%.15g" % float(c)
        out.append(c)
    return " | ".join(out)


def translate(sql):
    s = REWRITES.get(norm(sql))
    if not s:
        s = re.sub(r"\{oj (.*)\}", r"\1", sql)
        s = re.sub(r"\{fn ([^{}]*)\}", r"\1", s)
    s = re.sub(r"\bNothing\b", '"Nothing"', s)  # a keyword in SQLite
    return s


def main(argv):
    everything = "--all" in argv
    bad = compared = 0
    paths = [a for a in argv if a != "--all"] or sorted(str(p) for p in HERE.parent.glob("*.test"))
    for path in paths:
        fixture, queries = read_script(path)
        db = load(fixture)
        for line, mark, mode, sql, expected, values, limit in queries:
            if not mark and not everything:
                continue
            if "${" in sql or any("${" in e for e in expected):
                print(f"{path}:{line}: skipped (platform values): {sql}")
                continue
            try:
                rows = db.execute(translate(sql), values).fetchall()
            except sqlite3.Error as e:
                print(f"{path}:{line}: skipped ({e}): {sql}")
                bad += 1 if mark else 0
                continue
            got = [" | ".join(show(v) for v in r) for r in rows][:limit]
            want = [norm_row(e) for e in expected]
            if mode == "sorted":
                got, want = sorted(got), sorted(want)
            compared += 1
            if got != want:
                bad += 1
                print(f"{path}:{line}: DISAGREES: {sql}\n  script: {want}\n  sqlite: {got}")
    print(f"{compared} compared, {bad} disagree")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
