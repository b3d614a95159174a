#!/usr/bin/python3
"""Prints COUNT consecutive free loopback TCP ports, one per line.

Peers of the test suite live in 24100-24899, away from the usual test ports (10000-10999) and the
ephemeral range. The block starts at a random place so that several builds on one machine rarely
race for the same ports; the caller holds a lock until its servers listen."""
import random, socket, sys

LOW, HIGH = 24100, 24900
count = int(sys.argv[1])


def free(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return False
    return True


starts = list(range(LOW, HIGH - count + 1, count))
random.shuffle(starts)
for start in starts:
    if all(free(p) for p in range(start, start + count)):
        print("\n".join(str(p) for p in range(start, start + count)))
        sys.exit(0)
sys.exit("pick-ports: no block of %d free ports in %d-%d" % (count, LOW, HIGH))
