#!/usr/bin/env python3
"""Looks at users' mailboxes on the IMAP peer with Python's own IMAP client, for tests that must
not judge the program by its own code.

    imap_observer.py PORT PASSWORD

Reads one request a line, USER <tab> MAILBOX <tab> MAILBOX..., and answers each with one line per
message, mailboxes in the order asked and messages in their order there: MAILBOX <tab> UID <tab>
FLAGS (blank-separated) <tab> KEY, then a line "END" (a mailbox that does not exist gives
nothing). KEY is the message's Message-ID, or "subject:" and its Subject for one without. A failure
answers "ERROR <tab> what" and "END"."""
import imaplib
import re
import sys


def field(text: str, name: str) -> str:
    found = re.search(r"^" + name + r":\s*(.*?)\s*$", text, re.IGNORECASE | re.MULTILINE)
    return found.group(1) if found else ""


def message_key(header: bytes) -> str:
    text = header.decode("utf-8", "replace").replace("\r\n ", " ").replace("\r\n\t", " ")
    found = field(text, "message-id")
    return found if found else "subject:" + field(text, "subject")


def look(port: int, user: str, password: str, mailboxes: list) -> list:
    imap = imaplib.IMAP4("127.0.0.1", port)
    imap.login(user, password)
    out = []
    for mailbox in mailboxes:
        status, data = imap.select('"' + mailbox + '"', readonly=True)
        if status != "OK" or int(data[0]) == 0:
            continue
        status, data = imap.fetch("1:*", "(UID FLAGS BODY.PEEK[HEADER.FIELDS (MESSAGE-ID SUBJECT)])")
        if status != "OK":
            raise RuntimeError("FETCH failed in " + mailbox)
        rows = []
        for part in data:
            if not isinstance(part, tuple):
                continue
            head = part[0].decode()
            seq = int(head.split()[0])
            uid = re.search(r"UID (\d+)", head).group(1)
            flags = re.search(r"FLAGS \(([^)]*)\)", head).group(1)
            rows.append((seq, uid, flags, message_key(part[1])))
        for _, uid, flags, mid in sorted(rows):
            out.append("\t".join([mailbox, uid, flags, mid]))
    imap.logout()
    return out


def main() -> int:
    port, password = int(sys.argv[1]), sys.argv[2]
    for request in sys.stdin:
        cells = request.rstrip("\n").split("\t")
        try:
            lines = look(port, cells[0], password, cells[1:])
        except Exception as e:  # told to the test, which counts it as a failed look
            lines = ["ERROR\t" + repr(e)]
        sys.stdout.write("".join(line + "\n" for line in lines) + "END\n")
        sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
