#!/usr/bin/env python3
"""Parses a captured HTTP request's multipart body with Python's own email
package and prints each part as JSON: name, filename, content type, payload hex."""
import json
import sys
from email import policy
from email.parser import BytesParser

raw = open(sys.argv[1], "rb").read()
head, _, body = raw.partition(b"\r\n\r\n")
content_type = next(
    line.split(b":", 1)[1].strip()
    for line in head.split(b"\r\n")
    if line.lower().startswith(b"content-type:")
)
message = BytesParser(policy=policy.HTTP).parsebytes(
    b"Content-Type: " + content_type + b"\r\n\r\n" + body
)
if not message.is_multipart() or message.defects:
    sys.exit("not a clean multipart body: %r" % message.defects)
parts = []
for part in message.iter_parts():
    parts.append(
        {
            "name": part.get_param("name", header="content-disposition"),
            "filename": part.get_filename(),
            "content_type": part.get("Content-Type"),
            "payload": part.get_payload(decode=True).hex(),
            "defects": [str(d) for d in part.defects],
        }
    )
print(json.dumps(parts))
