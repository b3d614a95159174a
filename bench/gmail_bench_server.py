#!/usr/bin/env python3
"""The fake Gmail server of gmail_bench: answers fixed requests with fixed answers, as cheaply as
it can, so that the time of a page is the client's and the added delay's, not the server's.

  gmail_bench_server.py CERT_DIR ROUTES_JSON

ROUTES_JSON is a list of {"method", "path", "query", "body", "delay_ms"}; every answer is built
into its bytes once, at start. The server listens on 127.0.0.1 (a free port), prints
"ready PORT" and then takes commands on standard input, one a line:
  stats   prints "handshakes H peak P requests R unknown U overhead_us O" for the requests since the
          last "stats" (H = TLS connections opened, P = most requests handled at once, O = the
          median time a request spent in the server beyond its delay) and starts counting afresh
  quit    stops.
Each connection gets its own thread (its TLS handshake included), HTTP/1.1 with keep-alive."""
import json
import os
import socket
import ssl
import statistics
import sys
import threading
import time

cert_dir, routes_file = sys.argv[1:3]
with open(routes_file) as f:
    routes = json.load(f)


def build(status, reason, body):
    payload = body.encode("utf-8")
    head = (f"HTTP/1.1 {status} {reason}\r\nContent-Type: application/json\r\n"
            f"Content-Length: {len(payload)}\r\n\r\n")
    return head.encode("ascii") + payload


answers = {}
for r in routes:
    target = r["path"] + ("?" + r["query"] if r.get("query") else "")
    answers[(r["method"], target)] = (r.get("delay_ms", 0) / 1000.0, build(200, "OK", r["body"]))
not_found = build(404, "Not Found", '{"error":"no route"}')

lock = threading.Lock()
counters = {"handshakes": 0, "in_flight": 0, "peak": 0, "requests": 0, "unknown": 0}
overheads = []


def read_request(conn, buffer):
    """One request head (and its body, skipped); returns (method, target, rest) or None at the end."""
    while b"\r\n\r\n" not in buffer:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        buffer += chunk
    head, _, rest = buffer.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    method, target, _ = lines[0].decode("latin-1").split(" ", 2)
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(rest) < length:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        rest += chunk
    return method, target, rest[length:]


def serve(raw, context):
    try:
        conn = context.wrap_socket(raw, server_side=True)
    except (ssl.SSLError, OSError):
        raw.close()
        return
    with lock:
        counters["handshakes"] += 1
    buffer = b""
    try:
        while True:
            request = read_request(conn, buffer)
            if request is None:
                break
            started = time.perf_counter()
            method, target, buffer = request
            delay, answer = answers.get((method, target), (0.0, None))
            with lock:
                counters["requests"] += 1
                counters["in_flight"] += 1
                counters["peak"] = max(counters["peak"], counters["in_flight"])
                if answer is None:
                    counters["unknown"] += 1
            if delay:
                time.sleep(delay)
            conn.sendall(answer if answer is not None else not_found)
            with lock:
                counters["in_flight"] -= 1
                overheads.append(time.perf_counter() - started - delay)
    except (ssl.SSLError, OSError, ValueError):
        pass
    finally:
        conn.close()


def accept_loop(listener, context):
    while True:
        raw, _ = listener.accept()
        raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=serve, args=(raw, context), daemon=True).start()


def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.set_alpn_protocols(["http/1.1"])
    context.load_cert_chain(os.path.join(cert_dir, "server.pem"), os.path.join(cert_dir, "server.key"))
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    threading.Thread(target=accept_loop, args=(listener, context), daemon=True).start()
    print("ready", listener.getsockname()[1], flush=True)
    for line in sys.stdin:
        command = line.strip()
        if command == "stats":
            with lock:
                median_us = statistics.median(overheads) * 1e6 if overheads else 0.0
                print(f"handshakes {counters['handshakes']} peak {counters['peak']} requests {counters['requests']}"
                      f" unknown {counters['unknown']} overhead_us {median_us:.0f}", flush=True)
                counters.update(handshakes=0, peak=0, requests=0, unknown=0)
                overheads.clear()
        elif command == "quit":
            break


if __name__ == "__main__":
    main()
