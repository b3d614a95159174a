"""Reads one message file with Python's email package (policy.default) and prints what it
understood, one "key base64(value)" line per item, for the C++ tests to compare."""
import base64
import email
import sys
from email import policy


def out(key, value):
    if isinstance(value, str):
        value = value.encode("utf-8", "surrogateescape")
    print(key, base64.b64encode(value).decode("ascii"))


def structure(part):
    if part.is_multipart():
        return part.get_content_type() + "[" + ",".join(structure(p) for p in part.iter_parts()) + "]"
    return part.get_content_type()


def main():
    with open(sys.argv[1], "rb") as f:
        msg = email.message_from_bytes(f.read(), policy=policy.default)
    out("structure", structure(msg))
    for name in msg.keys():
        out("header", name)
        try:
            header = msg[name]
        except Exception as exc:  # a header Python refuses to read is a defect of ours
            out("defect", f"{name}: {exc!r}")
            continue
        for defect in getattr(header, "defects", ()):
            out("defect", f"{name}: {defect!r}")
    for part in msg.walk():
        for defect in part.defects:
            out("defect", repr(defect))
        if not part.is_multipart():
            out("leaf", f"{part.get_content_type()}|{part.get('content-transfer-encoding', '')}")
    if msg["subject"] is not None:
        out("subject", str(msg["subject"]))
    for name in ("from", "to", "cc", "bcc"):
        if msg[name] is not None:
            for address in msg[name].addresses:
                out(name, f"{address.display_name}|{address.addr_spec}")
    for name in ("in-reply-to", "references", "message-id"):
        if msg[name] is not None:
            out(name, str(msg[name]))
    if msg["date"] is not None and msg["date"].datetime is not None:
        out("date", msg["date"].datetime.isoformat())
    for kind in ("plain", "html"):
        body = msg.get_body((kind,))
        if body is not None:
            out(kind, body.get_content())
    for attachment in msg.iter_attachments():
        out("attachment", f"{attachment.get_filename()}|{attachment.get_content_type()}")
        out("attachment-data", attachment.get_payload(decode=True))


main()
