import { describe, expect, it } from "vitest";
import { encoderText, filesText, imageSavingsText, videoSavingsText } from "./texts";

describe("row texts", () => {
  it.each([
    [42.46, "-42.5%", "saved"],
    [-5, "+5.0%", "grew"],
    [0, "-", "none"],
    [undefined, "-", "none"],
  ] as const)("video saving %s reads %s", (s, text, tone) => {
    expect(videoSavingsText(s)).toEqual({ text, tone });
  });

  it.each([
    [42.6, "-43%", true],
    [-12, "+12%", false],
    [0, "+0%", false],
    [undefined, "+0%", false],
  ] as const)("image saving %s reads %s", (s, text, saved) => {
    expect(imageSavingsText(s)).toEqual({ text, saved });
  });

  it.each([
    [{}, "-"],
    [{ actualEncoderLabel: "CPU (libx264)", didFallbackToCpu: false }, "CPU (libx264)"],
    [
      { actualEncoderLabel: "CPU (libx264)", didFallbackToCpu: true, fallbackReason: null },
      "CPU (libx264) (CPU Fallback)",
    ],
    [
      { actualEncoderLabel: "CPU (libx264)", didFallbackToCpu: true, fallbackReason: "NVENC failed" },
      "CPU (libx264) (CPU Fallback: NVENC failed)",
    ],
  ])("encoder %j reads %s", (row, want) => {
    expect(encoderText(row)).toBe(want);
  });

  it("one file, two files", () => {
    expect([filesText(0), filesText(1), filesText(2)]).toEqual(["0 files", "1 file", "2 files"]);
  });
});
