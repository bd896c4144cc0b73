#!/usr/bin/env bash
# Lays out the restoration model's training voices (data_manifest.md) under DIR, at the commits and
# package versions the manifest names. Needs git, network access to github.com and to Debian's
# archive (apt-get download, curl, dpkg-deb), gresource (libglib2.0-bin) and oggdec (vorbis-tools);
# run by hand before training.
#   tools/model/fetch_data.sh DIR [MIRRORS]
# MIRRORS, where github.com is out of reach: a folder holding each repository's snapshot as
# MIRRORS/owner+name/repo (a git work tree or bare repository holding the commits named below). A
# snapshot may lack blobs the tool does not use; only the files laid out are read.
set -euo pipefail
dir="${1:?usage: fetch_data.sh DIR [MIRRORS]}"
mirrors="${2:-}"
mkdir -p "$dir/vocobox" "$dir/fsdd/recordings" "$dir/fullband"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

fetch() { # owner/name commit folder: the repository at that commit, read by files and blob below
  if [ -n "$mirrors" ]; then
    local g="$mirrors/${1/\//+}/repo"
    [ -d "$g/.git" ] && g="$g/.git"
    ln -s "$(cd "$g" && pwd)" "$tmp/$3.git"
  else
    git init -q --bare "$tmp/$3.git"
    git --git-dir="$tmp/$3.git" fetch -q --depth 1 "https://github.com/$1" "$2"
  fi
  echo "$2" >"$tmp/$3.commit"
}
files() { # folder regex: the paths at the fetched commit that match
  git --git-dir="$tmp/$1.git" ls-tree -r --name-only "$(cat "$tmp/$1.commit")" | grep -E "$2"
}
blob() { # folder path: that file's contents at the fetched commit
  git --git-dir="$tmp/$1.git" cat-file blob "$(cat "$tmp/$1.commit"):$2"
}

fetch vocobox/human-voice-dataset 77248fc69fd93c40a69d49c0cade4144c5d7a9f4 vocobox
files vocobox '^data/voices/martin/(notes|voyels)/exports/mono/[^/]*\.wav$' | while read -r p; do
  kind="$(echo "$p" | cut -d/ -f4)"
  name="$(basename "$p")"
  blob vocobox "$p" >"$dir/vocobox/$kind-${name//#/s}"
done

fetch Jakobovski/free-spoken-digit-dataset 26eb9aaf76e81b692f806f9140c2d2777410d7a1 fsdd
files fsdd '^recordings/[^/]*\.wav$' | while read -r p; do blob fsdd "$p" >"$dir/fsdd/$p"; done

# Full-band read speech: the VCTK originals that bandwidth-extension demo pages carry, and
# Thorsten Müller's own recordings. Speaker p360 is one of the shared test recordings and is left
# out; a file found twice is copied once.
take() { # folder prefix regex
  files "$1" "$3" | grep -v p360_ | while read -r p; do
    blob "$1" "$p" >"$dir/fullband/$2__$(echo "$p" | tr / _)"
  done
}
fetch yoyololicon/diffwave-sr 8e60d4538e305e972ff59ea5223ca3b23612b4fe diffwavesr
take diffwavesr diffwavesr '^docs/samples/origin/.*\.wav$'
fetch maum-ai/nuwave 88aba8683dfa7503ffbe7f0501123248e8f88c2a nuwave
take nuwave nuwave 'original_48k/.*\.wav$'
fetch maum-ai/nuwave2 60ff294fb4c0a623e51c506018e2de210c81b2e8 nuwave2
take nuwave2 nuwave2 'original_48k/.*\.wav$'
fetch haoheliu/demopage-voicefixer 68221c07587a2a68fda84eb3484e9a1176015a36 voicefixer
take voicefixer voicefixer 'Target/p.*\.wav$'
rm -f "$dir/fullband/voicefixer__resources_audio_simulated_Super_resolution_8k_Target_p361_002.wav"
fetch thorstenMueller/Thorsten-Voice 7ff55afa8561a08c1ac3520bf2a07e62a75a6934 thorsten1
take thorsten1 thorsten '^samples/original_recording/recorded_sample_0[1-7]\.wav$'
fetch thorstenMueller/Thorsten-Voice c2be203936cffeb86a0a123864b0cf948116b319 thorsten2
take thorsten2 thorsten '^LJSpeech-1.1/rec-voice-samples/.*\.wav$'

# Spoken letters, syllables and words recorded full band, from KDE's KLettres and KTuberling as
# Debian ships them; pick_words.py keeps the recordings that reach 14 kHz over a quiet floor.
mkdir -p "$tmp/debs"
(cd "$tmp/debs" && apt-get download klettres-data=4:22.12.3-1 ktuberling-data=4:22.12.3-1)
for deb in "$tmp/debs/"*.deb; do dpkg-deb -x "$deb" "$tmp/kde"; done
"$(dirname "$0")/pick_words.py" "$tmp/kde/usr/share" "$dir/words"
# Recorded ambiences for --recorded-noise: the sounds of the Blanket app as Debian trixie ships them
# (a street, a restaurant, a train, a boat, a fireplace, rain, a storm, a stream, waves, wind; its
# birds, crickets and synthetic noises are left out: a bird's song and a cricket's chirp are lines
# like a sung voice's harmonics, and the tool makes its own steady noise).
deb="$tmp/debs/blanket_0.7.0-4_all.deb"
curl -sSfo "$deb" https://deb.debian.org/debian/pool/main/b/blanket/blanket_0.7.0-4_all.deb
echo "dbbf2a33f5763cf23330f94c8753d1c50e8a8e8df8a843dedaeda279e83558e6  $deb" | sha256sum -c --quiet
dpkg-deb -x "$deb" "$tmp/blanket"
mkdir -p "$dir/noise"
for name in boat city coffee-shop fireplace rain storm stream train waves wind; do
  gresource extract "$tmp/blanket/usr/share/blanket/blanket.gresource" \
    "/com/rafaelmardojai/Blanket/sounds/$name.ogg" >"$tmp/$name.ogg"
  oggdec -Q -o "$dir/noise/blanket__$name.wav" "$tmp/$name.ogg"
done
echo "training voices in $dir"
