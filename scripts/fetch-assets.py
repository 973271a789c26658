#!/usr/bin/env python3
"""Puts the third-party data the player uses where the build takes it from:

  assets/shaders/                        the four GLSL shaders of the shader super resolution presets
  assets/models/realesr-animevideov3/    the ncnn model files of the AI upscaler

Each file is taken, in this order, from what is already there, from the folder in TARN_ASSETS_DIR,
from ../shared beside the checkout, or downloaded from where it was published (TARN_ASSETS_MIRROR,
when set, is asked instead: <mirror>/<file name>). Every file's SHA-256 is checked before it is
installed; a file whose digest differs is never used. Without network the script ends with one
line that says what is missing and exits 0: the player then says that the data is not installed
when the feature is switched on.
"""
import argparse
import errno
import hashlib
import io
import os
import shutil
import socket
import ssl
import sys
import tempfile
import time
import urllib.error
import urllib.request
import zipfile

ANIME4K = "https://raw.githubusercontent.com/bloc97/Anime4K/4029bf701ecaa15f163cdc49cffe5501c1acf410/glsl/"
UPSCAYL = "https://raw.githubusercontent.com/upscayl/upscayl/a00d55fee90e0f9435d5eaa86e76700df8199af8/models/"
# The model's first publication: the ncnn release archive of Real-ESRGAN (folder models/ inside).
REALESRGAN_ZIP = ("https://github.com/xinntao/Real-ESRGAN/releases/download/v0.2.5.0/"
                  "realesrgan-ncnn-vulkan-20220424-ubuntu.zip")
ZIP_CAP = 256 * 1024 * 1024
TIMEOUT_S = 30        # a transfer that stops making progress for this long fails
DEADLINE_S = 600      # no single download takes longer than this

# (folder under assets/, file name, bytes, sha256, origins: direct addresses or ("zip", address))
FILES = [
    ("shaders", "FSRCNNX_x2_8-0-4-1.glsl", 71296,
     "e800dbc5c1c95185cc82216c597724533ff5f2880179f256eef600f03e8dc2ae",
     ["https://github.com/igv/FSRCNN-TensorFlow/releases/download/1.1/FSRCNNX_x2_8-0-4-1.glsl"]),
    ("shaders", "Anime4K_Clamp_Highlights.glsl", 2795,
     "a2a9bf7fbc1d75d09660ca2e701e4d7fb0cf5457b94da47e1825032fa2b3671a",
     [ANIME4K + "Restore/Anime4K_Clamp_Highlights.glsl"]),
    ("shaders", "Anime4K_Restore_CNN_M.glsl", 35916,
     "67ea3ed26539e8de3b7d307688535d2ff17e8d147e11dda0247da7770dbecf41",
     [ANIME4K + "Restore/Anime4K_Restore_CNN_M.glsl"]),
    ("shaders", "Anime4K_Upscale_CNN_x2_M.glsl", 37685,
     "716e02098a68f0d648761f2b96b4dd139e1cb09b174bb369fca3aa34328fff7e",
     [ANIME4K + "Upscale/Anime4K_Upscale_CNN_x2_M.glsl"]),
] + [
    ("models/realesr-animevideov3", name, size, digest, [UPSCAYL + name, ("zip", REALESRGAN_ZIP)])
    for name, size, digest in [
        ("realesr-animevideov3-x2.param", 3173,
         "b88ff4f00ebf019a7fdac17fdd45a7fd3665d37509efc5baf2e4da2e24420a04"),
        ("realesr-animevideov3-x2.bin", 1247368,
         "548a36f9c3f4ab8da56cd3b13badf23968bee207b396dad14d04b830e5f2ab2d"),
        ("realesr-animevideov3-x4.param", 3077,
         "850a248e7c14c27e5bd8cf7265113a9441036a7db63963bb8aa5169d788a435e"),
        ("realesr-animevideov3-x4.bin", 1247368,
         "548a36f9c3f4ab8da56cd3b13badf23968bee207b396dad14d04b830e5f2ab2d"),
    ]
]


class Offline(Exception):
    """The network cannot be reached at all: no further download is tried."""


def sha256_of(data):
    return hashlib.sha256(data).hexdigest()


def file_matches(path, size, digest):
    try:
        if os.path.getsize(path) != size:
            return False
        with open(path, "rb") as f:
            return sha256_of(f.read()) == digest
    except OSError:
        return False


def install(data, target):
    """Writes under a temporary name and renames: the build never sees half a file."""
    os.makedirs(os.path.dirname(target), exist_ok=True)
    fd, temp = tempfile.mkstemp(dir=os.path.dirname(target), prefix=".fetch-")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.chmod(temp, 0o644)
        os.replace(temp, target)
    except BaseException:
        os.unlink(temp)
        raise


def download(url, cap):
    """The body of `url`, at most `cap` bytes, or None when the server fails; raises Offline when
    the network itself cannot be reached."""
    started = time.monotonic()
    try:
        with urllib.request.urlopen(url, timeout=TIMEOUT_S) as reply:
            length = reply.headers.get("Content-Length")
            if length is not None and length.isdigit() and int(length) > cap:
                print(f"fetch-assets: {url}: {length} bytes, more than the {cap} expected", file=sys.stderr)
                return None
            body = io.BytesIO()
            while chunk := reply.read(65536):
                body.write(chunk)
                if body.tell() > cap:
                    print(f"fetch-assets: {url}: more than the {cap} bytes expected", file=sys.stderr)
                    return None
                if time.monotonic() - started > DEADLINE_S:
                    print(f"fetch-assets: {url}: took longer than {DEADLINE_S} s", file=sys.stderr)
                    return None
            return body.getvalue()
    except urllib.error.HTTPError as e:
        print(f"fetch-assets: {url}: HTTP {e.code}", file=sys.stderr)
        return None
    except urllib.error.URLError as e:
        reason = e.reason
        unreachable = isinstance(reason, (socket.gaierror, ConnectionRefusedError, socket.timeout)) or (
            isinstance(reason, OSError) and not isinstance(reason, ssl.SSLError)
            and reason.errno in (errno.ENETUNREACH, errno.EHOSTUNREACH, errno.ENETDOWN))
        if unreachable:
            raise Offline(str(reason)) from None
        print(f"fetch-assets: {url}: {reason}", file=sys.stderr)
        return None
    except (socket.timeout, TimeoutError, ConnectionError) as e:
        print(f"fetch-assets: {url}: {e}", file=sys.stderr)
        return None


class Fetcher:
    def __init__(self, dest, folders, mirror):
        self.dest = dest
        self.folders = folders
        self.mirror = mirror.rstrip("/") + "/" if mirror else None
        self.archives = {}    # address -> ZipFile (or None when it failed)
        self.offline = None   # why the network cannot be reached

    def from_folders(self, subdir, name, size, digest):
        for folder in self.folders:
            for candidate in (os.path.join(folder, subdir, name), os.path.join(folder, "assets", subdir, name),
                              os.path.join(folder, os.path.basename(subdir), name), os.path.join(folder, name)):
                if not os.path.isfile(candidate):
                    continue
                with open(candidate, "rb") as f:
                    data = f.read(size + 1)
                if len(data) == size and sha256_of(data) == digest:
                    return data
                print(f"fetch-assets: {candidate} is not the published file (size or SHA-256 differs); "
                      "not used", file=sys.stderr)
        return None

    def from_archive(self, address, name, size):
        if address not in self.archives:
            data = download(address, ZIP_CAP)
            try:
                self.archives[address] = zipfile.ZipFile(io.BytesIO(data)) if data else None
            except zipfile.BadZipFile:
                print(f"fetch-assets: {address} is not a zip archive", file=sys.stderr)
                self.archives[address] = None
        archive = self.archives[address]
        if archive is None:
            return None
        for entry in archive.infolist():
            if entry.filename.endswith("models/" + name) and entry.file_size == size:
                return archive.read(entry)
        return None

    def from_network(self, name, size, digest, origins):
        if self.offline:
            return None
        if self.mirror:
            origins = [self.mirror + name]
        for origin in origins:
            try:
                if isinstance(origin, tuple):
                    data = self.from_archive(origin[1], name, size)
                    where = origin[1]
                else:
                    data = download(origin, size)
                    where = origin
            except Offline as e:
                self.offline = e
                return None
            if data is None:
                continue
            if len(data) == size and sha256_of(data) == digest:
                return data
            print(f"fetch-assets: {where} gave other bytes than the published {name} "
                  "(SHA-256 differs); not used", file=sys.stderr)
        return None

    def run(self):
        missing = []
        fetched = 0
        for subdir, name, size, digest, origins in FILES:
            target = os.path.join(self.dest, subdir, name)
            if file_matches(target, size, digest):
                continue
            data = self.from_folders(subdir, name, size, digest)
            if data is None:
                data = self.from_network(name, size, digest, origins)
            if data is None:
                missing.append(name)
                continue
            install(data, target)
            fetched += 1
        return fetched, missing


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dest", default=os.path.join(root, "assets"),
                        help="folder that receives shaders/ and models/ (default: the checkout's assets/)")
    args = parser.parse_args()
    folders = []
    if os.environ.get("TARN_ASSETS_DIR"):
        folders.append(os.environ["TARN_ASSETS_DIR"])
    shared = os.path.join(os.path.dirname(root), "shared")
    if os.path.isdir(shared):
        folders.append(shared)
    fetcher = Fetcher(args.dest, folders, os.environ.get("TARN_ASSETS_MIRROR"))
    fetched, missing = fetcher.run()
    if missing:
        why = f"no network ({fetcher.offline})" if fetcher.offline else "see the lines above"
        print(f"fetch-assets: {len(missing)} of {len(FILES)} shader and model files are not installed, {why}: "
              "shader super resolution and AI upscaling will say so when switched on. Put them in a folder, "
              "set TARN_ASSETS_DIR to it and run scripts/setup.sh again.")
    elif fetched:
        print(f"fetch-assets: installed {fetched} shader and model files (SHA-256 checked) under {args.dest}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
