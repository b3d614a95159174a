#!/usr/bin/python3
"""Test SMTP server on loopback (Debian's python3-aiosmtpd).

Five listeners, all requiring AUTH against the users of the Dovecot peer (PLAIN or LOGIN unless
said otherwise):
  --submission PORT   STARTTLS required before AUTH and MAIL
  --implicit PORT     TLS from the first byte
  --plain PORT        no TLS at all (STARTTLS not offered)
  --login-only PORT   no TLS; offers AUTH LOGIN alone
  --noop-refused PORT no TLS; answers NOOP with 502
Every accepted message is written to STATE/smtp-messages/N.eml and recorded as one JSON line in
STATE/smtp-received.jsonl (listener, envelope, authenticated user and mechanism, TLS, file), then
delivered over LMTP to the recipients whose local part is a Dovecot user; other recipients are
only recorded."""
import argparse, asyncio, itertools, json, os, signal, smtplib, ssl, threading, time
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

ap = argparse.ArgumentParser()
ap.add_argument("--state", required=True)
ap.add_argument("--certs", required=True)
ap.add_argument("--lmtp-port", type=int, required=True)
ap.add_argument("--submission", type=int, required=True)
ap.add_argument("--implicit", type=int, required=True)
ap.add_argument("--plain", type=int, required=True)
ap.add_argument("--login-only", type=int, required=True)
ap.add_argument("--noop-refused", type=int, required=True)
args = ap.parse_args()

record_lock = threading.Lock()
counter = itertools.count(1)


def users():
    out = {}
    with open(os.path.join(args.state, "users")) as f:
        for line in f:
            fields = line.rstrip("\n").split(":")
            if len(fields) >= 2:
                out[fields[0]] = fields[1].removeprefix("{PLAIN}")
    return out


class Authenticator:
    def __call__(self, server, session, envelope, mechanism, auth_data):
        if isinstance(auth_data, LoginPassword):
            login = auth_data.login.decode("utf-8", "replace")
            password = auth_data.password.decode("utf-8", "replace")
            # As in Dovecot: any "fresh-*", "basic-*" or "inboxns-*" user logs in with "freshpw",
            # so that such an account can send as well as read.
            known = "freshpw" if login.startswith(("fresh-", "basic-", "inboxns-")) else users().get(login)
            if known is not None and known == password:
                session.tidewell_user = login
                session.tidewell_mechanism = mechanism
                return AuthResult(success=True)
        return AuthResult(success=False, handled=False)


class Recorder:
    def __init__(self, listener, implicit_tls):
        self.listener = listener
        self.implicit_tls = implicit_tls

    async def handle_DATA(self, server, session, envelope):
        content = envelope.original_content or b""
        with record_lock:
            n = next(counter)
            folder = os.path.join(args.state, "smtp-messages")
            os.makedirs(folder, exist_ok=True)
            path = os.path.join(folder, "%d.eml" % n)
            with open(path, "wb") as f:
                f.write(content)
            rec = {
                "n": n, "t": time.time(), "listener": self.listener,
                "mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos,
                "auth_user": getattr(session, "tidewell_user", None),
                "auth_mechanism": getattr(session, "tidewell_mechanism", None),
                "tls": self.implicit_tls or session.ssl is not None,
                "size": len(content), "file": path,
            }
            with open(os.path.join(args.state, "smtp-received.jsonl"), "a") as f:
                f.write(json.dumps(rec) + "\n")
        known = users()
        local = [r.split("@")[0] for r in envelope.rcpt_tos if r.split("@")[0] in known]
        if local:
            try:
                with smtplib.LMTP("127.0.0.1", args.lmtp_port) as lmtp:
                    # LMTP answers DATA once per recipient and smtplib reads only the first
                    # answer, so each recipient gets a transaction of its own.
                    for rcpt in local:
                        lmtp.sendmail(envelope.mail_from, [rcpt], content)
            except (smtplib.SMTPException, OSError) as e:
                return "451 4.3.0 local delivery failed: %s" % e
        return "250 2.0.0 OK queued as %d" % n


class NoopRefuser(Recorder):
    async def handle_NOOP(self, server, session, envelope, arg):
        return "502 5.5.1 NOOP not available here"


tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
tls.minimum_version = ssl.TLSVersion.TLSv1_2
tls.load_cert_chain(os.path.join(args.certs, "server.pem"), os.path.join(args.certs, "server.key"))
common = dict(hostname="127.0.0.1", server_hostname="localhost", authenticator=Authenticator(),
              auth_required=True)
controllers = [
    Controller(Recorder("submission", False), port=args.submission, tls_context=tls,
               require_starttls=True, auth_require_tls=True, **common),
    # aiosmtpd does not count implicit TLS as TLS for AUTH, so the check is left off there.
    Controller(Recorder("implicit", True), port=args.implicit, ssl_context=tls,
               auth_require_tls=False, **common),
    Controller(Recorder("plain", False), port=args.plain, auth_require_tls=False, **common),
    Controller(Recorder("login-only", False), port=args.login_only, auth_require_tls=False,
               auth_exclude_mechanism=["PLAIN"], **common),
    Controller(NoopRefuser("noop-refused", False), port=args.noop_refused, auth_require_tls=False,
               **common),
]
# Blocked before the listeners' threads start, so that sigwait below receives the stop signal.
signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
for c in controllers:
    c.start()
print("smtp server ready on", [c.port for c in controllers], flush=True)
signal.sigwait({signal.SIGTERM, signal.SIGINT})
# Every record is on disk already; a graceful stop of the listeners only costs time.
os._exit(0)
