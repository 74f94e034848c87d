// Receives the pages that Veltor Scanner posts on "Guardar >>": one POST per
// page, multipart/form-data with the text field "id" (the session id) and the
// file field "file" (image/jpeg). Each page is stored as
// RECEIVED_DIR/<id>/<file name>, e.g. received/A17/im0003.jpg.
//
//   npm ci && PORT=3000 node server.js    # the upload URL is http://<host>:3000/upload
//
// Answer 2xx for a page you took; anything else (a redirect included) leaves
// the page on the clerk's computer and shows the status line in the window.
'use strict';

const express = require('express');
const multer = require('multer');
const fs = require('node:fs');
const path = require('node:path');

const receivedDir = path.resolve(process.env.RECEIVED_DIR || path.join(__dirname, 'received'));
const port = Number(process.env.PORT ?? 3000);

const sessionId = /^[A-Za-z0-9_-]{1,64}$/;
const pageName = /^[A-Za-z0-9_-][A-Za-z0-9._-]{0,99}$/;

// The station sends the page's full path on the clerk's computer
// (/home/clerk/.local/state/veltorscan/A17/im0003.jpg, C:\Users\...\im0003.jpg).
// Never join it to a folder: keep its last part, and only a plain name.
function baseName(sent) {
  const name = String(sent).split(/[\\/]/).pop();
  return pageName.test(name) ? name : null;
}

class Refused extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

const storage = multer.diskStorage({
  destination(req, file, done) {
    // The station sends "id" before "file", so it is known here.
    const id = req.body.id;
    if (!sessionId.test(id ?? '')) return done(new Refused(400, 'missing or unusable id'));
    const folder = path.join(receivedDir, id);
    fs.mkdir(folder, { recursive: true }, (err) => done(err, folder));
  },
  filename(req, file, done) {
    const name = baseName(file.originalname);
    if (!name) return done(new Refused(400, 'unusable file name'));
    done(null, name);
  },
});
// A 300 dpi colour page is several megabytes; multer refuses larger ones with
// LIMIT_FILE_SIZE. Behind nginx, client_max_body_size must allow as much.
const upload = multer({ storage, limits: { fileSize: 32 * 1024 * 1024, files: 1, fields: 4 } });

const app = express();
app.post('/upload', upload.single('file'), (req, res) => {
  if (!req.file) return res.status(400).type('text/plain').send('no file\n');
  res.type('text/plain').send('ok\n');
});
app.use((err, req, res, next) => {
  const status = err.status ?? (err.code === 'LIMIT_FILE_SIZE' ? 413 : err instanceof multer.MulterError ? 400 : 500);
  res.status(status).type('text/plain').send(`${err.message}\n`);
});

const server = app.listen(port, '127.0.0.1', () => {
  console.log(`receiver on http://127.0.0.1:${server.address().port}/upload`);
});
