"""Receives the pages that Veltor Scanner posts on "Guardar >>".

One POST per page, multipart/form-data with the text field "id" (the session
id) and the file field "file" (image/jpeg). Each page is stored as
RECEIVED_DIR/<id>/<file name>, e.g. received/A17/im0003.jpg.

    pip install flask            # or: apt install python3-flask
    PORT=5000 python3 app.py     # the upload URL is http://<host>:5000/upload

Answer 2xx for a page you took; anything else (a redirect included) leaves the
page on the clerk's computer and shows the status line in the window.
"""
import os
import re

from flask import Flask, abort, request

RECEIVED_DIR = os.environ.get(
    "RECEIVED_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "received")
)
SESSION_ID = re.compile(r"[A-Za-z0-9_-]{1,64}")
PAGE_NAME = re.compile(r"[A-Za-z0-9_-][A-Za-z0-9._-]{0,99}")

app = Flask(__name__)
# A 300 dpi colour page is several megabytes; larger requests get a 413.
# Behind nginx, client_max_body_size must allow as much (see ../nginx).
app.config["MAX_CONTENT_LENGTH"] = 33 * 1024 * 1024


@app.post("/upload")
def upload():
    session_id = request.form.get("id", "")
    page = request.files.get("file")
    if not SESSION_ID.fullmatch(session_id) or page is None:
        abort(400)
    # The station sends the page's full path on the clerk's computer
    # (/home/clerk/.local/state/veltorscan/A17/im0003.jpg, C:\Users\...\im0003.jpg).
    # Never join it to a folder (and secure_filename would keep the folders in
    # the name): keep its last part, and only a plain name.
    name = re.split(r"[\\/]", page.filename or "")[-1]
    if not PAGE_NAME.fullmatch(name):
        abort(400)
    folder = os.path.join(RECEIVED_DIR, session_id)
    os.makedirs(folder, exist_ok=True)
    page.save(os.path.join(folder, name))
    return "ok\n", 200, {"Content-Type": "text/plain"}


if __name__ == "__main__":
    app.run(host="127.0.0.1", port=int(os.environ.get("PORT", "5000")))
