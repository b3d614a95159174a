#!/usr/bin/python3
"""What the journeys left on the mail peers, looked at from outside the program.
  mail_checks.py reply STATE_DIR USER REPLIED_MESSAGE_ID
      the SMTP server received exactly one message from USER: the reply to REPLIED_MESSAGE_ID
  mail_checks.py mailboxes IMAPS_PORT CA_FILE USER PASSWORD
      the server's mailboxes: the archived conversation is in Archive alone, the deleted one nowhere
  mail_checks.py state IMAPS_PORT CA_FILE USER PASSWORD
      prints every mailbox with the subject and flags of each message (\\Recent left out), one a line,
      so that two prints compare as the server's state before and after a try
Exit status 1 with the reason on standard error when a check fails."""
import email, email.policy, imaplib, json, os, ssl, sys


def fail(why):
    print("mail_checks: " + why, file=sys.stderr)
    sys.exit(1)


def check_reply(state, user, replied):
    records = []
    path = os.path.join(state, "smtp-received.jsonl")
    if os.path.exists(path):
        with open(path) as f:
            records = [r for r in map(json.loads, f) if r.get("auth_user") == user]
    if len(records) != 1:
        fail("expected one message sent by %s, the SMTP server has %d" % (user, len(records)))
    rec = records[0]
    if rec["rcpt_tos"] != ["dana@example.org"]:
        fail("the reply went to %s" % rec["rcpt_tos"])
    if not rec["tls"]:
        fail("the reply was sent without TLS")
    with open(rec["file"], "rb") as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    wants = {
        "Subject": lambda v: v == "Re: Harbour survey 1",
        "To": lambda v: "dana@example.org" in v,
        "From": lambda v: ("%s@example.org" % user) in v,
        "In-Reply-To": lambda v: v.strip() == replied,
        "References": lambda v: replied in v.split(),
    }
    for name, ok in wants.items():
        value = msg.get(name)
        if value is None or not ok(str(value)):
            fail("the reply's %s is %r (replying to %s)" % (name, value, replied))
    body = msg.get_body(preferencelist=("plain",))
    text = body.get_content() if body is not None else ""
    if "Berth 1 is booked for Thursday at high water." not in text:
        fail("the reply's text is missing: %r" % text[:300])
    print("the SMTP server received the reply: %s, In-Reply-To %s" % (msg["Subject"], msg["In-Reply-To"]))


def check_mailboxes(port, ca, user, password):
    context = ssl.create_default_context(cafile=ca)
    with imaplib.IMAP4_SSL("localhost", int(port), ssl_context=context) as imap:
        imap.login(user, password)
        _, listed = imap.list()
        where = {}
        for line in listed:
            # (\HasNoChildren \Archive) "/" Archive: these mailboxes' names hold no blanks.
            name = line.decode().split(" ")[-1].strip('"')
            imap.select('"%s"' % name, readonly=True)
            for subject in ("Pilot roster", "Dredging notice"):
                _, found = imap.search(None, "SUBJECT", '"%s"' % subject)
                if found[0].split():
                    where.setdefault(subject, []).append(name)
            imap.close()
    if where.get("Pilot roster") != ["Archive"]:
        fail("the archived conversation is in %s on the server" % where.get("Pilot roster"))
    if "Dredging notice" in where:
        fail("the deleted conversation is still on the server, in %s" % where["Dredging notice"])
    print("on the server: Pilot roster in Archive, Dredging notice gone")


def print_state(port, ca, user, password):
    context = ssl.create_default_context(cafile=ca)
    lines = []
    with imaplib.IMAP4_SSL("localhost", int(port), ssl_context=context) as imap:
        imap.login(user, password)
        _, listed = imap.list()
        for line in listed:
            name = line.decode().split(" ")[-1].strip('"')
            imap.select('"%s"' % name, readonly=True)
            _, found = imap.search(None, "ALL")
            for num in found[0].split():
                _, data = imap.fetch(num, "(FLAGS BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
                flags = b" ".join(sorted(f for f in imaplib.ParseFlags(data[0][0]) if f != b"\\Recent")).decode()
                subject = data[0][1].decode().strip().replace("\r\n", " ")
                lines.append("%s | %s | %s" % (name, subject, flags))
            imap.close()
    print("\n".join(sorted(lines)))


if __name__ == "__main__":
    what, rest = sys.argv[1], sys.argv[2:]
    {"reply": check_reply, "mailboxes": check_mailboxes, "state": print_state}[what](*rest)
