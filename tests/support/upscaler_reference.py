#!/usr/bin/env python3
"""Independent NumPy reference for tarn-upscaler.

Interprets an ncnn text graph (.param) with its weight file (.bin) layer by layer on whole
arrays in float64, the way the published realesrgan-ncnn-vulkan program runs a picture that fits
in one tile: the picture is mirrored by 10 pixels on every side (numpy's "reflect": the edge pixel
is not repeated), the network runs with zero padding at each convolution, and the scaled-up
margin is cut away again. Output bytes are floor(v * 255 + 0.5) clamped to 0..255.

    upscaler_reference.py run PARAM BIN INPUT.ppm OUTPUT.ppm
    upscaler_reference.py tiny-model FOLDER NAME      (a small random x2 model, for tests)
"""

import struct
import sys

import numpy as np

PREPADDING = 10


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    pos += 1
    assert fields[0] == b"P6" and fields[3] == b"255", "binary 8-bit PPM expected"
    w, h = int(fields[1]), int(fields[2])
    return np.frombuffer(data, dtype=np.uint8, count=w * h * 3, offset=pos).reshape(h, w, 3)


def write_ppm(path, image):
    h, w, _ = image.shape
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h))
        f.write(np.ascontiguousarray(image, dtype=np.uint8).tobytes())


def read_graph(path):
    with open(path) as f:
        lines = [line.split() for line in f if line.strip()]
    assert lines[0] == ["7767517"], "not an ncnn text graph"
    layer_count = int(lines[1][0])
    layers = []
    for tokens in lines[2:2 + layer_count]:
        kind, name, nb, nt = tokens[0], tokens[1], int(tokens[2]), int(tokens[3])
        bottoms = tokens[4:4 + nb]
        tops = tokens[4 + nb:4 + nb + nt]
        params = {}
        for item in tokens[4 + nb + nt:]:
            key, value = item.split("=")
            params[int(key)] = float(value)
        layers.append({"type": kind, "name": name, "bottoms": bottoms, "tops": tops, "params": params})
    return layers


class Weights:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        self.pos = 0

    def _take(self, n):
        assert self.pos + n <= len(self.data), "weight file too short"
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def tagged(self, count):
        tag = struct.unpack("<I", self._take(4))[0]
        if tag == 0x01306B47:
            raw = self._take((count * 2 + 3) // 4 * 4)
            return np.frombuffer(raw, dtype="<f2", count=count).astype(np.float64)
        assert tag in (0, 0x0002C056), "unsupported weight tag %#x" % tag
        return np.frombuffer(self._take(count * 4), dtype="<f4").astype(np.float64)

    def raw(self, count):
        return np.frombuffer(self._take(count * 4), dtype="<f4").astype(np.float64)


def convolution(x, weights, bias):
    out_c = weights.shape[0]
    c, h, w = x.shape
    padded = np.zeros((c, h + 2, w + 2))
    padded[:, 1:-1, 1:-1] = x
    columns = np.empty((c, 3, 3, h, w))
    for ky in range(3):
        for kx in range(3):
            columns[:, ky, kx] = padded[:, ky:ky + h, kx:kx + w]
    out = weights.reshape(out_c, c * 9) @ columns.reshape(c * 9, h * w)
    return out.reshape(out_c, h, w) + bias[:, None, None]


def pixel_shuffle(x, r):
    c, h, w = x.shape
    oc = c // (r * r)
    return x.reshape(oc, r, r, h, w).transpose(0, 3, 1, 4, 2).reshape(oc, h * r, w * r)


def cubic_weights(t, a=-0.75):
    def near(d):  # |d| <= 1
        return (a + 2) * d ** 3 - (a + 3) * d ** 2 + 1

    def far(d):  # 1 < |d| < 2
        return a * d ** 3 - 5 * a * d ** 2 + 8 * a * d - 4 * a

    return np.array([far(1 + t), near(t), near(1 - t), far(2 - t)])


def resize_axis_bicubic(x, axis, out_size):
    """Half-pixel centres, indices clamped at the edges, no antialiasing."""
    in_size = x.shape[axis]
    scale = in_size / out_size
    result = []
    for o in range(out_size):
        f = (o + 0.5) * scale - 0.5
        s = int(np.floor(f))
        w = cubic_weights(f - s)
        idx = np.clip(np.arange(s - 1, s + 3), 0, in_size - 1)
        taken = np.take(x, idx, axis=axis)
        result.append(np.tensordot(w, np.moveaxis(taken, axis, 0), axes=(0, 0)))
    return np.stack(result, axis=axis)


def run_graph(layers, weights, image):
    x = image.astype(np.float64).transpose(2, 0, 1) / 255.0
    x = np.pad(x, ((0, 0), (PREPADDING, PREPADDING), (PREPADDING, PREPADDING)), mode="reflect")
    blobs = {}
    consumed = set()
    for layer in layers:
        kind, p = layer["type"], layer["params"]
        ins = [blobs[b] for b in layer["bottoms"]]
        consumed.update(layer["bottoms"])
        if kind == "Input":
            outs = [x]
        elif kind == "Split":
            outs = [ins[0]] * len(layer["tops"])
        elif kind == "Convolution":
            out_c, in_c = int(p[0]), ins[0].shape[0]
            assert int(p.get(1, 0)) == 3 and int(p.get(4, 0)) == 1
            w = weights.tagged(out_c * in_c * 9).reshape(out_c, in_c, 3, 3)
            b = weights.raw(out_c) if int(p.get(5, 0)) else np.zeros(out_c)
            outs = [convolution(ins[0], w, b)]
        elif kind == "PReLU":
            n = int(p.get(0, 0))
            slopes = weights.raw(n)
            slopes = np.full(ins[0].shape[0], slopes[0]) if n == 1 else slopes
            v = ins[0]
            outs = [np.where(v < 0, v * slopes[:, None, None], v)]
        elif kind == "PixelShuffle":
            outs = [pixel_shuffle(ins[0], int(p[0]))]
        elif kind == "Interp":
            mode, scale = int(p[0]), p[1]
            v = ins[0]
            if mode == 1:
                s = int(scale)
                outs = [v.repeat(s, axis=1).repeat(s, axis=2)]
            else:
                assert mode == 3
                h, w = int(v.shape[1] * scale), int(v.shape[2] * scale)
                outs = [resize_axis_bicubic(resize_axis_bicubic(v, 2, w), 1, h)]
        elif kind == "BinaryOp":
            assert int(p.get(0, 0)) == 0
            outs = [ins[0] + ins[1]]
        else:
            raise SystemExit("unsupported layer " + kind)
        for top, value in zip(layer["tops"], outs):
            blobs[top] = value
    assert weights.pos == len(weights.data), "weight file not consumed exactly"
    (output,) = [v for k, v in blobs.items() if k not in consumed]
    scale = output.shape[1] // x.shape[1]
    m = PREPADDING * scale
    output = output[:, m:output.shape[1] - m, m:output.shape[2] - m]
    return np.clip(np.floor(output * 255.0 + 0.5), 0, 255).astype(np.uint8).transpose(1, 2, 0)


def tiny_model(folder, name):
    """x2 model: 3 -> 20 (PReLU per channel) -> 20 (one shared PReLU slope) -> 12 (no bias),
    pixel shuffle 2, plus the input doubled. Weights fp16 and fp32-tagged."""
    rng = np.random.default_rng(7)
    param = [
        "7767517",
        "10 11",
        "Input in 0 1 data",
        "Split split 1 2 data d0 d1",
        "Convolution c0 1 1 d0 a 0=20 1=3 4=1 5=1 6=540",
        "PReLU p0 1 1 a b 0=20",
        "Convolution c1 1 1 b c 0=20 1=3 4=1 5=1 6=3600",
        "PReLU p1 1 1 c d 0=1",
        "Convolution c2 1 1 d e 0=12 1=3 4=1 5=0 6=2160",
        "PixelShuffle ps 1 1 e f 0=2",
        "Interp up 1 1 d1 g 0=1 1=2.0 2=2.0",
    ]
    param.append("BinaryOp add 2 1 f g output 0=0")
    blob = bytearray()

    def fp16(values):
        blob.extend(struct.pack("<I", 0x01306B47))
        raw = np.asarray(values, dtype="<f2").tobytes()
        blob.extend(raw + b"\0" * ((-len(raw)) % 4))

    def fp32_tagged(values):
        blob.extend(struct.pack("<I", 0))
        blob.extend(np.asarray(values, dtype="<f4").tobytes())

    def raw(values):
        blob.extend(np.asarray(values, dtype="<f4").tobytes())

    fp16(rng.normal(0, 0.3, 540)); raw(rng.normal(0, 0.05, 20)); raw(rng.uniform(0, 0.3, 20))
    fp32_tagged(rng.normal(0, 0.1, 3600)); raw(rng.normal(0, 0.05, 20)); raw([0.1])
    fp16(rng.normal(0, 0.02, 2160))
    with open("%s/%s-x2.param" % (folder, name), "w") as f:
        f.write("\n".join(param) + "\n")
    with open("%s/%s-x2.bin" % (folder, name), "wb") as f:
        f.write(bytes(blob))


def main():
    if len(sys.argv) == 6 and sys.argv[1] == "run":
        _, _, param, weights, src, dst = sys.argv
        image = read_ppm(src)
        write_ppm(dst, run_graph(read_graph(param), Weights(weights), image))
    elif len(sys.argv) == 4 and sys.argv[1] == "tiny-model":
        tiny_model(sys.argv[2], sys.argv[3])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
