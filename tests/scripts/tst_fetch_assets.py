#!/usr/bin/env python3
"""scripts/fetch-assets.py on a copy of the script outside the checkout (so no ../shared is found):
no network, a mirror that serves wrong or oversized files, and a folder given in TARN_ASSETS_DIR."""
import os, shutil, subprocess, sys, tempfile, unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "fetch-assets.py")
SERVER = os.path.join(HERE, "..", "support", "loopback_server.py")
SHADERS = os.environ.get("TARN_SHADER_DIR", "")
MODELS = os.environ.get("TARN_MODEL_DIR", "")
SHADER_NAMES = ["FSRCNNX_x2_8-0-4-1.glsl", "Anime4K_Clamp_Highlights.glsl", "Anime4K_Restore_CNN_M.glsl",
                "Anime4K_Upscale_CNN_x2_M.glsl"]
MODEL_NAMES = ["realesr-animevideov3-x2.param", "realesr-animevideov3-x2.bin", "realesr-animevideov3-x4.param",
               "realesr-animevideov3-x4.bin"]


def have_assets():
    return all(os.path.isfile(os.path.join(SHADERS, n)) for n in SHADER_NAMES) and all(
        os.path.isfile(os.path.join(MODELS, n)) for n in MODEL_NAMES)


class FetchAssets(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.temp)
        os.makedirs(os.path.join(self.temp, "checkout", "scripts"))
        self.script = os.path.join(self.temp, "checkout", "scripts", "fetch-assets.py")
        shutil.copy(SCRIPT, self.script)
        self.dest = os.path.join(self.temp, "checkout", "assets")

    def fetch(self, **env):
        environment = {k: v for k, v in os.environ.items() if not k.startswith("TARN_ASSETS_")}
        environment.update(env)
        done = subprocess.run([sys.executable, self.script], env=environment, capture_output=True, text=True,
                              timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done

    def installed(self):
        found = []
        for folder, _, names in os.walk(self.dest):
            found += [n for n in names]
        return sorted(found)

    def test_without_network_one_line_and_nothing_installed(self):
        # Nothing listens on port 9 of the loopback address: the connection is refused at once.
        done = self.fetch(TARN_ASSETS_MIRROR="http://127.0.0.1:9/")
        self.assertEqual(done.stdout.count("\n"), 1, done.stdout)
        self.assertIn("8 of 8 shader and model files are not installed, no network", done.stdout)
        self.assertEqual(done.stderr, "")
        self.assertEqual(self.installed(), [])

    @unittest.skipUnless(have_assets(), "the shader and model files are not configured")
    def test_a_folder_in_tarn_assets_dir_is_checked_and_installed_once(self):
        given = os.path.join(self.temp, "given")
        os.makedirs(os.path.join(given, "shaders"))
        for n in SHADER_NAMES:
            shutil.copy(os.path.join(SHADERS, n), os.path.join(given, "shaders", n))
        for n in MODEL_NAMES:
            shutil.copy(os.path.join(MODELS, n), os.path.join(given, n))
        # One changed byte: the file is refused, and the rest still comes in.
        with open(os.path.join(given, MODEL_NAMES[0]), "r+b") as f:
            f.write(b"X")
        done = self.fetch(TARN_ASSETS_DIR=given, TARN_ASSETS_MIRROR="http://127.0.0.1:9/")
        self.assertIn("is not the published file", done.stderr)
        self.assertIn("1 of 8 shader and model files are not installed", done.stdout)
        self.assertEqual(self.installed(), sorted(SHADER_NAMES + MODEL_NAMES[1:]))
        shutil.copy(os.path.join(MODELS, MODEL_NAMES[0]), os.path.join(given, MODEL_NAMES[0]))
        done = self.fetch(TARN_ASSETS_DIR=given)
        self.assertIn("installed 1 shader and model files", done.stdout)
        self.assertEqual(self.installed(), sorted(SHADER_NAMES + MODEL_NAMES))
        # Everything in place: a second run has nothing to do or say.
        self.assertEqual(self.fetch(TARN_ASSETS_DIR=given).stdout, "")

    @unittest.skipUnless(have_assets(), "the shader and model files are not configured")
    def test_downloads_are_checked_against_their_digests_and_sizes(self):
        served = os.path.join(self.temp, "served")
        os.makedirs(served)
        for n in SHADER_NAMES:
            shutil.copy(os.path.join(SHADERS, n), os.path.join(served, n))
        for n in MODEL_NAMES[:2]:
            with open(os.path.join(served, n), "wb") as f:  # a wrong file, then an endless one
                f.write(b"not the model" if n.endswith(".param") else b"\0" * (3 * 1024 * 1024))
        server = subprocess.Popen([sys.executable, SERVER, served], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  text=True)
        self.addCleanup(lambda: (server.stdin.close(), server.wait(), server.stdout.close()))
        port = int(server.stdout.readline().split()[1])
        done = self.fetch(TARN_ASSETS_MIRROR=f"http://127.0.0.1:{port}/nolength/")
        self.assertIn("realesr-animevideov3-x2.param (SHA-256 differs); not used", done.stderr)
        self.assertIn("realesr-animevideov3-x2.bin: more than the 1247368 bytes expected", done.stderr)
        self.assertIn("realesr-animevideov3-x4.param: HTTP 404", done.stderr)
        self.assertIn("4 of 8 shader and model files are not installed, see the lines above", done.stdout)
        self.assertEqual(self.installed(), sorted(SHADER_NAMES))


if __name__ == "__main__":
    unittest.main()
