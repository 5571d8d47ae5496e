# Writes ROWS rows of (id, name, amount, day) in COPY text format for the
# load scripts: FULL with a header line naming the fields, BODY without
# it. Seeded, so every run loads the same rows.
import random
import sys

n = int(sys.argv[1])
random.seed(7)
with open(sys.argv[2], "w") as full, open(sys.argv[3], "w") as body:
    full.write("id\tname\tamount\tday\n")
    for i in range(n):
        line = "%d\tname %d %s\t%.2f\t%04d-%02d-%02d\n" % (
            random.randrange(1 << 30), i, "x" * random.randrange(0, 20), random.uniform(-1e6, 1e6),
            random.randrange(1900, 2100), random.randrange(1, 13), random.randrange(1, 29))
        full.write(line)
        body.write(line)
