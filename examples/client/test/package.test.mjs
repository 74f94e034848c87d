// The client as an npm package: `npm pack` makes it, and a project that
// installs the packed file imports it by name (ES module and types), loads the
// plain script build, and finds the version of the program it talks to.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import vm from 'node:vm';

const here = path.dirname(new URL(import.meta.url).pathname);
const clientDir = path.join(here, '..');

test('npm pack gives a package a project imports by name', () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'veltor-pack-'));
  try {
    const packed = JSON.parse(execFileSync('npm', ['pack', '--json', '--pack-destination', work], { cwd: clientDir, encoding: 'utf8' }))[0];
    const files = packed.files.map((f) => f.path).sort();
    assert.deepEqual(files, ['package.json', 'veltor-scanner.d.ts', 'veltor-scanner.global.js', 'veltor-scanner.js']);

    // One version for the program, its installers and this package.
    const cmake = fs.readFileSync(path.join(clientDir, '..', '..', 'CMakeLists.txt'), 'utf8');
    assert.equal(packed.version, /project\(VeltorScanner VERSION ([0-9.]+)/.exec(cmake)[1]);

    const project = path.join(work, 'project');
    const installed = path.join(project, 'node_modules', packed.name);
    fs.mkdirSync(installed, { recursive: true });
    execFileSync('tar', ['-xzf', path.join(work, packed.filename), '-C', installed, '--strip-components=1']);
    fs.writeFileSync(path.join(project, 'package.json'), '{"type":"module"}');
    fs.writeFileSync(
      path.join(project, 'use.mjs'),
      `import * as client from '${packed.name}';
       import pkg from '${packed.name}/package.json' with { type: 'json' };
       console.log(JSON.stringify({ names: Object.keys(client).sort(), version: pkg.version }));`,
    );
    const used = JSON.parse(execFileSync(process.execPath, ['use.mjs'], { cwd: project, encoding: 'utf8' }));
    for (const name of ['openScanSession', 'detectStation', 'watchScanSession', 'scanSessionEvents', 'getSessionStatus', 'ScanError', 'ErrorCode', 'ErrorAdvice'])
      assert.ok(used.names.includes(name), name);
    assert.equal(used.version, packed.version);

    const types = fs.readFileSync(path.join(installed, 'veltor-scanner.d.ts'), 'utf8');
    for (const name of ['detectStation', 'watchScanSession', 'scanSessionEvents', 'SessionStatus', 'ScanSettings'])
      assert.match(types, new RegExp(`\\b${name}\\b`), name);

    // The plain script build defines the same functions on the global object.
    const context = vm.createContext({ URL, fetch, setTimeout, TextDecoderStream });
    vm.runInContext(fs.readFileSync(path.join(installed, 'veltor-scanner.global.js'), 'utf8'), context);
    assert.equal(typeof context.VeltorScanner.openScanSession, 'function');
    assert.equal(context.VeltorScanner.ErrorCode.STATION_BUSY, 'station-busy');
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
});
