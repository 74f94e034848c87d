// Asks the scan station on this computer to open a session whose pages come
// back to this site's /upload, follows the session through the station's
// events and shows the pages as they arrive. Scan settings may come in this
// page's query: ?mode=gray&resolution=150&source=feeder&format=pdf&batch=1
import { openScanSession, watchScanSession, ErrorCode } from './veltor-scanner.js';

const sessionId = 'demo-' + Math.random().toString(36).slice(2, 10);

const statusLine = document.getElementById('status');
const scanButton = document.getElementById('scan');
document.getElementById('session').textContent = sessionId;

// What the clerk reads for each way opening or following a session can fail.
const failures = {
  [ErrorCode.UNREACHABLE]: 'Veltor Scanner no responde en este equipo: ¿está en marcha?',
  [ErrorCode.STATION_BUSY]: 'Veltor Scanner está ocupado: termine el escaneo o el envío y vuelva a intentarlo.',
  [ErrorCode.BLOCKED_BY_CSP]: 'La política de seguridad de esta página no deja usar el escáner.',
  [ErrorCode.PERMISSION_DENIED]:
    'El navegador no deja a esta página usar el escáner: permita el acceso a la red local para este sitio.',
  [ErrorCode.PERMISSION_DISMISSED]: 'Responda "Permitir" cuando el navegador pregunte por la red local.',
  [ErrorCode.ID_REFUSED]: 'Veltor Scanner no acepta este número de sesión.',
  [ErrorCode.ORIGIN_REFUSED]: 'Veltor Scanner no acepta peticiones de este sitio.',
  [ErrorCode.BAD_SETTING]: 'Veltor Scanner no acepta un ajuste de escaneo',
  [ErrorCode.SESSION_FAILED]: 'Veltor Scanner no pudo abrir la sesión',
  [ErrorCode.REQUEST_TOO_LARGE]: 'La dirección de envío es demasiado larga para Veltor Scanner.',
  [ErrorCode.UNEXPECTED_ANSWER]: 'Otro programa ocupa el puerto de Veltor Scanner.',
};

// The scan settings this page was opened with.
function settingsFromQuery() {
  const query = new URLSearchParams(location.search);
  const settings = {};
  for (const name of ['mode', 'source', 'paper', 'format']) if (query.has(name)) settings[name] = query.get(name);
  for (const name of ['resolution', 'quality']) if (query.has(name)) settings[name] = Number(query.get(name));
  for (const name of ['ui', 'batch']) if (query.has(name)) settings[name] = query.get(name) === '1';
  return settings;
}
const settings = settingsFromQuery();

let shown = 0;

function setStatus(state, text) {
  statusLine.dataset.state = state;
  statusLine.textContent = text;
}

function plural(n, one, many) {
  return n === 1 ? `1 ${one}` : `${n} ${many}`;
}

// What the page says about the session's status, as the station reports it.
function showSession(status) {
  if (status.state === 'ended') {
    if (status.complete)
      return setStatus(
        'done',
        settings.format === 'pdf'
          ? `Recibido el PDF de ${plural(status.sent, 'página', 'páginas')}.`
          : `Recibidas ${shown} páginas.`.replace('Recibidas 1 páginas', 'Recibida 1 página'),
      );
    return setStatus(
      'ended',
      status.setAside
        ? `La sesión se dejó aparte con ${plural(status.pages, 'página', 'páginas')} sin enviar.`
        : 'La sesión se cerró sin enviar todas las páginas.',
    );
  }
  if (status.state === 'acquiring') return setStatus('scanning', `Escaneando… ${plural(status.pages, 'página', 'páginas')}`);
  if (status.state === 'uploading')
    return setStatus('receiving', `Recibiendo páginas: ${status.sent} de ${status.pages}…`);
  if (status.failed > 0)
    return setStatus('failed', `No llegaron ${plural(status.failed, 'página', 'páginas')}: ${status.error}. Pulse "Guardar >>" de nuevo.`);
  if (status.error) return setStatus('failed', `No se enviaron las páginas: ${status.error}`);
  setStatus('open', 'Escáner abierto: escanee las páginas y pulse "Guardar >>".');
}

async function follow() {
  try {
    const last = await watchScanSession(sessionId, {
      onChange: async (status) => {
        await refresh();
        showSession(status);
      },
    });
    await refresh();
    if (last) showSession(last);
  } catch (error) {
    setStatus('failed', failures[error.code] ?? String(error));
  }
}

scanButton.addEventListener('click', async () => {
  scanButton.disabled = true;
  setStatus('opening', 'Abriendo el escáner…');
  try {
    await openScanSession(sessionId, '/upload', { settings });
    setStatus('open', 'Escáner abierto: escanee las páginas y pulse "Guardar >>".');
    follow();
  } catch (error) {
    const text = failures[error.code] ?? String(error);
    setStatus('failed', [ErrorCode.SESSION_FAILED, ErrorCode.BAD_SETTING].includes(error.code) ? `${text}: ${error.message}` : text);
  } finally {
    scanButton.disabled = false;
  }
});

function pageFigure(page) {
  const figure = document.createElement('figure');
  const caption = document.createElement('figcaption');
  caption.textContent = `${page.name} (${page.sentName}, ${page.size} bytes)`;
  if (page.name.endsWith('.pdf')) {
    const link = document.createElement('a');
    link.href = page.url;
    link.textContent = 'PDF';
    figure.append(link, caption);
  } else {
    const img = document.createElement('img');
    img.src = page.url;
    img.alt = page.sentName;
    figure.append(img, caption);
  }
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
  }
}
setInterval(refresh, 1000);
refresh();
