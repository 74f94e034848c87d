#!/usr/bin/env python3
"""The web application's side of the end-to-end test: a loopback HTTP receiver
that takes each multipart POST and keeps its "file" part as <n>.jpg in the
folder given, in the order the pages arrive; it answers 200. Writes the port it
listens on to the file given once it is up.

    receiver.py <out-folder> <port-file>
"""
import email.parser
import email.policy
import http.server
import os
import sys

out_folder, port_file = sys.argv[1], sys.argv[2]
count = 0


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        global count
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        head = f"Content-Type: {self.headers.get('Content-Type')}\r\n\r\n".encode()
        message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(head + body)
        for part in message.iter_parts():
            if part.get_param("name", header="content-disposition") == "file":
                path = os.path.join(out_folder, f"{count}.jpg")
                with open(path + ".part", "wb") as f:
                    f.write(part.get_payload(decode=True))
                os.rename(path + ".part", path)
                count += 1
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"OK")

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(port_file + ".part", "w") as f:
    f.write(str(server.server_port))
os.rename(port_file + ".part", port_file)
server.serve_forever()
