#!/usr/bin/python3
"""The system browser of a sign-in journey, installed as the run's handler of https links: it
"signs in" at once. It waits until the journey has looked at the window while the sign-in waits
(the file --wait-for appears), requests the authorization URL (only a loopback HTTPS server, the
test CA trusted), and follows its redirect to the program's loopback listener, as a browser does
once the user has consented. What it saw goes to --log, one line per step; the code and the
state stay out of it.
  signin_browser.py --ca CA.pem --log FILE --wait-for FILE URL
"""
import argparse
import http.client
import os
import ssl
import sys
import time
import urllib.parse

ap = argparse.ArgumentParser()
ap.add_argument("--ca", required=True)
ap.add_argument("--log", required=True)
ap.add_argument("--wait-for", required=True)
ap.add_argument("url")
args = ap.parse_args()


def note(line):
    with open(args.log, "a") as f:
        f.write(line + "\n")


def fetch(url, context=None):
    parts = urllib.parse.urlsplit(url)
    target = parts.path + ("?" + parts.query if parts.query else "")
    if parts.scheme == "https":
        connection = http.client.HTTPSConnection(parts.hostname, parts.port, context=context, timeout=60)
    else:
        connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=60)
    connection.request("GET", target, headers={"User-Agent": "journey-browser/1"})
    answer = connection.getresponse()
    body = answer.read().decode("utf-8", "replace")
    connection.close()
    return answer.status, answer.getheader("Location"), body


def main():
    opened = urllib.parse.urlsplit(args.url)
    note("opened %s://%s:%s%s" % (opened.scheme, opened.hostname, opened.port, opened.path))
    if opened.scheme != "https" or opened.hostname != "127.0.0.1":
        note("refused: not the loopback test server")
        return 1
    deadline = time.monotonic() + 120
    while not os.path.exists(args.wait_for) and time.monotonic() < deadline:
        time.sleep(0.1)
    context = ssl.create_default_context(cafile=args.ca)
    status, location, _ = fetch(args.url, context)
    note("authorization %d" % status)
    if status != 302 or not location:
        return 1
    back = urllib.parse.urlsplit(location)
    note("redirect %s://%s:%s%s" % (back.scheme, back.hostname, back.port, back.path))
    if back.scheme != "http" or back.hostname != "127.0.0.1":
        note("refused: the redirect does not go to the loopback listener")
        return 1
    status, _, page = fetch(location)
    note("callback %d %s" % (status, " ".join(page.split())[:300]))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Exception as e:  # the journey sees the missing lines; the reason goes with them
        note("failed: %s" % e)
        sys.exit(1)
