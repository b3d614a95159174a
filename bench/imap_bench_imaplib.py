#!/usr/bin/env python3
"""The reference side of imap_bench: Python's imaplib doing what one folder sync does on the wire
(LOGIN, SELECT, UID SEARCH ALL, one UID FETCH of the newest 50 BODY.PEEK[], LOGOUT).
Reads one line per round from standard input ("go") and answers with the seconds it took (the whole
round and the FETCH alone), the number of messages fetched and the processor seconds of this thread
during the FETCH, so the C++ side can interleave its own rounds with these in one run."""
import imaplib
import ssl
import sys
import time


def one_round(host, port, user, password, context):
    started = time.perf_counter()
    client = imaplib.IMAP4_SSL(host, port, ssl_context=context)
    client.login(user, password)
    client.select("INBOX")
    _, data = client.uid("SEARCH", None, "ALL")
    uids = data[0].split()[-50:]
    fetch_started = time.perf_counter()
    fetch_cpu_started = time.thread_time()
    _, fetched = client.uid("FETCH", b",".join(uids).decode(), "(UID FLAGS BODY.PEEK[])")
    fetch_cpu = time.thread_time() - fetch_cpu_started
    fetch_seconds = time.perf_counter() - fetch_started
    count = sum(1 for part in fetched if isinstance(part, tuple))
    client.logout()
    return time.perf_counter() - started, fetch_seconds, count, fetch_cpu


def main():
    host, port, user, password, ca_file = sys.argv[1:6]
    context = ssl.create_default_context(cafile=ca_file)
    for line in sys.stdin:
        if line.strip() != "go":
            break
        seconds, fetch_seconds, count, fetch_cpu = one_round(host, int(port), user, password, context)
        print(f"{seconds:.9f} {fetch_seconds:.9f} {count} {fetch_cpu:.9f}", flush=True)


if __name__ == "__main__":
    main()
