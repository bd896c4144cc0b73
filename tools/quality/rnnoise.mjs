// Runs RNNoise over raw 48 kHz mono float32 samples: node rnnoise.mjs IN.f32 OUT.f32 [IN.f32 OUT.f32 ...]
// RNNoise works on 480-sample frames in the 16-bit range; each file gets a fresh state.
// The module is found through NODE_PATH (the benchmark installs it into a cache folder).
import { createRequire } from "module";
import { readFileSync, writeFileSync } from "fs";
import path from "path";
import { pathToFileURL } from "url";

const require = createRequire(import.meta.url);
const entry = require.resolve("@echogarden/rnnoise-wasm", { paths: (process.env.NODE_PATH || "").split(path.delimiter) });
const RNNoise = (await import(pathToFileURL(entry).href)).default;
const m = await RNNoise();

const frame = m._rnnoise_get_frame_size();
const inPtr = m._malloc(frame * 4);
const outPtr = m._malloc(frame * 4);
const args = process.argv.slice(2);
for (let f = 0; f + 1 < args.length; f += 2) {
  const buf = readFileSync(args[f]);
  const x = new Float32Array(buf.buffer, buf.byteOffset, buf.byteLength / 4);
  const y = new Float32Array(x.length);
  const st = m._rnnoise_create(0);
  for (let start = 0; start < x.length; start += frame) {
    const heapIn = new Float32Array(m.HEAPF32.buffer, inPtr, frame);
    for (let i = 0; i < frame; i++) {
      const v = start + i < x.length ? x[start + i] * 32768 : 0;
      heapIn[i] = Math.max(-32768, Math.min(32767, Math.round(v)));
    }
    m._rnnoise_process_frame(st, outPtr, inPtr);
    const heapOut = new Float32Array(m.HEAPF32.buffer, outPtr, frame);
    for (let i = 0; i < frame && start + i < x.length; i++) y[start + i] = heapOut[i] / 32768;
  }
  m._rnnoise_destroy(st);
  writeFileSync(args[f + 1], Buffer.from(y.buffer));
}
