#!/usr/bin/python3
"""Scriptable HTTPS server for tests (loopback, the test CA's certificate, HTTP/1.1).

It listens with TLS on 127.0.0.1 and 127.0.0.2 at --port, and without TLS on both at --http-port:
127.0.0.2 stands for another host, plain HTTP for an unencrypted one. Every listener serves the
same routes.

Routes are JSON files in STATE/routes/ (each a list of routes), read afresh for every request, so a
test scripts the server by writing its own file. A route:
  {"method": "GET", "path": "/scope/x", "query": "a=1" (optional, exact),
   "body_pattern": "regex" (optional: the request body, read as UTF-8, must contain a match),
   "body_over": 4194304 (optional: only a body longer than this many bytes matches),
   "path_prefix": true (optional: "path" matches every path that begins with it),
   "responses": [response, ...]}      the n-th match gets the n-th response, the last one repeats
A response (or a route without "responses", which is its own single response):
  {"status": 200, "reason": "OK" (optional, sent as is), "headers": [["Name", "value"], ...],
   "body": "text" | "body_base64": "...", "drop": true (close without answering),
   "delay_ms": 30 (wait this long before answering or dropping),
   "authorize_redirect": {"code": "..."} (an authorization endpoint: 302 to the request's
     redirect_uri with that code and the request's state, as an identity provider does once the
     user has consented),
   "retry_after_date_s": 2 (a "Retry-After" header in its HTTP-date form, naming the time this
     many seconds after the answer, as a throttling service may send it)}
Requests without a route get 404 "no route". Every request is appended to
STATE/requests/{scope}.jsonl, the scope being its path's first segment (characters other than
letters, digits, ".", "_" and "-" written as "_"):
  {"seq", "client_port", "method", "target", "path", "query", "headers": [[name, value], ...], "body_base64",
   "connection", "request_on_connection", "in_flight", "local_address", "tls"}
"connection" numbers the TLS connections (one handshake each); "request_on_connection" is 1 for the
first request of a connection; "in_flight" counts the requests of the same first path segment (a
test's scope) being handled when this one arrived, itself included."""
import argparse, base64, email.utils, glob, json, os, re, ssl, threading, time, urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ap = argparse.ArgumentParser()
ap.add_argument("--state", required=True)
ap.add_argument("--certs", required=True)
ap.add_argument("--port", type=int, required=True)
ap.add_argument("--http-port", type=int, required=True)
args = ap.parse_args()

lock = threading.Lock()
hits = {}  # (route file, index) -> number of matches so far
seq = [0]
connections = [0]
in_flight = {}  # first path segment -> requests being handled


def load_routes():
    routes = []
    for path in sorted(glob.glob(os.path.join(args.state, "routes", "*.json"))):
        try:
            with open(path) as f:
                for i, route in enumerate(json.load(f)):
                    routes.append(((path, i), route))
        except (OSError, ValueError):
            continue  # a file being replaced; the test writes it atomically
    return routes


def requests_log(scope):
    """The file of one scope's requests: a test reads its own, never the megabytes of bodies that
    the other tests sharing this server sent."""
    name = re.sub(r"[^A-Za-z0-9._-]", "_", scope).lstrip(".") or "_"
    return os.path.join(args.state, "requests", name + ".jsonl")


def path_matches(route, path):
    """The route's "path" exactly, or with "path_prefix": true any path that begins with it."""
    if route.get("path_prefix"):
        return path.startswith(route.get("path", ""))
    return route.get("path") == path


def body_size_matches(route, body):
    """With "body_over": N only a request whose body is longer than N bytes takes the route: a
    service's refusal of requests over its size limit."""
    return "body_over" not in route or len(body) > int(route["body_over"])


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeHTTPS/1"

    def log_message(self, fmt, *a):
        pass

    def setup(self):
        super().setup()
        with lock:
            connections[0] += 1
            self.connection_number = connections[0]
        self.requests_here = 0

    def read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            out = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline().strip():
                        pass
                    return out
                out += self.rfile.read(size)
                self.rfile.readline()
        return self.rfile.read(int(self.headers.get("Content-Length", "0") or "0"))

    def handle_any(self):
        body = self.read_body()
        path, _, query = self.path.partition("?")
        scope = path.split("/")[1] if path.count("/") >= 1 else ""
        self.requests_here += 1
        with lock:
            seq[0] += 1
            in_flight[scope] = in_flight.get(scope, 0) + 1
            rec = {"seq": seq[0], "client_port": self.client_address[1], "method": self.command, "target": self.path, "path": path,
                   "query": query, "headers": [[k, v] for k, v in self.headers.items()],
                   "body_base64": base64.b64encode(body).decode(), "connection": self.connection_number,
                   "request_on_connection": self.requests_here, "in_flight": in_flight[scope],
                   "local_address": self.server.server_address[0], "tls": self.server.use_tls}
            with open(requests_log(scope), "a") as f:
                f.write(json.dumps(rec) + "\n")
            response = None
            for key, route in load_routes():
                if route.get("method", "*") not in ("*", self.command) or not path_matches(route, path):
                    continue
                if not body_size_matches(route, body):
                    continue
                if "query" in route and route["query"] != query:
                    continue
                if "body_pattern" in route and not re.search(route["body_pattern"], body.decode("utf-8", "replace")):
                    continue
                responses = route.get("responses") or [route]
                n = hits.get(key, 0)
                hits[key] = n + 1
                response = responses[min(n, len(responses) - 1)]
                break
        try:
            self.answer(response, path)
        finally:
            with lock:
                in_flight[scope] -= 1

    def answer(self, response, path):
        if response is None:
            response = {"status": 404, "body": "no route for %s %s" % (self.command, path),
                        "headers": [["Content-Type", "text/plain"]]}
        if response.get("delay_ms"):
            time.sleep(response["delay_ms"] / 1000.0)
        if response.get("drop"):
            self.close_connection = True
            return
        if "authorize_redirect" in response:
            response = self.authorize_redirect(response)
        if "body_base64" in response:
            payload = base64.b64decode(response["body_base64"])
        else:
            payload = response.get("body", "").encode("utf-8")
        status = int(response.get("status", 200))
        if "reason" in response:
            self.send_response_only(status, response["reason"])
            self.send_header("Server", self.version_string())
            self.send_header("Date", self.date_time_string())
        else:
            self.send_response(status)
        for name, value in response.get("headers", []):
            self.send_header(name, value)
        if "retry_after_date_s" in response:
            self.send_header("Retry-After", self.retry_after_date(response["retry_after_date_s"]))
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(payload)

    @staticmethod
    def retry_after_date(seconds):
        # RFC 9110's HTTP-date (IMF-fixdate), always in GMT.
        return email.utils.formatdate(time.time() + seconds, usegmt=True)

    def authorize_redirect(self, response):
        query = urllib.parse.parse_qs(self.path.partition("?")[2])
        back = {"code": response["authorize_redirect"]["code"]}
        if "state" in query:
            back["state"] = query["state"][-1]
        location = query.get("redirect_uri", [""])[-1] + "?" + urllib.parse.urlencode(back)
        headers = list(response.get("headers", [])) + [["Location", location]]
        return {"status": 302, "headers": headers, "body": ""}

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = handle_any


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, use_tls):
        self.use_tls = use_tls
        super().__init__(address, Handler)

    def get_request(self):
        sock, addr = super().get_request()
        if not self.use_tls:
            return sock, addr
        return tls.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr


tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
tls.minimum_version = ssl.TLSVersion.TLSv1_2
tls.set_alpn_protocols(["http/1.1"])
tls.load_cert_chain(os.path.join(args.certs, "server.pem"), os.path.join(args.certs, "server.key"))
os.makedirs(os.path.join(args.state, "routes"), exist_ok=True)
os.makedirs(os.path.join(args.state, "requests"), exist_ok=True)
servers = [Server((host, port), use_tls) for host in ("127.0.0.2", "127.0.0.1")
           for port, use_tls in ((args.http_port, False), (args.port, True))]
for server in servers[:-1]:
    threading.Thread(target=server.serve_forever, daemon=True).start()
# The last one (127.0.0.1 with TLS, the one start-up waits for) listens once all the others do.
print("fake https ready on", args.port, "and", args.http_port, flush=True)
servers[-1].serve_forever()
