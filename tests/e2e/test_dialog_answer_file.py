"""Test runs answer dialogs from a file read at each dialog, so one run can
pick a file and then save to another path."""

import os

from harness import E2ETest, main


class DialogAnswerFile(E2ETest):
    def test_each_dialog_reads_the_file_afresh(self):
        answer = os.path.join(self.scratch, "answer")
        fixed = os.path.join(self.scratch, "fixed.mp4")
        with self.session(VORLIN_TEST_DIALOG_ANSWER_FILE=answer, VORLIN_TEST_DIALOG_ANSWER=fixed) as s:
            s.wait_ready()

            def dialog(kind):
                r = s.execute_async(f"return await window.__VORLIN__.invoke('plugin:dialog|{kind}',"
                                    " {options: {title: 'test'}});")
                self.assertNotIn("error", r)
                return r["value"]

            cases = [  # file text (None: no file), dialog, answer
                ("/videos/first clip.mp4\n", "open", "/videos/first clip.mp4"),
                ("/videos/out.mp4", "save", "/videos/out.mp4"),
                ("/videos/two lines\n\n", "open", "/videos/two lines\n"),
                ("", "open", None),
                ("\n", "save", None),
                (None, "open", fixed),
            ]
            for text, kind, want in cases:
                with self.subTest(text=text, dialog=kind):
                    if text is None:
                        os.remove(answer)
                    else:
                        with open(answer, "w", encoding="utf-8") as f:
                            f.write(text)
                    self.assertEqual(dialog(kind), want)


if __name__ == "__main__":
    main()
