"""Test runs answer dialogs from a file read at each dialog, so one run can
pick a file and then save to another path."""

import os

from harness import E2ETest, main


class DialogAnswerFile(E2ETest):
    def test_each_dialog_reads_the_file_afresh(self):
        fixed = os.path.join(self.scratch, "fixed.mp4")
        with self.app(env={"VORLIN_TEST_DIALOG_ANSWER": fixed}) as app:
            def dialog(kind):
                r = app.invoke(f"plugin:dialog|{kind}", {"options": {"title": "test"}})
                self.assertNotIn("error", r)
                return r["value"]

            cases = [  # file text (None: no file), dialog, answer
                (None, "open", fixed),
                ("/videos/first clip.mp4\n", "open", "/videos/first clip.mp4"),
                ("/videos/out.mp4", "save", "/videos/out.mp4"),
                ("/videos/two lines\n\n", "open", "/videos/two lines\n"),
                ("", "open", None),
                ("\n", "save", None),
                (None, "save", fixed),
            ]
            for text, kind, want in cases:
                with self.subTest(text=text, dialog=kind):
                    if text is None:
                        if os.path.exists(app.answer_file):
                            os.remove(app.answer_file)
                    else:
                        with open(app.answer_file, "w", encoding="utf-8") as f:
                            f.write(text)
                    self.assertEqual(dialog(kind), want)

    def test_the_harness_answers_cancelled_until_told(self):
        with self.app() as app:
            self.assertEqual(app.invoke("plugin:dialog|open", {"options": {}}), {"value": None})
            app.answer_dialog(self.scratch)
            self.assertEqual(app.invoke("plugin:dialog|open", {"options": {"directory": True}}),
                             {"value": self.scratch})


if __name__ == "__main__":
    main()
