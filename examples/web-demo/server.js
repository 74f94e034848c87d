// Demo web application for Veltor Scanner.
//   GET  /                  the page with the "Escanear" button
//   GET  /veltor-scanner.js the JavaScript client the page uses (examples/client)
//   POST /upload            where the scanner posts each page (fields "id" and "file",
//                           "page" and "pages" with batch=1), or one PDF of them all
//   GET  /pages?id=ID       the pages received for a session, as JSON
//   GET  /pages/ID/NAME     one received page
// PORT (default 3000, 0 = any free port) and DATA_DIR (default ./received) set it up.
'use strict';

const express = require('express');
const multer = require('multer');
const fs = require('fs');
const path = require('path');

const port = Number(process.env.PORT ?? 3000);
const dataDir = path.resolve(process.env.DATA_DIR || path.join(__dirname, 'received'));
const maxPageBytes = 64 * 1024 * 1024;

// Session ids become folder names: letters, digits, "-" and "_" only.
function safeId(id) {
  return typeof id === 'string' && /^[A-Za-z0-9_-]{1,64}$/.test(id) ? id : null;
}

const storage = multer.diskStorage({
  destination(req, file, done) {
    // "id" comes before "file" in the form, so it is known here.
    const id = safeId(req.body.id);
    if (!id) return done(new Error('missing or unusable id'));
    const folder = path.join(dataDir, id);
    fs.mkdir(folder, { recursive: true }, (err) => done(err, folder));
  },
  filename(req, file, done) {
    const folder = path.join(dataDir, req.body.id);
    fs.readdir(folder, (err, names) => {
      if (err) return done(err);
      const pdf = file.mimetype === 'application/pdf';
      const n = names.filter((name) => name.endsWith(pdf ? '.pdf' : '.jpg')).length;
      done(null, `${pdf ? 'document' : 'page'}${String(n + 1).padStart(4, '0')}.${pdf ? 'pdf' : 'jpg'}`);
    });
  },
});
// The scanner sends the full path of the page on its disk; keep it to show it.
const upload = multer({ storage, preservePath: true, limits: { fileSize: maxPageBytes, files: 1, fields: 4 } });

const app = express();
app.use(express.static(path.join(__dirname, 'public')));
const clientDir = path.join(__dirname, '..', 'client');
app.get('/veltor-scanner.js', (req, res) => res.sendFile(path.join(clientDir, 'veltor-scanner.js')));

app.post('/upload', upload.single('file'), (req, res) => {
  if (!req.file) return res.status(400).type('text/plain').send('no file');
  // The scanner sends the page's path on its own disk; keep only the last part.
  const sentName = String(req.file.originalname).split(/[\\/]/).pop();
  const batch = req.body.pages ? { page: Number(req.body.page), pages: Number(req.body.pages) } : {};
  fs.writeFileSync(req.file.path + '.json', JSON.stringify({ sentName, sentPath: req.file.originalname, ...batch }));
  res.type('text/plain').send('ok');
});

app.get('/pages', (req, res) => {
  const id = safeId(req.query.id);
  if (!id) return res.status(400).json({ error: 'missing or unusable id' });
  const folder = path.join(dataDir, id);
  let names = [];
  try {
    names = fs.readdirSync(folder).filter((name) => /\.(jpg|pdf)$/.test(name)).sort();
  } catch {
    // no page yet
  }
  res.json(
    names.map((name) => {
      const info = JSON.parse(fs.readFileSync(path.join(folder, name + '.json'), 'utf8'));
      return {
        name,
        size: fs.statSync(path.join(folder, name)).size,
        sentName: info.sentName,
        sentPath: info.sentPath,
        page: info.page,
        pages: info.pages,
        url: `/pages/${id}/${name}`,
      };
    })
  );
});

app.get('/pages/:id/:name', (req, res) => {
  const id = safeId(req.params.id);
  const name = /^(page[0-9]{4,}\.jpg|document[0-9]{4,}\.pdf)$/.test(req.params.name) ? req.params.name : null;
  if (!id || !name) return res.status(404).end();
  res.sendFile(path.join(dataDir, id, name));
});

app.use((err, req, res, next) => {
  res.status(400).type('text/plain').send(String(err.message || err));
});

const server = app.listen(port, '127.0.0.1', () => {
  console.log(`web demo on http://localhost:${server.address().port}/`);
});
