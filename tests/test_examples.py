"""The bundled samples are exactly what examples/make_examples.py writes."""

import os
import subprocess
import sys
import tempfile

examples = sys.argv[1]
with tempfile.TemporaryDirectory() as d:
    subprocess.run([sys.executable, os.path.join(examples, "make_examples.py"), d], check=True)
    made = sorted(os.listdir(d))
    stale = []
    for name in made:
        with open(os.path.join(d, name), "rb") as a, open(os.path.join(examples, name), "rb") as b:
            if a.read() != b.read():
                stale.append(name)
if stale or not made:
    sys.exit("samples differ from the generator: %s" % (", ".join(stale) or "none made"))
print("%d samples match the generator" % len(made))
