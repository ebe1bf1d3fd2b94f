"""What the batch-videos window tests share: a folder of three short real
clips (one with an upper-case extension), a text file and a sub-folder named
like a clip, and the step of running it."""

import os
import shutil

from harness import E2ETest, make_video
from page_tools import dismiss_notices, press, wait_notice

OUT = "Vorlintashmer Output"


def clip(path, seconds=1):
    return make_video(path, seconds=seconds, size="160x120", rate=10)


class BatchVideosTest(E2ETest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.clips = os.path.join(cls.scratch, "clips.2024")
        clip(os.path.join(cls.clips, "a.mp4"))
        clip(os.path.join(cls.clips, "b.mov"))
        clip(os.path.join(cls.clips, "c.MKV"))
        with open(os.path.join(cls.clips, "notes.txt"), "w") as f:
            f.write("not a video\n")
        os.makedirs(os.path.join(cls.clips, "x.mp4"))

    def folder(self, name):
        """A fresh copy of the clips folder."""
        path = os.path.join(self.scratch, name)
        shutil.copytree(self.clips, path)
        return path

    def run_batch(self, app, count, done):
        press(app, "Start Batch")
        wait_notice(app, f"Batch compression completed! {done}/{count} videos processed.", timeout=180)
        dismiss_notices(app)

