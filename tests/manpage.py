"""What a manual page quotes and what a program can print, for the test that
the two agree.

A page's quoted lines are every line of a no-fill block (.nf) and every bold
text that is not an option or a number in its EXIT STATUS AND MESSAGES
section, and every bold text elsewhere that reads as a message (a capital
letter first, at least three words, not a command line). The program's
lines are the string literals of its sources (one program's files: its
main source, what CMakeLists.txt builds into it, the headers these include
and the sources that implement them) and the strings of its binary; a
literal with conversions (%d, %s, %.*s, ...) stands for every line it can
print."""

import os
import re

MESSAGES = "EXIT STATUS AND MESSAGES"

# roff escapes the pages use, as the reader sees them.
ESCAPES = [(r"\%", ""), (r"\&", ""), (r"\-", "-"), (r"\~", " "), (r"\ ", " "), (r"\(aq", "'"),
           (r"\(dq", '"'), (r"\(em", "--"), (r"\(en", "-"), (r"\e", "\\"), (r"\|", ""), (r"\^", "")]


def unescape(text):
    """Roff text as printed, with its font changes (\\fB, \\fI, \\fR, \\fP)
    dropped."""
    text = re.sub(r"\\f[BIRP]|\\f\(..|\\f\[\w*\]", "", text)
    for escape, plain in ESCAPES:
        text = text.replace(escape, plain)
    return text


def arguments(line):
    """A request line's arguments, as roff splits them (double quotes keep
    blanks; "" inside quotes is one quote)."""
    args, i = [], 0
    while i < len(line):
        if line[i] == " ":
            i += 1
        elif line[i] == '"':
            j, arg = i + 1, ""
            while j < len(line):
                if line.startswith('""', j):
                    arg, j = arg + '"', j + 2
                elif line[j] == '"':
                    j += 1
                    break
                else:
                    arg, j = arg + line[j], j + 1
            args.append(arg)
            i = j
        else:
            j = line.find(" ", i)
            j = len(line) if j < 0 else j
            args.append(line[i:j])
            i = j
    return args


# Requests that alternate two fonts, and which of their arguments are bold
# (0: the first, third, ...).
ALTERNATING = {"B": None, "BR": 0, "BI": 0, "RB": 1, "IB": 1}


def bold_pieces(line):
    """The bold texts of one line of a page: a .B request's whole text, the
    bold arguments of .BR, .RB, .BI and .IB, and \\fB ... runs."""
    pieces = []
    m = re.match(r"\.(B|BR|BI|RB|IB)(?: (.*))?$", line)
    if m:
        args = arguments(m.group(2) or "")
        if ALTERNATING[m.group(1)] is None:
            pieces.append(" ".join(args))
        else:
            pieces += args[ALTERNATING[m.group(1)]::2]
    elif not line.startswith("."):
        pieces += re.findall(r"\\fB(.*?)(?=\\f[IRP]|$)", line)
    return [unescape(p).strip() for p in pieces if unescape(p).strip()]


def sections(page):
    """The page's lines by section title (.SH), in order; the lines before
    the first title under ""."""
    found, title = {"": []}, ""
    for line in page.split("\n"):
        if line.startswith(".SH "):
            title = " ".join(arguments(line[4:]))
            found[title] = []
        else:
            found[title].append(line)
    return found


def nofill_lines(lines):
    """The lines of the section's no-fill blocks (.nf to .fi), as printed."""
    out, on = [], False
    for line in lines:
        if line.startswith(".nf"):
            on = True
        elif line.startswith(".fi"):
            on = False
        elif on and not line.startswith("."):
            out.append(unescape(line))
    return out


def quoted(page, programs):
    """The lines a page quotes as the program's, each with the section it
    stands in."""
    found = []
    for title, lines in sections(page).items():
        if title == MESSAGES:
            found += [(title, line) for line in nofill_lines(lines)]
            for line in lines:
                found += [(title, p) for p in bold_pieces(line) if p[0].isalpha() and " " in p]
        elif title != "SYNOPSIS":
            for line in lines:
                for p in bold_pieces(line):
                    words = p.split()
                    if p[0].isupper() and len(words) >= 3 and words[0] not in programs:
                        found.append((title, p))
    return found


def plain_text(page):
    """The page's words as a reader sees them, request names left out,
    blanks collapsed."""
    words = []
    for line in page.split("\n"):
        if line.startswith('.\\"'):
            continue
        if line.startswith("."):
            request, _, rest = line.partition(" ")
            if request in (".TH", ".SH", ".SS", ".B", ".I"):
                line = " ".join(arguments(rest))
            elif request[1:] in ALTERNATING or request in (".IR", ".RI"):
                line = "".join(arguments(rest))
            else:
                continue
        words.append(unescape(line))
    return " ".join(" ".join(words).split())


def program_sources(source_dir, program):
    """The source files built into a program: those CMakeLists.txt gives
    its tool_target, the project's headers they include, recursively, and
    the source beside each such header that implements it."""
    with open(os.path.join(source_dir, "CMakeLists.txt"), encoding="utf-8") as f:
        cmake = f.read()
    m = re.search(r"^tool_target\(%s\s+\"?([^\"\s]+)\"?" % re.escape(program), cmake, re.MULTILINE)
    if not m:
        raise LookupError("CMakeLists.txt builds no program %s" % program)
    todo = [os.path.join(source_dir, s) for s in m.group(1).split(";")]
    done = []
    while todo:
        path = os.path.normpath(todo.pop(0))
        if path in done:
            continue
        done.append(path)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for header in re.findall(r'^#include "([^"]+)"', text, re.MULTILINE):
            header = os.path.join(os.path.dirname(path), header)
            todo.append(header)
            if os.path.exists(os.path.splitext(header)[0] + ".cpp"):
                todo.append(os.path.splitext(header)[0] + ".cpp")
    return done


def source_text(path):
    """A C++ source without its comments and character literals, which
    would confuse a search for string literals; read left to right, as the
    compiler reads it, so that a quote in a comment starts nothing."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    token = re.compile(r'//[^\n]*|/\*.*?\*/|("(?:[^"\\\n]|\\.)*")|\'(?:[^\'\\\n]|\\.)+\'', re.DOTALL)
    return token.sub(lambda m: m.group(1) or " ", text)


C_ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\", '"': '"', "'": "'", "0": "\0"}


def c_string(literals):
    """The value of adjacent C string literals."""
    value = ""
    for body in re.findall(r'"((?:[^"\\]|\\.)*)"', literals):
        value += re.sub(r"\\x([0-9a-fA-F]{2})|\\(.)",
                        lambda m: chr(int(m.group(1), 16)) if m.group(1) else C_ESCAPES.get(m.group(2), m.group(2)),
                        body)
    return value


LITERALS = r'(?:"(?:[^"\\\n]|\\.)*"\s*)+'
CONSTANT = re.compile(r'(static\s+)?const\s+char\s*(?:\*\s*const\s+(\w+)|(\w+)\s*\[\s*\])\s*=\s*(%s);' % LITERALS)


def source_strings(paths):
    """The value of every string literal (adjacent ones joined) in these
    files."""
    return {c_string(m.group(0)) for path in paths for m in re.finditer(LITERALS, source_text(path))}


def message_constants(paths):
    """The string constants (made of string literals alone: not one with a
    macro, not an array of strings) that the first of these files, the
    program's main source, names: the lines it prints itself, by name to
    value. A name is its own constant, else a header's, else one that
    another source exports (a static one of another source is another's).
    A library's own lines are left out, since whether a program reaches
    them depends on what it calls."""
    texts = [source_text(path) for path in paths]
    defined = {}
    for rank, (path, text) in enumerate(zip(paths, texts)):
        for m in CONSTANT.finditer(text):
            name = m.group(2) or m.group(3)
            if rank > 0 and path.endswith(".cpp") and m.group(1):
                continue
            if name not in defined:
                defined[name] = c_string(m.group(4))
    main = CONSTANT.sub(" ", texts[0])
    return {name: value for name, value in defined.items() if re.search(r"\b%s\b" % name, main)}


def binary_strings(path, shortest=4):
    """The runs of printable ASCII in a binary that end where a C string
    ends (at a NUL byte); a run may begin with bytes of what lies before
    the string."""
    with open(path, "rb") as f:
        data = f.read()
    return {s.decode("ascii") for s in re.findall(rb"[\x20-\x7e]{%d,}(?=\0)" % shortest, data)}


CONVERSION = re.compile(r"%(?P<flags>[-+ #0]*)(?P<width>\d+|\*)?(?:\.(?P<precision>\d+|\*))?"
                        r"(?P<length>hh|h|ll|l|z|j|t|L)?(?P<conv>[diouxXfFeEgGcsp%])")
NUMBER = r"-?(?:\d+(?:\.\d*)?(?:[eE][-+]?\d+)?|inf|nan)"
MATCHES = {"d": r"\s*[-+]?\d+", "i": r"\s*[-+]?\d+", "u": r"\s*\d+", "o": r"\s*[0-7]+", "x": r"\s*[0-9a-f]+",
           "X": r"\s*[0-9A-F]+", "c": r"."}
# A name in a line (a file, a path, a number): no blank, no comma, and a
# dot, a slash or a digit in it; the programs' own words never come from
# one.
NAME = r"[^\s,]*[./\d][^\s,]*"


def pattern(text, string=NAME):
    """A format string as a regular expression of what it prints, each %s
    filled by what the expression string matches; None where the text has
    no conversion, or a % that starts none."""
    out, i, converted = "", 0, False
    while i < len(text):
        if text[i] != "%":
            out, i = out + re.escape(text[i]), i + 1
            continue
        m = CONVERSION.match(text, i)
        if not m:
            return None
        conv = m.group("conv")
        if conv == "%":
            out += "%"
        else:
            out += "(?:%s)" % string if conv in "sp" else MATCHES.get(conv, r"\s*[-+]?" + NUMBER)
            converted = True
        i = m.end()
    return out if converted else None


class Program:
    """What a program can print: lines made of the strings of its sources,
    one after another (a message, then ": " and a name, say), each string
    as itself or, where it is a format string, filled in: a %s by one of
    the program's strings or a name, a %d by a number. A name alone can
    stand between them, and any word after the last ": " (what the line is
    about); the other words of a line come from the program. Or a whole
    line its binary holds."""

    def __init__(self, sources, binary):
        texts = sorted({t.rstrip("\n") for t in sources} - {""}, key=len, reverse=True)
        words = "|".join(re.escape(t) for t in texts if re.search("[A-Za-z]", t))
        string = "%s|%s" % (words, NAME) if words else NAME
        pieces = [re.escape(t) for t in texts] + [p for p in (pattern(t, string) for t in texts) if p]
        # The name or argument a line is about, after its last ": ", may be
        # any word.
        self.line = re.compile(r"(?:%s)+(?:: \S+)?" % "|".join(pieces + [NAME, ": "]))
        self.binary = binary

    def prints(self, line):
        return bool(self.line.fullmatch(line)) or any(s.endswith(line) for s in self.binary)


def shown(page):
    """Every line or text a page sets apart as the program's own: its
    no-fill lines and its bold texts, in every section."""
    lines = []
    for title, body in sections(page).items():
        lines += nofill_lines(body)
        for line in body:
            lines += bold_pieces(line)
    return lines
