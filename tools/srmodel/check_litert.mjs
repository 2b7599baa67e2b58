// node check_litert.mjs LITERT_CORE_DIR MODEL.tflite OURS.f32
// Runs MODEL.tflite in a real TensorFlow Lite runtime (npm @litertjs/core, CPU/wasm) on the input
// that srmodel_run wrote (OURS.f32.in, shaped as OURS.f32.shape says) and prints the largest difference from our interpreter's
// output (OURS.f32). Exits 1 when it exceeds 1e-5.
import fs from 'node:fs';
import {createRequire} from 'node:module';
import path from 'node:path';
import {fileURLToPath, pathToFileURL} from 'node:url';
import vm from 'node:vm';

// The runtime's loader expects a browser worker: scripts come through importScripts (and the
// wasm through fetch or node's require); all read local files here.
const localPath = (u) => (String(u).startsWith('file:') ? fileURLToPath(String(u)) : String(u));
globalThis.self = globalThis;
globalThis.require = createRequire(import.meta.url);
globalThis.importScripts = (u) => {
  globalThis.__filename = localPath(u);
  globalThis.__dirname = path.dirname(localPath(u));
  vm.runInThisContext(fs.readFileSync(localPath(u), 'utf8'), {filename: localPath(u)});
};
const networkFetch = globalThis.fetch;
globalThis.fetch = async (u, init) => {
  const p = localPath(u instanceof URL ? u.href : (u.url ?? u));
  if (fs.existsSync(p)) {
    return new Response(fs.readFileSync(p), {headers: {'Content-Type': 'application/wasm'}});
  }
  return networkFetch(u, init);
};

const [coreDir, modelPath, oursPath] = process.argv.slice(2);
const core = await import(pathToFileURL(path.join(coreDir, 'dist', 'index.js')).href).catch(() => import(coreDir));
await core.loadLiteRt(path.join(coreDir, 'wasm') + '/');
const model = await core.loadAndCompile(new Uint8Array(fs.readFileSync(modelPath)), {accelerator: 'wasm'});
const raw = fs.readFileSync(oursPath + '.in');
const input = new Float32Array(raw.buffer, raw.byteOffset, raw.byteLength / 4);
const shape = fs.readFileSync(oursPath + '.shape', 'utf8').trim().split(/\s+/).map(Number);
const tensor = new core.Tensor(input, shape);
const results = await model.run(tensor);
const theirs = (await results[0].moveTo('wasm')).toTypedArray();
const oursRaw = fs.readFileSync(oursPath);
const ours = new Float32Array(oursRaw.buffer, oursRaw.byteOffset, oursRaw.byteLength / 4);
if (theirs.length !== ours.length) {
  console.log(`output sizes differ: ${theirs.length} vs ${ours.length}`);
  process.exit(1);
}
let worst = 0, scale = 0;
for (let i = 0; i < ours.length; ++i) {
  worst = Math.max(worst, Math.abs(ours[i] - theirs[i]));
  scale = Math.max(scale, Math.abs(theirs[i]));
}
console.log(`${path.basename(modelPath)}: ${ours.length} outputs, max |ours - litert| = ${worst.toExponential(2)}` +
            ` (largest output ${scale.toExponential(2)})`);
process.exit(worst <= 1e-5 ? 0 : 1);
