#!/usr/bin/python3
# A small HTTPS server for the online-job tests, standard library only.
#
#     https_server.py FOLDER
#
# FOLDER holds server.pem and server.key. The server listens on 127.0.0.1 at a free port and writes it
# to FOLDER/port. Every accepted connection adds a line to FOLDER/connections.log; every complete
# request is saved byte for byte as FOLDER/requests/NNN.bin before the reply goes out.
#
# Replies come from FOLDER/routes.json, read again for every request: an object from path to
#   {"status": 200, "headers": ["Name: value"], "body_file": "/abs/path", "mode": "..."}
# where mode is one of
#   "normal"      the head, then the whole body;
#   "stall_head"  nothing at all, the connection held open;
#   "stall_body"  the head announcing more bytes than the body, the body, then nothing;
#   "drip"        the head announcing a megabyte, then one byte every 50 ms;
#   "endless"     the head without a length, then bytes until the client goes away.
# A path without a route gets 404 with an empty body.

import json
import os
import socket
import ssl
import sys
import threading
import time

folder = sys.argv[1]
lock = threading.Lock()
request_count = 0


def write_atomically(path, data):
    temporary = path + ".part"
    with open(temporary, "wb") as out:
        out.write(data)
    os.rename(temporary, path)


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(rest) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        rest += chunk
    path = head.split(b"\r\n")[0].split(b" ")[1].decode("latin-1")
    return head + b"\r\n\r\n" + rest, path


def hold(conn):
    # Keeps the connection open until the client gives up.
    conn.settimeout(120)
    try:
        while conn.recv(1):
            pass
    except OSError:
        pass


def reply(conn, route):
    status = route.get("status", 200)
    headers = route.get("headers", [])
    body = b""
    if "body_file" in route:
        with open(route["body_file"], "rb") as source:
            body = source.read()
    mode = route.get("mode", "normal")
    status_line = "HTTP/1.1 %d Reason\r\n" % status
    if mode == "stall_head":
        hold(conn)
        return
    if mode == "endless":
        head = status_line + "Connection: close\r\n" + "".join(h + "\r\n" for h in headers) + "\r\n"
        conn.sendall(head.encode("latin-1"))
        block = b"[" * 65536
        while True:
            conn.sendall(block)
    if mode == "drip":
        head = status_line + "Content-Length: 1048576\r\n" + "".join(h + "\r\n" for h in headers) + "\r\n"
        conn.sendall(head.encode("latin-1"))
        while True:
            conn.sendall(b" ")
            time.sleep(0.05)
    announced = len(body) + (1000 if mode == "stall_body" else 0)
    head = status_line + "Content-Length: %d\r\nConnection: close\r\n" % announced
    head += "".join(h + "\r\n" for h in headers) + "\r\n"
    conn.sendall(head.encode("latin-1") + body)
    if mode == "stall_body":
        hold(conn)


def serve(raw, context):
    global request_count
    try:
        conn = context.wrap_socket(raw, server_side=True)
    except (OSError, ssl.SSLError):
        raw.close()
        return
    try:
        got = read_request(conn)
        if got is None:
            return
        data, path = got
        with lock:
            request_count += 1
            number = request_count
        write_atomically(os.path.join(folder, "requests", "%03d.bin" % number), data)
        with open(os.path.join(folder, "routes.json")) as source:
            routes = json.load(source)
        reply(conn, routes.get(path, {"status": 404}))
    except (OSError, ssl.SSLError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def main():
    os.makedirs(os.path.join(folder, "requests"), exist_ok=True)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    write_atomically(os.path.join(folder, "port"), str(listener.getsockname()[1]).encode())
    while True:
        raw, _ = listener.accept()
        with lock:
            with open(os.path.join(folder, "connections.log"), "a") as log:
                log.write("accepted\n")
        threading.Thread(target=serve, args=(raw, context), daemon=True).start()


main()
