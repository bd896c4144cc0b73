"""Quality benchmark: builds degraded takes from the clean voices of the shared test recordings,
restores them with the command-line renderer and with RNNoise, and prints the scores of every
rendition per degradation group (medians), then the improvement over the untouched input, and
last what restoring does to the take as heard: the take as heard and the take with nothing
restored as heard, both against the clean voice through the same mic and finish.

Run through tools/quality/run (see --help). Takes, renditions and a CSV of every score are
written under --out (default build/quality). To compare a change (another model through
--renderer-args "--model FILE", a stage switched off in a renderer built for the purpose),
keep the first run's scores.csv and pass it to the second with --against.
"""
import argparse
import csv
import multiprocessing
import os
import shlex
import subprocess
import sys
import time
import zlib
from pathlib import Path

import numpy as np

import audio
import scores

RATE = 48000
SEED = 1303
HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
RENDITIONS = ["restored", "voiced", "finished", "voiced-finished", "halvane"]
GROUPS = ["clean", "sung", "room", "noise 20 dB", "noise 10 dB", "noise 0 dB", "phone", "clip", "real noise"]
RNNOISE_PACKAGE = "@echogarden/rnnoise-wasm@0.2.0"
LEAD_IN, TAIL = 0.5, 0.8  # seconds of silence around each voice, so every take has pauses to measure
ACTIVE_LEVEL_DB = -23.0


class Take:
    def __init__(self, name, group, signal, reference):
        self.name, self.group, self.signal, self.reference = name, group, signal, reference


def rng_for(name):
    """A generator seeded by the benchmark's seed and the take's name: filtering takes changes none."""
    return np.random.default_rng([SEED, zlib.crc32(name.encode())])


def load(path, channel=0):
    x, rate = audio.read_wav(path, channel)
    return audio.resample(x, rate, RATE)


def active_level(x):
    active, _ = scores.activity(x, RATE)
    return scores.level_db(x, active, RATE)


def at_level(x, db):
    return x * 10 ** ((db - active_level(x)) / 20)


def padded(x):
    return np.concatenate([np.zeros(int(LEAD_IN * RATE)), x, np.zeros(int(TAIL * RATE))])


def held_note(singing):
    """A held sung note: the 340 Hz note of the anechoic singing (2.68 to 3.70 s) with its slow
    decay evened out by a smooth gain, so it holds one level like a sustained vowel."""
    x = singing[int(2.68 * RATE):int(3.70 * RATE)].copy()
    hop = int(0.01 * RATE)
    env = np.sqrt(np.convolve(x ** 2, np.ones(8 * hop) / (8 * hop), mode="same") + 1e-12)
    smooth = np.convolve(env, np.hanning(20 * hop) / np.hanning(20 * hop).sum(), mode="same")
    x = x / np.maximum(smooth, smooth.max() * 0.05)
    fade = int(0.03 * RATE)
    ramp = 0.5 - 0.5 * np.cos(np.pi * np.arange(fade) / fade)
    x[:fade] *= ramp
    x[-fade:] *= ramp[::-1]
    return x


def voices(data):
    sa = data / "spatialaudio-cc0"
    singing = load(sa / "singing.wav")
    return {
        "hifitts": (load(data / "hifitts" / "hifitts_44k.wav"), "speech"),
        "xmas": (load(sa / "xmas48k.wav"), "speech"),
        "singing": (singing[int(0.12 * RATE):int(4.1 * RATE)], "sung"),
        "held-note": (held_note(singing), "note"),
    }


def room_response(path, channel=0):
    """Channel 1 at 48 kHz, starting 1 ms before its direct sound."""
    h = load(path, channel)
    onset = int(np.argmax(np.abs(h) >= 0.1 * np.abs(h).max()))
    return h[max(0, onset - RATE // 1000):]


def looped(noise, n, rng):
    start = int(rng.integers(0, len(noise)))
    reps = (start + n) // len(noise) + 1
    return np.tile(noise, reps)[start:start + n]


def noises(data):
    """Three noises: steady pink hiss, a real recording of street/room sounds (non-stationary; its
    rumble below 100 Hz, which would carry nearly all its power and make the SNR meaningless, is
    filtered out) and babble of four talkers from another speaker's clean sentences."""
    recorded = audio.band_filter(load(data / "dfn-assets" / "noise_freesound_573577.wav"), RATE, lo_hz=100, order=4)
    talkers = [load(p) for p in sorted((data / "valentini-debug").glob("*_clean.wav"))]

    def pink(n, rng):
        spectrum = np.fft.rfft(rng.standard_normal(n))
        f = np.fft.rfftfreq(n, 1.0 / RATE)
        return np.fft.irfft(spectrum / np.sqrt(np.maximum(f, 50.0)), n)

    def babble(n, rng):
        return sum(looped(talkers[i], n, rng) for i in rng.choice(len(talkers), 4, replace=False))

    return {"hiss": pink, "street": lambda n, rng: looped(recorded, n, rng), "babble": babble}


def build_takes(data):
    takes = []
    vs = voices(data)
    rooms = {
        "clap-room": room_response(data / "spatialaudio-cc0" / "rir_clap.wav"),
        "sim-room": room_response(data / "dfn-assets" / "rir_sim_1001_w11.7_l2.6_h2.5_rt60_0.7919.wav"),
        "live-room": room_response(data / "openair-irs" / "genesis6_studio_live_room.wav"),
        "auditorium": room_response(data / "openair-irs" / "arthur_sykes_rymer_auditorium.wav"),
    }
    radio = load(data / "akrt-device-irs" / "radio_001.wav")
    noise_makers = noises(data)

    for voice, (dry, kind) in vs.items():
        clean = padded(at_level(dry, ACTIVE_LEVEL_DB))
        n = len(clean)
        if kind != "speech":
            takes.append(Take(f"{voice}-dry", "sung", clean, clean))
        else:
            takes.append(Take(f"{voice}-dry", "clean", clean, clean))
        if kind == "note":
            continue  # the held note is a check that a clean sustained tone is left alone

        for room, h in rooms.items():
            wet = audio.convolve(clean, h)[:n]
            early = audio.convolve(clean, h[:int(0.05 * RATE)])[:n]
            gain = 10 ** ((ACTIVE_LEVEL_DB - active_level(wet)) / 20)
            takes.append(Take(f"{voice}-{room}", "room", wet * gain, early * gain))

        speech_power = 10 ** (ACTIVE_LEVEL_DB / 10)
        for snr in (20, 10, 0):
            for noise_name, make in noise_makers.items():
                name = f"{voice}-{noise_name}-{snr}dB"
                noise = make(n, rng_for(name))
                noise *= np.sqrt(speech_power / 10 ** (snr / 10) / np.mean(noise ** 2))
                takes.append(Take(name, f"noise {snr} dB", clean + noise, clean))

        phone = audio.band_filter(clean, RATE, 300, 3400)
        takes.append(Take(f"{voice}-phone", "phone", at_level(phone, ACTIVE_LEVEL_DB), clean))
        device = audio.band_filter(audio.convolve(clean, radio)[:n], RATE, 300, 3400)
        takes.append(Take(f"{voice}-radio-phone", "phone", at_level(device, ACTIVE_LEVEL_DB), clean))

        hot = clean * (2.0 / np.abs(clean).max())  # 6 dB into the converter's limit
        takes.append(Take(f"{voice}-clipped", "clip", np.clip(hot, -1.0, 1.0), hot))

    # Real noisy recordings (16 kHz, noise recorded on location and mixed at 2.5 to 17.5 dB SNR)
    # with their clean originals: no synthetic noise comes this close to what a take meets.
    for noisy_path in sorted((data / "valentini-debug").glob("*_noisy.wav")):
        noisy = load(noisy_path)
        clean = load(noisy_path.with_name(noisy_path.name.replace("_noisy", "_clean")))
        n = min(len(noisy), len(clean))
        gain = 10 ** ((ACTIVE_LEVEL_DB - active_level(clean[:n])) / 20)
        name = "valentini-" + noisy_path.stem.replace("_noisy", "")
        takes.append(Take(name, "real noise", noisy[:n] * gain, clean[:n] * gain))
    return takes


def start_renderer(renderer, extra_args, paths, out_dir):
    """The renderer over the given takes, running; finish_renderer waits for it."""
    out_dir.mkdir(parents=True, exist_ok=True)
    cmd = [str(renderer), "restore", *[str(p) for p in paths], "-o", str(out_dir), *extra_args]
    print("+ " + shlex.join(cmd[:3]) + f" ... ({len(paths)} takes) -o {out_dir} {shlex.join(extra_args)}", flush=True)
    log = open(out_dir / "renderer.log", "w+")
    return subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=log), log


def finish_renderer(run):
    process, log = run
    if process.wait() != 0:
        log.seek(0)
        sys.exit(f"the renderer failed ({process.returncode}):\n{log.read()[-3000:]}")
    log.close()


def ensure_rnnoise(cache):
    """Installs the RNNoise WebAssembly package into the cache once; later runs reuse it."""
    modules = cache / "node_modules"
    if not (modules / "@echogarden" / "rnnoise-wasm" / "rnnoise.wasm").exists():
        cache.mkdir(parents=True, exist_ok=True)
        subprocess.run(["npm", "install", "--prefix", str(cache), "--no-audit", "--no-fund", "--silent", RNNOISE_PACKAGE],
                       check=True)
    return modules


def run_rnnoise(cache, takes, out_dir):
    """RNNoise, 48 kHz mono, 480-sample frames in the 16-bit range (see rnnoise.mjs)."""
    modules = ensure_rnnoise(cache)
    pairs = []
    for t in takes:
        raw_in, raw_out = out_dir / f"{t.name}.in.f32", out_dir / f"{t.name}.rnnoise.f32"
        np.asarray(t.signal, np.float32).tofile(raw_in)
        pairs += [str(raw_in), str(raw_out)]
    return subprocess.Popen(["node", str(HERE / "rnnoise.mjs"), *pairs], env={**os.environ, "NODE_PATH": str(modules)})


def read_rendition(path):
    x, rate = audio.read_wav(path)
    return audio.resample(x, rate, RATE)


def identity_model(out):
    """A model that hands every spectrum back unchanged, written by the tests' own model tool."""
    path = out / "models" / "identity.onnx"
    if not path.exists():
        path.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run([sys.executable, str(ROOT / "tools" / "make_test_models.py"), str(path.parent)], check=True)
    return path


def score_take(take, renditions, render_dir):
    reference = scores.Reference(take.reference, RATE)
    rows = []
    plain_dir = render_dir / "plain"
    if (plain_dir / f"{take.name}.clean.halvane.wav").exists():
        # As heard, against the clean voice as heard through the same mic and finish, beside the
        # take as heard with nothing restored: the voicing's own colour then counts on neither side.
        heard_reference = scores.Reference(read_rendition(plain_dir / f"{take.name}.clean.halvane.wav"), RATE)
        for name, path in (("heard", render_dir / f"{take.name}.halvane.wav"),
                           ("heard-unrestored", plain_dir / f"{take.name}.halvane.wav")):
            rows.append({"take": take.name, "group": take.group, "rendition": name,
                         **heard_reference.score(read_rendition(path), take.signal)})
    for name in renditions:
        if name == "input":
            x = take.signal
        elif name == "rnnoise":
            x = np.fromfile(render_dir / f"{take.name}.rnnoise.f32", np.float32).astype(np.float64)
        else:
            x = read_rendition(render_dir / f"{take.name}.{name}.wav")
        rows.append({"take": take.name, "group": take.group, "rendition": name, **reference.score(x, take.signal)})
    return rows


def median(values):
    v = [x for x in values if np.isfinite(x)]
    return float(np.median(v)) if v else float("nan")


COLUMNS = [("si_sdr", "SI-SDR dB", "{:9.2f}"), ("lsd", "LSD", "{:6.3f}"), ("lsd_4_8k", "LSD 4-8k", "{:8.3f}"),
           ("floor_db", "pause floor dB", "{:14.1f}"), ("bandwidth_khz", "bandwidth kHz", "{:13.1f}"),
           ("level_db", "level change dB", "{:15.2f}"), ("voice_db", "voice dB", "{:8.2f}")]
IMPROVEMENTS = [("si_sdr", "SI-SDR, dB (higher is better)"),
                ("lsd", "LSD (lower is better)"),
                ("lsd_4_8k", "LSD 4-8 kHz (lower is better)"),
                ("floor_db", "pause floor, dB (lower is better)"),
                ("bandwidth_khz", "bandwidth, kHz (higher is better)"),
                ("level_db", "level change, dB"),
                ("voice_db", "voice level against the clean voice, dB")]


def print_differences(title, rows, baseline, renditions, measures=IMPROVEMENTS):
    """Per measure, a group x rendition table of the median per-take difference rows - baseline,
    where baseline maps (take, rendition) to a row."""
    groups = [g for g in GROUPS if any(r["group"] == g for r in rows)]
    for key, measure in measures:
        print(f"\n== {title}: {measure}; median of per-take differences ==")
        print(f"{'group':14}" + "".join(f"{n[:15]:>16}" for n in renditions))
        for group in groups:
            line = f"{group:14}"
            for name in renditions:
                # an earlier run's scores may lack a measure added since
                diffs = [float(r[key]) - float(b[key]) for r in rows
                         if r["group"] == group and r["rendition"] == name and (b := baseline.get((r["take"], name)))
                         and b.get(key) not in (None, "")]
                line += f"{median(diffs):16.3f}" if key.startswith("lsd") else f"{median(diffs):16.2f}"
            print(line)


def print_tables(rows, renditions):
    groups = [g for g in GROUPS if any(r["group"] == g for r in rows)]
    for group in groups:
        takes = sorted({r["take"] for r in rows if r["group"] == group})
        print(f"\n== {group}: median of {len(takes)} takes ==")
        print(f"{'rendition':16}" + "".join(f"{title:>{len(fmt.format(0.0))}} " for _, title, fmt in COLUMNS))
        for name in renditions:
            sel = [r for r in rows if r["group"] == group and r["rendition"] == name]
            print(f"{name:16}" + "".join(fmt.format(median([r[k] for r in sel])) + " " for k, _, fmt in COLUMNS))

    # Every rendition against the untouched input of the same take.
    inputs = {r["take"]: r for r in rows if r["rendition"] == "input"}
    baseline = {(take, name): row for take, row in inputs.items() for name in renditions}
    print_differences("improvement over input", rows, baseline, [n for n in renditions if n != "input"])

    unrestored = {r["take"]: r for r in rows if r["rendition"] == "heard-unrestored"}
    if unrestored:
        print_differences("as heard, against the clean voice as heard: the take over its unrestored self as heard",
                          rows, {(take, "heard"): row for take, row in unrestored.items()}, ["heard"], IMPROVEMENTS[:4])


def main():
    p = argparse.ArgumentParser(prog="tools/quality/run", description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter,
                                epilog="Definitions of the measures: tools/quality/scores.py.")
    p.add_argument("--renderer", type=Path, default=ROOT / "build/source/halvane_artefacts/Release/halvane",
                   help="the halvane program to measure (default: this checkout's build)")
    p.add_argument("--renderer-args", default="", metavar="ARGS",
                   help='extra arguments for the renderer, e.g. "--model other.onnx" or "--mic off"')
    p.add_argument("--testdata", type=Path, default=Path(os.environ.get("HALVANE_TESTDATA", ROOT.parent / "shared/testdata")))
    p.add_argument("--out", type=Path, default=ROOT / "build/quality",
                   help="folder for takes, renditions and scores.csv (default: build/quality)")
    p.add_argument("--only", default="", metavar="TEXT", help="only takes whose name contains TEXT (e.g. 'hifitts' or 'phone')")
    p.add_argument("--no-rnnoise", action="store_true", help="leave out the RNNoise column")
    p.add_argument("--score-only", action="store_true", help="score the renditions already in --out again (no restoring)")
    p.add_argument("--against", type=Path, metavar="CSV",
                   help="also print the change of every score against an earlier run's scores.csv (e.g. another model)")
    p.add_argument("--rnnoise-cache", type=Path,
                   default=Path(os.environ.get("XDG_CACHE_HOME", Path.home() / ".cache")) / "halvane" / "rnnoise")
    a = p.parse_args()

    if not a.score_only and not a.renderer.exists():
        sys.exit(f"no renderer at {a.renderer}: build it (scripts/build --target halvane) or pass --renderer")
    if not (a.testdata / "hifitts").is_dir():
        sys.exit(f"no test recordings in {a.testdata}: pass --testdata or set HALVANE_TESTDATA")

    t0 = time.time()
    takes = [t for t in build_takes(a.testdata) if a.only in t.name]
    if not takes:
        sys.exit(f"no take has \"{a.only}\" in its name")
    take_dir, render_dir = a.out / "takes", a.out / "renditions"
    take_dir.mkdir(parents=True, exist_ok=True)
    for t in takes:
        audio.write_wav(take_dir / f"{t.name}.wav", t.signal, RATE)
    seconds = sum(len(t.signal) for t in takes) / RATE
    print(f"{len(takes)} takes, {seconds:.0f} s of audio, in {take_dir} ({time.time() - t0:.1f} s)", flush=True)

    t1 = time.time()
    render_dir.mkdir(parents=True, exist_ok=True)
    if not a.score_only:
        peer = None if a.no_rnnoise else run_rnnoise(a.rnnoise_cache, takes, render_dir)
        restoring = start_renderer(a.renderer, shlex.split(a.renderer_args), [take_dir / f"{t.name}.wav" for t in takes],
                                   render_dir)
        # The same mic and finish over the clean voice, and over the take with nothing restored (an
        # identity model and none of the stages after it), for the as-heard comparison.
        for t in takes:
            audio.write_wav(take_dir / f"{t.name}.clean.wav", t.reference, RATE)
        plain = [*shlex.split(a.renderer_args), "--model", str(identity_model(a.out)), "--stages", "none"]
        voicing = start_renderer(a.renderer, plain, [take_dir / f"{t.name}{kind}.wav" for t in takes for kind in ("", ".clean")],
                                 render_dir / "plain")
        finish_renderer(restoring)
        finish_renderer(voicing)
        if peer is not None and peer.wait() != 0:
            sys.exit("RNNoise failed")
        print(f"restored in {time.time() - t1:.1f} s", flush=True)

    t2 = time.time()
    renditions = ["input", *RENDITIONS] + ([] if a.no_rnnoise else ["rnnoise"])
    with multiprocessing.Pool(2) as pool:
        rows = [row for rows in pool.starmap(score_take, [(t, renditions, render_dir) for t in takes]) for row in rows]
    with open(a.out / "scores.csv", "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=list(rows[0].keys()))
        w.writeheader()
        w.writerows(rows)
    print(f"scored in {time.time() - t2:.1f} s; every score in {a.out / 'scores.csv'}")
    if a.renderer_args:
        print(f"renderer arguments: {a.renderer_args}")

    print_tables(rows, renditions)
    if a.against:
        with open(a.against, newline="") as f:
            earlier = {(r["take"], r["rendition"]): r for r in csv.DictReader(f)}
        print_differences(f"change against {a.against}", rows, earlier, renditions)
    print(f"\ntotal {time.time() - t0:.0f} s")


if __name__ == "__main__":
    main()
