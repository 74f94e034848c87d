// Receives the pages that Veltor Scanner posts on "Guardar >>": one POST per
// page, multipart/form-data with the text field "id" (the session id) and the
// file field "file" (image/jpeg, or application/pdf for one PDF of every page).
// Each page is stored as RECEIVED_DIR/<id>/<file name>, e.g.
// received/A17/im0003.jpg. Names repeat (a resumed session starts again at
// im0000.jpg), so a page never replaces another: one whose name is taken by
// other bytes is kept as im0003-2.jpg; the same bytes again are a retry.
//
//   npm ci && PORT=3000 node server.js    # the upload URL is http://<host>:3000/upload
//
// Answer 2xx for a page you took; anything else (a redirect included) leaves
// the page on the clerk's computer and shows the status line in the window.
'use strict';

const express = require('express');
const multer = require('multer');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

const receivedDir = path.resolve(process.env.RECEIVED_DIR || path.join(__dirname, 'received'));
const port = Number(process.env.PORT ?? 3000);

const sessionId = /^[A-Za-z0-9_-]{1,64}$/;
const pageName = /^[A-Za-z0-9_-][A-Za-z0-9._-]{0,99}$/;

// The station sends the page's full path on the clerk's computer
// (/home/clerk/.cache/veltorscan/A17/im0003.jpg, C:\Users\...\im0003.jpg).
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

// With UPLOAD_SECRET set, only upload addresses your application signed are
// taken: ?t=<expiry>.<hex HMAC-SHA256 of "<id>.<expiry>"> (see the README).
function signedFor(id, token) {
  const secret = process.env.UPLOAD_SECRET;
  if (!secret) return true;
  const [expiry, mac] = String(token ?? '').split('.', 2);
  if (!/^[0-9]+$/.test(expiry ?? '') || Number(expiry) < Date.now() / 1000 || !mac) return false;
  const expected = crypto.createHmac('sha256', secret).update(`${id}.${expiry}`).digest('hex');
  return expected.length === mac.length && crypto.timingSafeEqual(Buffer.from(expected), Buffer.from(mac));
}

const storage = multer.diskStorage({
  destination(req, file, done) {
    // The station sends "id" before "file", so it is known here.
    const id = req.body.id;
    if (!sessionId.test(id ?? '')) return done(new Refused(400, 'missing or unusable id'));
    if (!signedFor(id, req.query.t)) return done(new Refused(403, 'upload address not signed for this session'));
    const folder = path.join(receivedDir, id);
    fs.mkdir(folder, { recursive: true }, (err) => done(err, folder));
  },
  filename(req, file, done) {
    // Written whole under a temporary name first, so no reader sees half a page.
    if (!baseName(file.originalname)) return done(new Refused(400, 'unusable file name'));
    done(null, `.upload-${crypto.randomUUID()}.part`);
  },
});
// A 300 dpi colour page is several megabytes; multer refuses larger ones with
// LIMIT_FILE_SIZE. Behind nginx, client_max_body_size must allow as much.
const upload = multer({ storage, limits: { fileSize: 32 * 1024 * 1024, files: 1, fields: 4 } });

const app = express();
function sameBytes(a, b) {
  const digest = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
  return fs.statSync(a).size === fs.statSync(b).size && digest(a) === digest(b);
}

// Gives `part` the name `name` in its folder, or name-2, name-3, ... when that
// is taken by other bytes; a name holding the same bytes already is a retry.
// link() fails rather than replace a file, so two requests never collide.
function storeWithoutOverwriting(part, name) {
  const folder = path.dirname(part);
  const ext = path.extname(name);
  const stem = name.slice(0, name.length - ext.length);
  try {
    for (let n = 1; n < 10000; n += 1) {
      const target = path.join(folder, n === 1 ? name : `${stem}-${n}${ext}`);
      try {
        fs.linkSync(part, target);
        return target;
      } catch (error) {
        if (error.code !== 'EEXIST') throw error;
        if (sameBytes(part, target)) return target;
      }
    }
    throw new Error(`no free name for ${name}`);
  } finally {
    fs.rmSync(part, { force: true });
  }
}

app.post('/upload', upload.single('file'), (req, res) => {
  if (!req.file) return res.status(400).type('text/plain').send('no file\n');
  storeWithoutOverwriting(req.file.path, baseName(req.file.originalname));
  res.type('text/plain').send('ok\n');
});
app.use((err, req, res, next) => {
  const status = err.status ?? (err.code === 'LIMIT_FILE_SIZE' ? 413 : err instanceof multer.MulterError ? 400 : 500);
  res.status(status).type('text/plain').send(`${err.message}\n`);
});

const server = app.listen(port, '127.0.0.1', () => {
  console.log(`receiver on http://127.0.0.1:${server.address().port}/upload`);
});
