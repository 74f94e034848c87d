// Asks the scan station on this computer to open a session whose pages come
// back to this site's /upload, then shows the pages as they arrive.
import { openScanSession, ErrorCode } from './veltor-scanner.js';

const sessionId = 'demo-' + Math.random().toString(36).slice(2, 10);
// The station posts the pages one after the other; this long without a new
// one after the last means the upload is over.
const quietMs = 3000;

const statusLine = document.getElementById('status');
const scanButton = document.getElementById('scan');
document.getElementById('session').textContent = sessionId;

// What the clerk reads for each way opening a session can fail.
const failures = {
  [ErrorCode.UNREACHABLE]: 'Veltor Scanner no responde en este equipo: ¿está en marcha?',
  [ErrorCode.PERMISSION_DENIED]:
    'El navegador no deja a esta página usar el escáner: permita el acceso a la red local para este sitio.',
  [ErrorCode.ID_REFUSED]: 'Veltor Scanner no acepta este número de sesión.',
  [ErrorCode.ORIGIN_REFUSED]: 'Veltor Scanner no acepta peticiones de este sitio.',
  [ErrorCode.SESSION_FAILED]: 'Veltor Scanner no pudo abrir la sesión',
  [ErrorCode.UNEXPECTED_ANSWER]: 'Otro programa ocupa el puerto de Veltor Scanner.',
};

let shown = 0;
let lastArrival = 0;
let waiting = false;

function setStatus(state, text) {
  statusLine.dataset.state = state;
  statusLine.textContent = text;
}

scanButton.addEventListener('click', async () => {
  scanButton.disabled = true;
  setStatus('opening', 'Abriendo el escáner…');
  try {
    await openScanSession(sessionId, '/upload');
    waiting = true;
    lastArrival = 0;
    setStatus('open', 'Escáner abierto: escanee las páginas y pulse "Guardar >>".');
  } catch (error) {
    const text = failures[error.code] ?? String(error);
    setStatus('failed', error.code === ErrorCode.SESSION_FAILED ? `${text}: ${error.message}` : text);
  } finally {
    scanButton.disabled = false;
  }
});

function pageFigure(page) {
  const figure = document.createElement('figure');
  const img = document.createElement('img');
  img.src = page.url;
  img.alt = page.sentName;
  const caption = document.createElement('figcaption');
  caption.textContent = `${page.name} (${page.sentName}, ${page.size} bytes)`;
  figure.append(img, caption);
  return figure;
}

async function refresh() {
  let pages;
  try {
    const reply = await fetch(`/pages?id=${encodeURIComponent(sessionId)}`);
    pages = await reply.json();
  } catch {
    return; // the demo server is gone; try again later
  }
  if (pages.length !== shown) {
    document.getElementById('pages').replaceChildren(...pages.map(pageFigure));
    shown = pages.length;
    lastArrival = Date.now();
    if (waiting) setStatus('receiving', `Recibiendo páginas: ${shown}…`);
  } else if (waiting && lastArrival && Date.now() - lastArrival >= quietMs) {
    waiting = false;
    setStatus('done', shown === 1 ? 'Recibida 1 página.' : `Recibidas ${shown} páginas.`);
  }
}
setInterval(refresh, 500);
refresh();
