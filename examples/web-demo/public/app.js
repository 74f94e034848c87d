'use strict';
// Asks the scan station on this machine to open a session whose pages come back
// to this site's /upload, then lists the pages as they arrive.
const sessionId = 'demo-' + Math.random().toString(36).slice(2, 10);
const scanner = 'http://localhost:8090/scan';
document.getElementById('session').textContent = sessionId;

document.getElementById('scan').addEventListener('click', () => {
  const uploadUrl = new URL('/upload', window.location.href).href;
  const script = document.createElement('script');
  // The station answers with a line of JavaScript; loading it as a script needs no CORS.
  script.src = `${scanner}?id=${encodeURIComponent(sessionId)}&script=${encodeURIComponent(uploadUrl)}`;
  script.onload = () => setStatus('Escáner abierto: escanee y pulse "Guardar >>".');
  script.onerror = () => setStatus('No se pudo contactar con Veltor Scanner en este equipo.');
  document.body.appendChild(script);
});

function setStatus(text) {
  document.getElementById('status').textContent = text;
}

async function refresh() {
  try {
    const reply = await fetch(`/pages?id=${encodeURIComponent(sessionId)}`);
    const pages = await reply.json();
    const list = document.getElementById('pages');
    if (list.childElementCount === pages.length) return;
    list.replaceChildren(
      ...pages.map((page) => {
        const figure = document.createElement('figure');
        const img = document.createElement('img');
        img.src = page.url;
        img.alt = page.sentName;
        const caption = document.createElement('figcaption');
        caption.textContent = `${page.name} (${page.sentName}, ${page.size} bytes)`;
        figure.append(img, caption);
        return figure;
      })
    );
  } catch {
    // the demo server is gone; try again later
  }
}
setInterval(refresh, 2000);
refresh();
