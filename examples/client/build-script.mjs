// Makes the plain-script build of the client: the same code, run without
// modules, as the global `VeltorScanner` (for pages that load scripts with a
// plain <script src>). Run by `npm pack` (prepack) and by the tests.
import fs from 'node:fs';

const source = fs.readFileSync(new URL('./veltor-scanner.js', import.meta.url), 'utf8');
const names = [];
const body = source.replace(/^export (async function\*?|function\*?|const|class) ([A-Za-z_$][\w$]*)/gm, (_, kind, name) => {
  names.push(name);
  return `${kind} ${name}`;
});
if (/^export /m.test(body)) throw new Error('an export the plain build does not know');
const out = `// Veltor Scanner client, plain script build (made from veltor-scanner.js by build-script.mjs).
// Load it with <script src="veltor-scanner.global.js"></script>; it defines globalThis.VeltorScanner.
(function () {
'use strict';
${body}
globalThis.VeltorScanner = Object.freeze({ ${names.join(', ')} });
})();
`;
fs.writeFileSync(new URL('./veltor-scanner.global.js', import.meta.url), out);
