"""Receives the pages that Veltor Scanner posts on "Guardar >>".

One POST per page, multipart/form-data with the text field "id" (the session
id) and the file field "file" (image/jpeg, or application/pdf for one PDF of
every page). Each page is stored as RECEIVED_DIR/<id>/<file name>, e.g.
received/A17/im0003.jpg. Names repeat (a resumed session starts again at
im0000.jpg), so a page never replaces another: one whose name is taken by other
bytes is kept as im0003-2.jpg; the same bytes again are a retry.

    pip install flask            # or: apt install python3-flask
    PORT=5000 python3 app.py     # the upload URL is http://<host>:5000/upload

Answer 2xx for a page you took; anything else (a redirect included) leaves the
page on the clerk's computer and shows the status line in the window.
"""
import filecmp
import hashlib
import hmac
import os
import re
import tempfile
import time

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


def store_without_overwriting(part, folder, name):
    """Gives `part` the name `name` in `folder`, or name-2, name-3, ... when that
    is taken by other bytes; a name holding the same bytes already is a retry.
    os.link fails rather than replace a file, so two requests never collide."""
    stem, ext = os.path.splitext(name)
    for n in range(1, 10000):
        target = os.path.join(folder, name if n == 1 else f"{stem}-{n}{ext}")
        try:
            os.link(part, target)
            return target
        except FileExistsError:
            if filecmp.cmp(part, target, shallow=False):
                return target
    raise OSError("no free name for " + name)


def signed_for(session_id):
    """With UPLOAD_SECRET set, only upload addresses your application signed are
    taken: ?t=<expiry>.<hex HMAC-SHA256 of "<id>.<expiry>"> (see the README)."""
    secret = os.environ.get("UPLOAD_SECRET", "")
    if not secret:
        return True
    expiry, _, mac = request.args.get("t", "").partition(".")
    if not expiry.isdigit() or int(expiry) < time.time():
        return False
    expected = hmac.new(secret.encode(), f"{session_id}.{expiry}".encode(), hashlib.sha256)
    return hmac.compare_digest(expected.hexdigest(), mac)


@app.post("/upload")
def upload():
    session_id = request.form.get("id", "")
    page = request.files.get("file")
    if not SESSION_ID.fullmatch(session_id) or page is None:
        abort(400)
    if not signed_for(session_id):
        abort(403)
    # The station sends the page's full path on the clerk's computer
    # (/home/clerk/.cache/veltorscan/A17/im0003.jpg, C:\Users\...\im0003.jpg).
    # Never join it to a folder (and secure_filename would keep the folders in
    # the name): keep its last part, and only a plain name.
    name = re.split(r"[\\/]", page.filename or "")[-1]
    if not PAGE_NAME.fullmatch(name):
        abort(400)
    folder = os.path.join(RECEIVED_DIR, session_id)
    os.makedirs(folder, exist_ok=True)
    # Written whole under a temporary name first, so no reader sees half a page.
    handle, part = tempfile.mkstemp(prefix=".upload-", dir=folder)
    try:
        with os.fdopen(handle, "wb") as out:
            page.save(out)
        store_without_overwriting(part, folder, name)
    finally:
        os.unlink(part)
    return "ok\n", 200, {"Content-Type": "text/plain"}


if __name__ == "__main__":
    app.run(host="127.0.0.1", port=int(os.environ.get("PORT", "5000")))
