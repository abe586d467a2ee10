"""Every program built is named wherever the documentation lists the
programs (README.md, the Windows README.txt, every manual page's SEE ALSO,
the package's description and changelog), the versions agree, and the
README's shell recipe for a folder of models runs as printed.

    test_docs.py SOURCE_DIR BUILD_DIR VERSION PROGRAM_DIR PROGRAM..."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import harness
import manpage
from formats import nudge

SOURCE, BUILD, VERSION, PROGRAM_DIR = sys.argv[1:5]
PROGRAMS = sys.argv[5:]
del sys.argv[1:]
EXE = ".exe" if os.path.exists(os.path.join(PROGRAM_DIR, PROGRAMS[0] + ".exe")) else ""
harness.set_platform(os.path.join(PROGRAM_DIR, PROGRAMS[0] + EXE))

# A count of programs or pages goes stale when one is added: the lists name
# them instead.
COUNTED = re.compile(r"\b(two|three|four|five|six|seven|eight|nine|ten)\s+(command-line\s+)?"
                     r"(programs|tools|manual pages)\b", re.IGNORECASE)


def read(*parts):
    with open(os.path.join(*parts), encoding="utf-8") as f:
        return f.read()


def named(text, name):
    """Whether text names the program as a word of its own (tilestack-tools
    is not tilestack)."""
    return re.search(r"(?<![\w-])%s(?![\w-])" % re.escape(name), text) is not None


def sections(markdown):
    """README.md's second-level sections by title."""
    found = {}
    for part in re.split(r"^## ", markdown, flags=re.MULTILINE)[1:]:
        title, _, body = part.partition("\n")
        found[title.strip()] = body
    return found


class DocsTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.readme = read(SOURCE, "README.md")
        cls.sections = sections(cls.readme)
        cls.readme_txt = read(SOURCE, "packaging", "README-windows.txt")

    def assertNamesAll(self, text, where, form="%s"):
        missing = [p for p in PROGRAMS if not named(text, form % p)]
        self.assertEqual(missing, [], "%s does not name them" % where)

    def test_readme_lists_every_program(self):
        title = self.readme.split("\n", 1)[0]
        self.assertTrue(title.startswith("# "), title)
        self.assertNamesAll(title, "the title line")
        intro = self.readme.split("\n## ", 1)[0]
        self.assertNamesAll(intro, "the introduction's list", "- `%s`")
        for name in ("Installing", "Windows"):
            self.assertIn(name, self.sections)
        self.assertNamesAll(self.sections["Installing"], "Installing", "`%s`")
        self.assertNamesAll(self.sections["Installing"], "Installing's manual pages", "`man %s`")
        self.assertIn("\napt-get remove tilestack-tools\n", self.sections["Installing"])
        self.assertNamesAll(self.sections["Windows"], "the Windows section", "`%s.exe`")

    def test_windows_readme_lists_every_program_with_an_example(self):
        head = self.readme_txt.split("\n\n\n", 1)[0]
        listed = re.findall(r"^  (\S+) +\S", head, re.MULTILINE)
        self.assertEqual([p for p in PROGRAMS if p not in listed], [], "README.txt's list of programs")
        examples = [p for p in PROGRAMS if not re.search(r"^ {2,}%s " % re.escape(p), self.readme_txt, re.MULTILINE)]
        self.assertEqual(examples, [], "programs without a command line in README.txt")
        # The programs' folder in the unpacking step and the PATH step is the
        # zip's top folder, unpacked into the folder those steps name.
        folder = r"C:\Users\you\tools\tilestack-tools-@PROJECT_VERSION@-win64"
        self.assertGreaterEqual(self.readme_txt.count(folder), 2)

    def test_readme_cmd_loops_are_readme_txts(self):
        """The cmd loops the README shows are README.txt's, which
        scripts/windows-readme.sh runs at cmd's prompt."""
        loops = re.findall(r"^for %\w in .*$", self.sections["Windows"], re.MULTILINE)
        self.assertNotEqual(loops, [])
        for loop in loops:
            self.assertIn("\n  %s\n" % loop, self.readme_txt)

    def test_links_lead_to_headings(self):
        """Every link of README.md and DEVELOPERS.md to a section, of its
        own or of the other, leads to a heading there (as GitHub makes
        anchors of headings), so that moving a section breaks no link."""
        docs = {name: read(SOURCE, name) for name in ("README.md", "DEVELOPERS.md")}
        anchors = {name: {re.sub(r"[^\w\- ]", "", h.strip().lower()).replace(" ", "-")
                          for h in re.findall(r"^#{1,6} (.+)$", text, re.MULTILINE)}
                   for name, text in docs.items()}
        broken, count = [], 0
        for name, text in docs.items():
            prose = re.sub(r"```.*?```", "", text, flags=re.DOTALL)
            for target in re.findall(r"\]\(([^)\s]*)\)", prose):
                where, _, anchor = target.partition("#")
                if where.startswith("http"):
                    continue
                where = where or name
                count += 1
                if where not in docs or (anchor and anchor not in anchors[where]):
                    broken.append((name, target))
        self.assertGreater(count, 10)
        self.assertEqual(broken, [])

    def test_no_count_of_programs(self):
        for name, text in (("README.md", self.readme), ("README.txt", self.readme_txt)):
            with self.subTest(name):
                self.assertEqual([m.group(0) for m in COUNTED.finditer(text)], [])

    def test_every_manual_page_sees_every_other(self):
        for program in PROGRAMS:
            with self.subTest(page=program):
                page = read(SOURCE, "man", program + ".1")
                self.assertIn('"%s %s"' % (program, VERSION), page.split("\n", 1)[0])
                see_also = page.partition("\n.SH SEE ALSO\n")[2].partition("\n.SH ")[0]
                listed = re.findall(r"^\.BR \\%(\S+) \(1\)", see_also, re.MULTILINE)
                self.assertEqual([p for p in PROGRAMS if p != program and p not in listed], [])
                self.assertNotIn(program, listed)

    def test_package_names_every_program(self):
        config = read(BUILD, "CPackConfig.cmake")
        description = re.search(r'^set\(CPACK_PACKAGE_DESCRIPTION "([^"]*)"\)', config, re.MULTILINE)
        self.assertIsNotNone(description, "no description in CPackConfig.cmake")
        self.assertNamesAll(description.group(1), "the package description")
        changelog = read(SOURCE, "packaging", "debian", "changelog")
        self.assertEqual(changelog.split("\n", 1)[0], "tilestack-tools (%s) unstable; urgency=medium" % VERSION)
        self.assertNamesAll(changelog, "the changelog")

    def test_names_on_a_pipe_are_utf8(self):
        """README.txt: piped to another program, a name in another script
        comes out as UTF-8, with the platform's line ends, whatever the
        console's code page."""
        with tempfile.TemporaryDirectory() as tmp:
            for program, sample, name in (("artinfo", "tiles.art", "\u043c\u043e\u0434\u0435\u043b\u044c.art"),
                                          ("md2info", "cube.md2", "\u65e5\u672c.md2")):
                with self.subTest(program=program):
                    shutil.copy(os.path.join(SOURCE, "examples", sample), os.path.join(tmp, name))
                    r = harness.run(os.path.join(PROGRAM_DIR, program + EXE), [name], tmp)
                    self.assertEqual((r.status, r.line_ends_ok, r.stderr), (0, True, b""))
                    self.assertTrue(r.stdout.split(b"\n")[0].endswith(b": " + name.encode("utf-8")), r.stdout)

    def test_decimal_comma_is_read_up_to_the_comma(self):
        """README.txt: 1,5 raises by 1; a point is what the programs read,
        whatever the regional settings."""
        self.assertIn("1.5, never 1,5", " ".join(self.readme_txt.split()))
        with tempfile.TemporaryDirectory() as tmp:
            shutil.copy(os.path.join(SOURCE, "examples", "cube.md2"), tmp)
            with open(os.path.join(tmp, "cube.md2"), "rb") as f:
                cube = f.read()
            for offset, expected in (("1,5", 1.0), ("1.5", 1.5)):
                with self.subTest(offset=offset):
                    r = harness.run(os.path.join(PROGRAM_DIR, "FRAMENUDGE" + EXE),
                                    ["cube.md2", "out.md2", offset], tmp)
                    self.assertEqual(r.status, 0)
                    with open(os.path.join(tmp, "out.md2"), "rb") as f:
                        self.assertEqual(f.read(), nudge(cube, expected)[1])

    def test_readme_floor_recipe_for_a_folder(self):
        """Every model of the folder on the floor; one already on it copied
        unchanged, where FRAMENUDGE would refuse its offset of 0; a file
        md2info cannot read left out, and one FRAMENUDGE cannot write
        named."""
        if harness.WINDOWS:
            self.skipTest("the recipe is for a POSIX shell; README.txt has cmd's, which windows.sh runs")
        recipe = re.search(r"```sh\n(mkdir -p floor\n.*?)```", self.sections["Put a model on the floor"], re.DOTALL)
        self.assertIsNotNone(recipe, "no folder recipe in the README")
        with tempfile.TemporaryDirectory() as tmp:
            bindir = os.path.join(tmp, "bin")
            os.mkdir(bindir)
            for program in ("md2info", "FRAMENUDGE"):
                # The programs by their names, through TOOL_RUNNER where set.
                with open(os.path.join(bindir, program), "w") as f:
                    f.write('#!/bin/sh\nexec %s "$@"\n' % " ".join(
                        harness.RUNNER + ["'%s'" % os.path.join(PROGRAM_DIR, program)]))
                os.chmod(os.path.join(bindir, program), 0o755)
            work = os.path.join(tmp, "models")
            os.mkdir(work)
            with open(os.path.join(SOURCE, "examples", "cube.md2"), "rb") as f:
                cube = f.read()
            raised = nudge(cube, 16.0)[1]
            lowered = nudge(cube, -2.5)[1]
            for name, data in (("cube.md2", cube), ("raised cube.md2", raised), ("low.md2", lowered),
                               ("broken.md2", b"IDP2"), ("stuck.md2", raised)):
                with open(os.path.join(work, name), "wb") as f:
                    f.write(data)
            # A folder where stuck.md2's output would go: FRAMENUDGE fails.
            os.makedirs(os.path.join(work, "floor", "stuck.md2"))
            r = subprocess.run(["sh", "-c", recipe.group(1)], cwd=work, capture_output=True,
                               env=dict(harness.ENV, PATH=bindir + os.pathsep + os.environ["PATH"]))
            self.assertEqual((r.returncode, r.stderr), (0, b""))
            self.assertIn(b"Not an MD2 file: broken.md2\n", r.stdout)
            self.assertIn(b"stuck.md2: FRAMENUDGE failed, not put on the floor\n", r.stdout)
            floor = os.path.join(work, "floor")
            self.assertEqual(sorted(os.listdir(floor)), ["cube.md2", "low.md2", "raised cube.md2", "stuck.md2"])
            self.assertTrue(os.path.isdir(os.path.join(floor, "stuck.md2")))
            for name in ("cube.md2", "low.md2", "raised cube.md2"):
                with self.subTest(model=name), open(os.path.join(floor, name), "rb") as f:
                    self.assertEqual(f.read(), cube)


class ManualPagesTest(unittest.TestCase):
    """Each manual page against its program: the lines it quotes are lines
    the program prints, the program's messages are all on it, its synopsis
    and the usage lines fit 80 columns, the temporary file is named as the
    programs name it."""

    @classmethod
    def setUpClass(cls):
        cls.pages = {p: read(SOURCE, "man", p + ".1") for p in PROGRAMS}
        cls.readme = read(SOURCE, "README.md")

    def binary(self, program):
        return os.path.join(PROGRAM_DIR, program + EXE)

    def test_quoted_lines_are_the_programs(self):
        for program in PROGRAMS:
            with self.subTest(page=program):
                quoted = manpage.quoted(self.pages[program], PROGRAMS)
                self.assertGreaterEqual(len([q for q in quoted if q[0] == manpage.MESSAGES]), 3,
                                        "the page's message table is missing or nearly empty")
                printed = manpage.Program(manpage.source_strings(manpage.program_sources(SOURCE, program)),
                                          manpage.binary_strings(self.binary(program)))
                self.assertEqual([q for q in quoted if not printed.prints(q[1])], [],
                                 "lines the page quotes that the program does not print")

    def test_every_message_is_on_its_page(self):
        for program in PROGRAMS:
            with self.subTest(page=program):
                constants = manpage.message_constants(manpage.program_sources(SOURCE, program))
                self.assertGreaterEqual(len(constants), 3, "the program's messages are not found")
                shown = manpage.shown(self.pages[program])
                missing = []
                for name, value in sorted(constants.items()):
                    value = value.rstrip("\n")
                    form = manpage.pattern(value)
                    if not any(value in line or (form and re.search(form, line)) for line in shown):
                        missing.append((name, value))
                self.assertEqual(missing, [], "messages of the program that its page does not show")

    def test_synopses_and_usage_lines_fit_80_columns(self):
        wide = []
        for program in PROGRAMS:
            r = harness.run(self.binary(program), ["--help"], SOURCE)
            lines = r.stdout.decode("utf-8").splitlines()
            self.assertNotEqual(lines, [], "%s --help prints nothing" % program)
            wide += [("usage", program, line) for line in lines if len(line) > 80]
        if not shutil.which("man"):
            self.skipTest("no man to set the synopses (the usage lines fit)" if not wide else
                          "no man to set the synopses; usage lines past 80 columns: %r" % wide)
        for program in PROGRAMS:
            r = subprocess.run(["man", "-l", os.path.join(SOURCE, "man", program + ".1")], capture_output=True,
                               text=True, env=dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING=""))
            self.assertEqual(r.returncode, 0, r.stderr)
            synopsis = r.stdout.partition("\nSYNOPSIS\n")[2].partition("\n\n")[0].split("\n")
            self.assertTrue(synopsis[0].strip().startswith(program), "%s(1) has no synopsis" % program)
            wide += [("synopsis", program, line) for line in synopsis if len(line) > 80]
        self.assertEqual(wide, [])

    def test_temporary_file_named_as_the_programs_name_it(self):
        """The pages, the README and DEVELOPERS.md name the temporary file
        a replacement is written to as a run names it: read from its
        system calls."""
        if harness.WINDOWS or harness.RUNNER or not shutil.which("strace"):
            self.skipTest("the name is read from a native Linux run's system calls, under strace")
        with tempfile.TemporaryDirectory() as tmp:
            for name in ("tiles.art", "palette.dat"):
                shutil.copy(os.path.join(SOURCE, "examples", name), tmp)
            with open(os.path.join(tmp, "old.vox"), "wb") as f:
                f.write(b"old")
            r = subprocess.run(["strace", "-e", "trace=rename,renameat,renameat2", "-o", "trace",
                                self.binary("tilestack"), "tiles.art", "0", "1", "palette.dat", "old.vox"],
                               cwd=tmp, capture_output=True, env=harness.ENV)
            self.assertEqual(r.returncode, 0, r)
            with open(os.path.join(tmp, "trace"), encoding="utf-8") as f:
                tags = re.findall(r'"\.old\.vox\.tmp-(\w+)", .*"old\.vox"', f.read())
        self.assertEqual(len(tags), 1, "no rename of a temporary file over old.vox")
        texts = [(name, read(SOURCE, name)) for name in ("README.md", "DEVELOPERS.md")]
        texts += [(p + ".1", manpage.plain_text(t)) for p, t in self.pages.items()]
        named = [(where, x) for where, text in texts for x in re.findall(r"\.tmp-(X+)", text)]
        self.assertTrue(any(where == "DEVELOPERS.md" for where, _ in named), "DEVELOPERS.md names no temporary file")
        self.assertEqual([(where, x) for where, x in named if len(x) != len(tags[0])], [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
